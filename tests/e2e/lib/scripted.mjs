// Helpers for page tests that drive one flow against scripted command answers, with the page's
// clock in the test's hands.

import { setTimeout as sleep } from 'node:timers/promises';
import { refuseAll } from './harness.mjs';

// A stand-in for the rank flow's module (openPage's `modules`), for tests whose subject is another
// flow: its contribution view only counts its runs in window.__contributionViews.
export const RANK_STAND_IN = `export function attach() {
  return { async showContribution() { window.__contributionViews = (window.__contributionViews ?? 0) + 1; } };
}`;

// A stand-in for the game-folder flow's module, for tests whose subject is another flow and that
// fill the account select themselves: the start sequence's account listing only counts its runs in
// window.__accountListings and writes no status line; the watcher's addon install is never due, as
// no addon status is held, and does nothing.
export const GAME_FOLDER_STAND_IN = `export function attach() {
  return {
    async loadAccounts() { window.__accountListings = (window.__accountListings ?? 0) + 1; return true; },
    async installAddon() {},
  };
}`;

// A scripted native side: `answers` maps a command to a value, an Error to refuse the call with, or a
// function of the call number (from 1) and the arguments giving either (or a promise of one); a
// thrown error refuses the call with its message, and with the kind the program gives that message
// (or the error's own `kind`). Report records (save_report) are taken without a
// script; any other command left out is refused like every command of refuseAll.
export function scripted(answers) {
  const counts = {};
  return async (command, args) => {
    counts[command] = (counts[command] ?? 0) + 1;
    if (!(command in answers)) {
      if (command === 'save_report') return null;
      return refuseAll(command);
    }
    let answer = answers[command];
    if (typeof answer === 'function') answer = await answer(counts[command], args);
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

// An answer that refuses the call with `message`.
export const refuse = (message) => () => {
  throw new Error(message);
};

// An answer that refuses the call with `message` and the envelope member `kind`, whatever the
// program would give that message.
export const refuseAs = (message, kind) => () => {
  throw Object.assign(new Error(message), { kind });
};

// Waits (in real time) until `check` holds; fails the test after `ms`.
export async function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(5);
  }
}

// The calls of one command so far.
export const callsOf = (calls, command) => calls.filter((call) => call.command === command);

// Lets the page finish what the last command answers started (the answer arrives as a message; an
// evaluation sent after it runs only once the page has handled it and its promise jobs).
export async function settle(page) {
  await page.evaluate(() => 0);
  await page.evaluate(() => 0);
}

// Installs the controlled clock and stops it: from here on page time moves only when the test runs
// it forward.
export async function holdClock(page) {
  const start = Date.parse('2025-06-01T12:00:00Z');
  await page.clock.install({ time: start });
  // The clock runs in real time until paused, and may not be paused in its past: leave room for a
  // busy machine.
  await page.clock.pauseAt(start + 60 * 1000);
}

// Installs the controlled clock and starts the page script with the test's invoke and no watcher,
// without waiting for it: for tests that look at the page while a command of its start is held.
// Gives the promise that settles when createUploader has finished.
export async function startWithoutWaiting(page) {
  await holdClock(page);
  return page.evaluate(async () => {
    const m = await import('/uploader.mjs');
    await m.createUploader(window.__testInvoke, document, { watchMs: 0 });
  });
}

// Installs the controlled clock, then starts the page script with the test's invoke. `clipboard`
// is a fake whose writeText records into window.__copied ('missing': no clipboard at all;
// 'refusing': writeText rejects). `pollMs` and `watchMs` as in createUploader.
export async function startControlled(page, { clipboard = 'recording', pollMs, watchMs = 0 } = {}) {
  await holdClock(page);
  await page.evaluate(async ({ clipboard, pollMs, watchMs }) => {
    const m = await import('/uploader.mjs');
    window.__copied = [];
    const fakes = {
      recording: { writeText: async (text) => { window.__copied.push(text); } },
      refusing: { writeText: async () => { throw new Error('Write permission denied.'); } },
      missing: null,
      'no-write': {},
    };
    const options = { watchMs, clipboard: fakes[clipboard] };
    if (pollMs !== undefined) options.pollMs = pollMs;
    window.__uploader = await m.createUploader(window.__testInvoke, document, options);
  }, { clipboard, pollMs, watchMs });
}

// The visible facts of the sign-in: the sign-in line, the Sign out link, the primary button, the
// Upload status line, the save box and the code panel.
export function signInFacts(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      who: $('who').textContent,
      signout: !$('signout').hidden,
      primary: $('primary').textContent,
      enabled: !$('primary').disabled,
      status: $('status').textContent,
      good: $('status').className === 'status good',
      save: !$('save').hidden,
      code: $('code-panel').hidden ? null : $('code').textContent,
    };
  });
}
