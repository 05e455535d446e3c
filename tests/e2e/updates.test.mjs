// App updates on the real page in Chromium: the three boxes and how they combine, the text of every
// step, failures, the 6-hour timer on a controlled clock, and an update that waits for an upload, a
// sign-in or an addon install. The native commands are scripted.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests, startUploader } from './lib/harness.mjs';
import { UPDATE_EVERY_MS } from '../../ui/uploader.mjs';
import { ADDON_WAIT_MS } from '../../ui/app-updates.mjs';

const withPage = pageTests();

const KEYS = { check: 'quorvel.update.check', install: 'quorvel.update.install', restart: 'quorvel.update.restart' };
const CURRENT = '0.16.0';
const available = (version) => JSON.stringify({ available: true, current: CURRENT, version });
const upToDate = JSON.stringify({ available: false, current: CURRENT, version: null });

// An answer that arrives only when the test opens it.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// The update commands answered from `answers[command]`: a value, an Error (a refusal with its
// message) or a function giving either (or a promise of one). Every other command is refused.
function scripted(answers) {
  return async (command) => {
    if (!(command in answers)) throw new Error(`${command} is not scripted in this test`);
    let answer = answers[command];
    if (typeof answer === 'function') answer = await answer();
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

// What the update line shows.
function line(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      text: $('update-state').textContent,
      title: $('update-state').title,
      button: $('update-action').hidden ? null : $('update-action').textContent,
    };
  });
}

// Waits (on the real clock of the test, not the page's) until the line shows `text`.
async function until(page, text, button) {
  const deadline = Date.now() + 5000;
  let seen;
  for (;;) {
    seen = await line(page);
    if (seen.text === text && (button === undefined || seen.button === button)) return seen;
    if (Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual({ text: seen.text, button: seen.button }, { text, button: button ?? seen.button });
  return seen;
}

// The update commands called; the start sequence's other commands are refused here and beside the point.
const commands = (calls) => calls.map((c) => c.command).filter((c) => c.startsWith('update_'));
const click = (page, id) => page.evaluate((id) => document.getElementById(id).click(), id);
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

// The flow alone on the real page, with a state the test can change (an upload, a sign-in or an
// addon install running), as the watcher would run it.
function attachFlow(page, boxes) {
  return page.evaluate(async (boxes) => {
    const m = await import('/uploader.mjs');
    const u = await import('/app-updates.mjs');
    const el = m.elementMap(document);
    for (const [id, checked] of Object.entries(boxes)) el[id].checked = checked;
    const state = m.newState();
    const page = { invoke: window.__testInvoke, el, opts: { watchMs: 0 }, state, ...m.makeStore(localStorage),
      ...m.statusWriters(el) };
    window.__state = state;
    window.__flow = u.attachUpdates(page);
  }, boxes);
}

describe('the three boxes', () => {
  const cases = [
    {
      name: 'check off: the start check only says so, and nothing is asked of the program',
      storage: { [KEYS.check]: 'off' },
      text: 'Checking for new versions is off.', button: null, commands: [],
    },
    {
      name: 'install off: a newer version is offered with "Update now"',
      storage: { [KEYS.install]: 'off' },
      text: 'Version 0.17.0 is available.', button: 'Update now', commands: ['update_check'],
    },
    {
      name: 'nothing stored: downloaded at once, then waits with "Restart to update"',
      storage: {},
      text: 'Version 0.17.0 is ready.', button: 'Restart to update', commands: ['update_check', 'update_download'],
    },
    {
      name: 'all on: downloaded and installed at once',
      storage: { [KEYS.restart]: 'on' },
      text: 'Restarting to update to 0.17.0…', button: null,
      commands: ['update_check', 'update_download', 'update_install'],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const handler = scripted({ update_check: available('0.17.0'), update_download: '0.17.0', update_install: null });
      await withPage({ shell: false, handler, storage: c.storage }, async ({ page, calls }) => {
        await startUploader(page, { watchMs: 0 });
        await until(page, c.text, c.button);
        await settle(page);
        assert.deepEqual(commands(calls), c.commands);
      });
    });
  }

  test('each box enables the ones below it without changing their ticks, and stores its value', async () => {
    const handler = scripted({ update_check: upToDate });
    await withPage({ shell: false, handler, storage: { [KEYS.check]: 'yes', [KEYS.restart]: 'on' } }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Checking for new versions is off.');
      const boxes = () => page.evaluate(() => ['update-check', 'update-install', 'update-restart'].map((id) => {
        const box = document.getElementById(id);
        return [box.checked, box.disabled];
      }));
      assert.deepEqual(await boxes(), [[false, false], [true, true], [true, true]]);

      await click(page, 'update-check');
      await until(page, 'Version 0.16.0 is up to date.');
      assert.deepEqual(await boxes(), [[true, false], [true, false], [true, false]]);
      await click(page, 'update-install');
      await until(page, 'Version 0.16.0 is up to date.');
      assert.deepEqual(await boxes(), [[true, false], [false, false], [true, true]]);
      assert.deepEqual(await page.evaluate(() => [localStorage.getItem('quorvel.update.check'),
        localStorage.getItem('quorvel.update.install'), localStorage.getItem('quorvel.update.restart')]), ['on', 'off', 'on']);
      // Every change checks; with checking on, each asks the program.
      assert.deepEqual(commands(calls), ['update_check', 'update_check']);
    });
  });

  test('"Check now" checks even with checking off, then follows the other two boxes', async () => {
    const handler = scripted({ update_check: available('0.17.0'), update_download: '0.17.0', update_install: null });
    const storage = { [KEYS.check]: 'off', [KEYS.restart]: 'on' };
    await withPage({ shell: false, handler, storage }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Checking for new versions is off.');
      await click(page, 'update-now');
      await until(page, 'Restarting to update to 0.17.0…');
      await settle(page);
      assert.deepEqual(commands(calls), ['update_check', 'update_download', 'update_install']);
    });
  });

  test('ticking "Restart automatically" while an update waits installs it at once', async () => {
    const handler = scripted({ update_check: available('0.17.0'), update_download: '0.17.0', update_install: null });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      await click(page, 'update-restart');
      await until(page, 'Restarting to update to 0.17.0…', null);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_check', 'update_download', 'update_install']);
    });
  });
});

