// Uploads, automatic upload and the watcher: sends what is new of the save, the game caches and the
// shared combat logs, uploads by itself after playing, and looks at the save and the game every
// few seconds.
//
// attach(page, calls) adds this flow's handlers to the page and gives the functions other flows
// call; `calls` holds the functions of the flows it calls.

import {
  KINDS, SENT_CACHE, SENT_LOGS, SENT_SAVE, SENT_SEQ, errorText, kindOf, logLine, plural, present, pretty, writeSlot,
} from './common.mjs';

export const UPLOADING = 'Encrypting and uploading…';
export const AUTO_UPLOADING = 'New play data found after your session; uploading automatically…';
export const ALREADY_SENT = 'Already on Quorvel: this file was uploaded before.';
export const ACCEPTED = 'Uploaded and accepted. New records appear on the site at the next morning update.';
export const IN_REVIEW = 'Uploaded. A person checks this file first; it counts once accepted.';
export const REJECTED = 'Uploaded, but Quorvel did not accept this file. Your account page says why.';
export const NOTHING_LOST = 'Nothing is lost: upload the same file again when ready.';
export const CACHE_ALREADY_SENT = 'Game cache: already on Quorvel.';
export const CACHE_FAILED = 'The game cache was not shared: ';
export const NO_FIGHTS = 'No fights of yours in the combat logs.';
export const LOGS_FAILED = 'The combat logs were not sent: ';
export const NEW_PLAY_DATA = 'New play data found.';
export const GAME_RUNNING = 'WoW Forever is running. The game saves your data when you log out or type /reload.';
export const GAME_CLOSED = 'WoW Forever is closed.';

// How much of a failure each upload shows.
const SAVE_ERROR_LIMIT = 300;
const ERROR_LIMIT = 200;

// The sentence for a save receipt and whether it is good news. A file the service turned down is
// not good news, even when the service had it already.
export function saveOutcome(receipt) {
  if (receipt?.review_state === 'rejected') return [REJECTED, false];
  if (receipt?.created === false) return [ALREADY_SENT, true];
  if (receipt?.review_state === 'accepted') return [ACCEPTED, true];
  return [IN_REVIEW, true];
}

// The sentence for a cache receipt; a missing kind or number counts as 0.
export function cacheOutcome(receipt) {
  if (receipt?.created !== true) return CACHE_ALREADY_SENT;
  const counts = receipt.counts ?? {};
  const records = (kind) => counts[kind]?.records ?? 0;
  const updates = Object.hasOwn(Object(counts), 'updates')
    ? ', ' + plural(records('updates'), 'game update', 'game updates')
    : '';
  return 'Game cache shared too: ' + plural(records('quest'), 'quest', 'quests') + ', ' +
    plural(records('creature'), 'NPC', 'NPCs') + ', ' + plural(records('gameobject'), 'object', 'objects') +
    updates + '.';
}