describe('the texts of each step', () => {
  test('checking, downloading and restarting; the check\'s version while downloading, the download\'s after', async () => {
    const check = gate();
    const download = gate();
    const install = gate();
    const handler = scripted({
      update_check: () => check.promise, update_download: () => download.promise, update_install: () => install.promise,
    });
    await withPage({ shell: false, handler, storage: { [KEYS.restart]: 'on', [KEYS.check]: 'off' } }, async ({ page }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Checking for new versions is off.');
      await click(page, 'update-now');
      const first = await until(page, 'Checking for a new version…', null);
      assert.equal(first.title, 'Checking for a new version…');
      assert.equal(await page.evaluate(() => document.getElementById('update-now').disabled), true);
      check.open(available('0.17.0'));
      await until(page, 'Downloading version 0.17.0…', null);
      download.open('0.17.1');
      await until(page, 'Restarting to update to 0.17.1…', null);
      install.open(null);
      await settle(page);
      assert.equal(await page.evaluate(() => document.getElementById('update-now').disabled), false);
    });
  });

  test('"Update now" when the version has meanwhile been withdrawn: up to date, nothing downloaded', async () => {
    let answer = available('0.17.0');
    const handler = scripted({ update_check: () => answer });
    await withPage({ shell: false, handler, storage: { [KEYS.install]: 'off' } }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Version 0.17.0 is available.', 'Update now');
      answer = upToDate;
      await click(page, 'update-action');
      await until(page, 'Version 0.16.0 is up to date.', null);
      assert.deepEqual(commands(calls), ['update_check', 'update_check']);
    });
  });
});

describe('failures', () => {
  const long = 'Quorvel could not be reached for the update check. ' + 'x'.repeat(300);

  test('a failed check shows the message cut to 200 characters, without a button', async () => {
    const handler = scripted({ update_check: new Error(long) });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await startUploader(page, { watchMs: 0 });
      const seen = await until(page, long.slice(0, 200), null);
      assert.equal(seen.title, long.slice(0, 200));
    });
  });

  test('the action button\'s failed check offers "Try again"', async () => {
    let answer = available('0.17.0');
    const handler = scripted({ update_check: () => answer });
    await withPage({ shell: false, handler, storage: { [KEYS.install]: 'off' } }, async ({ page }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Version 0.17.0 is available.', 'Update now');
      answer = new Error('The update check is unavailable');
      await click(page, 'update-action');
      await until(page, 'The update check is unavailable', 'Try again');
    });
  });

  test('after a failed download "Try again" checks and downloads anew, then installs at once', async () => {
    let download = new Error('The update could not be downloaded or its signature is invalid');
    const handler = scripted({ update_check: available('0.17.0'), update_download: () => download, update_install: null });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      await until(page, 'The update could not be downloaded or its signature is invalid', 'Try again');
      download = '0.17.0';
      await click(page, 'update-action');
      await until(page, 'Restarting to update to 0.17.0…', null);
      await settle(page);
      assert.deepEqual(commands(calls),
        ['update_check', 'update_download', 'update_check', 'update_download', 'update_install']);
    });
  });

  test('after a failed install the page forgets the update: "Try again" and the next checks start afresh', async () => {
    let install = new Error('The update could not be installed');
    const handler = scripted({ update_check: available('0.17.0'), update_download: '0.17.0', update_install: () => install });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await page.clock.install();
      await startUploader(page, { watchMs: 5000 });
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      await click(page, 'update-action');
      await until(page, 'The update could not be installed', 'Try again');

      // The timed check checks and downloads again instead of installing nothing.
      calls.length = 0;
      await page.clock.runFor(UPDATE_EVERY_MS);
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      assert.deepEqual(commands(calls), ['update_check', 'update_download']);

      // And "Try again" after a failed install does the same, then installs.
      await click(page, 'update-action');
      await until(page, 'The update could not be installed', 'Try again');
      calls.length = 0;
      install = null;
      await click(page, 'update-action');
      await until(page, 'Restarting to update to 0.17.0…', null);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_check', 'update_download', 'update_install']);
    });
  });
});