export function attach(page, calls) {
  const { invoke, el, state, recall, remember, say } = page;

  // Adds a sentence to the Upload status line; the line takes the style of its last writer.
  function append(text, good) {
    say((el.status.textContent + ' ' + text).trim(), good);
  }

  // The upload that runs, if any: the account list waits for it to end before it is replaced.
  let running = null;

  function uploadsIdle() {
    return running ?? Promise.resolve();
  }

  function uploading() {
    return running !== null;
  }

  async function upload() {
    // The account, the save and its newest row are fixed now: the bookkeeping goes under the
    // account whose save is sent, whatever the select holds when the receipt arrives.
    const account = el.account.value;
    const text = state.text;
    const saveHash = state.saveHash;
    const maxSeq = state.report?.max_seq ?? 0;
    let ended;
    running = new Promise((resolve) => { ended = resolve; });
    state.busy = true;
    calls.render();
    try {
      say(UPLOADING);
      const sendSave = page.newSave();
      const sendCache = page.newCache();
      const logs = page.newLogs();
      if (sendSave) {
        if (!(await sendSaveText(account, text, saveHash, maxSeq))) return;
      } else {
        say('', true);
      }
      if (sendCache) await shareCache();
      if (logs.length > 0) await shareLogs(logs);
    } finally {
      state.busy = false;
      running = null;
      ended();
      calls.render();
    }
  }

  // The save part of an upload; false when it failed, which ends the upload.
  async function sendSaveText(account, text, saveHash, maxSeq) {
    try {
      const receipt = JSON.parse(await invoke('upload_saved_variables', { text }));
      remember(SENT_SAVE + account, saveHash);
      remember(SENT_SEQ + account, String(maxSeq));
      state.preview = null;
      if (state.report && typeof state.report === 'object') {
        state.report.new_rows = 0;
        state.report.new_targets = 0;
        calls.showSave();
      }
      say(...saveOutcome(receipt));
      el.report.textContent = pretty(receipt);
      await page.log('upload', receipt);
      await calls.showContribution();
      return true;
    } catch (error) {
      const message = errorText(error).slice(0, SAVE_ERROR_LIMIT);
      const signedOut = kindOf(error) === KINDS.signedOut;
      if (signedOut) state.name = null;
      say(message + ' ' + NOTHING_LOST);
      await page.log('upload', undefined, message);
      // Signed out, the rank and totals were the account's: the Account screen shows them no more.
      if (signedOut) await calls.showContribution();
      return false;
    }
  }

  async function shareCache() {
    let receipt;
    try {
      receipt = JSON.parse(await invoke('upload_game_cache'));
    } catch (error) {
      const message = errorText(error).slice(0, ERROR_LIMIT);
      append(CACHE_FAILED + message, false);
      await page.log('cache', undefined, message);
      return;
    }
    // The receipt's digest is the one the native side checked against the bundle it sent; the held
    // cache status may have been checked again, or emptied, since the upload began.
    const sha = receipt?.sha256;
    if (typeof sha === 'string' && sha !== '') remember(SENT_CACHE, sha);
    append(cacheOutcome(receipt), true);
    await page.log('cache', receipt);
  }

  function rememberLog(file) {
    const lines = (recall(SENT_LOGS) ?? '').split('\n').filter((line) => line !== '');
    lines.push(logLine(file));
    remember(SENT_LOGS, [...new Set(lines)].join('\n'));
  }

  async function shareLogs(files) {
    let sent = 0;
    for (const file of files) {
      let receipt;
      try {
        receipt = JSON.parse(await invoke('upload_combat_log', { name: file.name }));
      } catch (error) {
        const message = errorText(error).slice(0, ERROR_LIMIT);
        append(sent > 0
          ? plural(sent, 'combat log', 'combat logs') + ' shared; the rest were not sent: ' + message
          : LOGS_FAILED + message, false);
        await page.log('combat-log', undefined, message);
        return;
      }
      rememberLog(file);
      if (receipt?.parts !== 0) sent += 1;
      await page.log('combat-log', receipt);
    }
    append(sent > 0 ? plural(sent, 'combat log', 'combat logs') + ' shared too.' : NO_FIGHTS, true);
  }

  async function maybeAutoUpload() {
    if (!el.auto.checked || !state.name || state.running || state.busy || state.pairing) return;
    if (!page.newSave() && !page.newCache() && page.newLogs().length === 0) return;
    say(AUTO_UPLOADING);
    await upload();
  }

  async function watch() {
    const account = el.account.value;
    if (!account || state.busy) return;
    let status;
    try {
      status = JSON.parse(await invoke('save_status', { account }));
    } catch {
      // The next pass asks again.
      return;
    }
    if (status === null || typeof status !== 'object') return;
    const wasRunning = state.running;
    state.running = status.game_running === true;
    writeSlot(el.game, state.running ? GAME_RUNNING : GAME_CLOSED);

    if (present(status.modified) && status.modified !== state.modified) {
      say(NEW_PLAY_DATA, true);
      await calls.checkSave();
      await maybeAutoUpload();
    } else if (wasRunning && !state.running) {
      await calls.checkLogs();
      calls.render();
      await maybeAutoUpload();
    }

    const addon = state.addon;
    if (present(addon?.installed) && addon.outdated === true && !state.running && !state.busy) {
      await calls.installAddon(true);
    }
    if (state.update.ready) await calls.applyUpdate(false);
  }

  el.refresh.addEventListener('click', () => calls.checkSave());
  el.account.addEventListener('change', async () => {
    await calls.checkSave();
    await calls.showContribution();
  });

  return { upload, shareCache, shareLogs, maybeAutoUpload, watch, uploadsIdle, uploading };
}