describe('the 6-hour timer', () => {
  test('checks every six hours after the start check; while an update waits it only offers it', async () => {
    let answer = upToDate;
    const handler = scripted({ update_check: () => answer, update_download: '0.17.0' });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await page.clock.install();
      await startUploader(page, { watchMs: 5000 });
      await until(page, 'Version 0.16.0 is up to date.');
      await page.clock.runFor(UPDATE_EVERY_MS - 1000);
      assert.deepEqual(commands(calls), ['update_check']);
      answer = available('0.17.0');
      await page.clock.runFor(1000);
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      assert.deepEqual(commands(calls), ['update_check', 'update_check', 'update_download']);
      await page.evaluate(() => { document.getElementById('update-state').textContent = ''; });
      await page.clock.runFor(UPDATE_EVERY_MS);
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      assert.deepEqual(commands(calls), ['update_check', 'update_check', 'update_download']);
    });
  });

  test('with watchMs 0 only the start check runs', async () => {
    const handler = scripted({ update_check: upToDate });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await page.clock.install();
      await startUploader(page, { watchMs: 0 });
      await until(page, 'Version 0.16.0 is up to date.');
      await page.clock.runFor(3 * UPDATE_EVERY_MS);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_check']);
    });
  });
});

describe('a ready update and what else runs', () => {
  const ready = async (page) => {
    await page.evaluate(async () => {
      await window.__flow.downloadUpdate('0.17.0');
      return window.__state.update;
    });
  };

  for (const [what, flag] of [['an upload or save check', 'busy'], ['a sign-in', 'pairing']]) {
    test(`with restart ticked it waits for ${what}, and the next pass after it installs`, async () => {
      const handler = scripted({ update_download: '0.17.0', update_install: null });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await attachFlow(page, { 'update-restart': true });
        await ready(page);
        await page.evaluate(async (flag) => {
          window.__state[flag] = true;
          await window.__flow.applyUpdate(false);
        }, flag);
        await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
        assert.deepEqual(commands(calls), ['update_download']);
        await page.evaluate(async (flag) => {
          window.__state[flag] = false;
          await window.__flow.applyUpdate(false);
        }, flag);
        await until(page, 'Restarting to update to 0.17.0…', null);
        assert.deepEqual(commands(calls), ['update_download', 'update_install']);
      });
    });
  }

  test('"Restart to update" clicked while an upload runs installs at once', async () => {
    const handler = scripted({ update_download: '0.17.0', update_install: null });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attachFlow(page, { 'update-restart': false });
      await ready(page);
      await page.evaluate(async () => {
        window.__state.busy = true;
        window.__state.pairing = true;
        await window.__flow.applyUpdate(false);
      });
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');
      await click(page, 'update-action');
      await until(page, 'Restarting to update to 0.17.0…', null);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_download', 'update_install']);
    });
  });

  test('an addon install holds an unasked restart like an upload, and an asked one until it ends', async () => {
    const handler = scripted({ update_download: '0.17.0', update_install: null });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await page.clock.install();
      await attachFlow(page, { 'update-restart': true });
      await ready(page);
      await page.evaluate(async () => {
        window.__state.addonBusy = true;
        await window.__flow.applyUpdate(false);
      });
      await until(page, 'Version 0.17.0 is ready.', 'Restart to update');

      await click(page, 'update-action');
      await until(page, 'Restarting to update to 0.17.0…', null);
      await page.clock.runFor(20 * ADDON_WAIT_MS);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_download'], 'not while the addon is being swapped');
      // Meanwhile nothing else starts an update step.
      await page.evaluate(() => window.__flow.checkUpdates(true));
      assert.deepEqual(commands(calls), ['update_download']);

      await page.evaluate(() => { window.__state.addonBusy = false; });
      await page.clock.runFor(ADDON_WAIT_MS);
      await settle(page);
      assert.deepEqual(commands(calls), ['update_download', 'update_install']);
      assert.deepEqual(await line(page), {
        text: 'Restarting to update to 0.17.0…', title: 'Restarting to update to 0.17.0…', button: null,
      });
    });
  });
});
