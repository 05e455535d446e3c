// Save check and news: reads and checks the selected game account's save, shows the save box with
// what the service says is new, and names the next step on the primary button. It also owns the
// page's start sequence.
//
// attach(page, calls) adds this flow's handlers to the page and gives the functions other flows
// call; `calls` holds the functions of the flows it calls, render among them.

import {
  KINDS, SENT_SAVE, SENT_SEQ, SIGNED_OUT, SIGN_IN_FIRST, errorText, kindOf, plural, pretty, storedSeq, writeSlot,
} from './common.mjs';

export const CHECKING_SIGN_IN = 'Checking sign-in…';

const SIGNED_OUT_LINES = Object.freeze([SIGN_IN_FIRST, SIGNED_OUT]);

// The primary button's label and whether it may be clicked: the first state that applies.
export function primaryButton(page) {
  const { state } = page;
  if (state.pairing) return ['Waiting for approval…', false];
  // Until the service has said who is signed in, a click must not register another device.
  if (!state.signInKnown) return [CHECKING_SIGN_IN, false];
  if (!state.name) return ['Sign in to upload', !state.busy];
  if (state.busy) return ['Working…', false];
  const logs = page.newLogs();
  if (page.newSave()) {
    const report = state.report ?? {};
    let what;
    if (!page.known()) what = plural(report.rows ?? 0, 'entry', 'entries');
    else if (report.new_rows !== 0) what = plural(report.new_rows, 'new entry', 'new entries');
    else what = 'your save';
    const also = page.newCache() ? ' and the game cache' : logs.length > 0 ? ' and combat logs' : '';
    return ['Upload ' + what + also, true];
  }
  if (page.newCache()) return ['Share the game cache', true];
  if (logs.length > 0) return ['Share ' + plural(logs.length, 'combat log', 'combat logs'), true];
  if (typeof state.text !== 'string') return ['No save file yet', false];
  return ['Nothing new to upload', false];
}

export const CHECKING = 'Checking your save file…';
export const NO_SAVE = 'No save file yet. Play with the Quorvel addon, then type /reload.';
export const UNREADABLE = 'This save file could not be read: ';
export const NOTHING_NEW = 'Nothing new since your last upload';

// How much of a failure each place shows or keeps.
const STATUS_LIMIT = 200;
const REPORT_LIMIT = 512;

// A count worth naming: present and not zero.
const nonZero = (value) => value !== undefined && value !== null && value !== 0;

// Anything but null, false, 0 and the empty text counts as set.
const isSet = (value) => value !== undefined && value !== null && value !== false && value !== 0 && value !== '';

// One line of what an upload would add, from a counts object that may be absent.
export function newsLine(counts) {
  const parts = [];
  const add = (key, one, many) => {
    const value = counts?.[key];
    if (nonZero(value)) parts.push(plural(value, one, many));
  };
  add('npcs', 'NPC', 'NPCs');
  add('quests', 'quest', 'quests');
  add('zones', 'zone', 'zones');
  add('bosses', 'boss', 'bosses');
  add('objects', 'chest or node', 'chests and nodes');
  return parts.length > 0 ? parts.join(' · ') : 'nothing';
}

export function attach(page, calls) {
  const { el, state } = page;

  // The sign-in line, the account controls and the primary button, drawn from the state.
  function render() {
    writeSlot(el.who, !state.signInKnown ? CHECKING_SIGN_IN : state.name ? 'Signed in as ' + state.name : 'Not signed in');
    // What the Account line said about being signed out is over once a name is held.
    if (state.name && SIGNED_OUT_LINES.includes(el['account-status'].textContent)) page.accountSay('');
    el.signout.hidden = !state.name;
    el.account.hidden = el.account.options.length < 2;
    // The select shows the chosen account's name, cut like any line.
    el.account.title = el.account.selectedOptions[0]?.textContent ?? '';
    el.save.hidden = state.pairing;
    el.refresh.disabled = state.busy;
    el.account.disabled = state.busy;
    const [label, enabled] = primaryButton(page);
    writeSlot(el.primary, label);
    el.primary.disabled = !enabled;
  }

  return {
    render,
    ...attachSaveCheck(page, calls),
  };
}

// The save check, the save box, the cache and combat-log checks and the start sequence. `page` holds
// what the flows share (invoke, el, state, recall, remember, sha256, log, known, say); `calls` the
// functions of flows that these call (render, standingStatus, checkSignIn, loadAccounts,
// showContribution, startUpdates). Redraws go through `calls.render` like every other flow's.
export function attachSaveCheck(page, calls) {
  const { invoke, el, state } = page;
  const account = () => el.account.value;

  function showReport(report) {
    el.report.textContent = pretty(report);
  }

  async function checkSave() {
    if (state.busy || !account()) return;
    state.busy = true;
    state.text = null;
    state.report = null;
    state.preview = null;
    state.saveHash = null;
    state.missing = false;
    writeSlot(el.summary, CHECKING);
    page.say(calls.standingStatus());
    calls.render();

    const name = account();
    try {
      const status = JSON.parse(await invoke('save_status', { account: name }));
      state.modified = status?.modified;
    } catch {
      // The watcher asks again at its next pass.
    }

    try {
      state.text = await invoke('read_saved_variables', { account: name });
      state.saveHash = await page.sha256(state.text);
      const seq = storedSeq(page.recall, name);
      state.report = JSON.parse(await invoke('parse_saved_variables', { text: state.text, sinceSeq: seq }));
      if (seq === undefined && state.saveHash === page.recall(SENT_SAVE + name)) {
        // This very file went up before row numbers were kept: its newest row is the mark from now on.
        page.remember(SENT_SEQ + name, String(state.report?.max_seq ?? 0));
        if (state.report && typeof state.report === 'object') {
          state.report.new_rows = 0;
          state.report.new_targets = 0;
        }
      }
      showReport(state.report);
      await page.log('preview', state.report);
      await loadPreview();
    } catch (error) {
      // Nothing is new without a text, whatever was held of it.
      state.text = null;
      const message = errorText(error);
      // No save to read yet rather than a broken one: the account folder or the file is missing,
      // or the game has not written it since the addon was installed.
      if (kindOf(error) === KINDS.saveMissing) {
        state.missing = true;
      } else {
        page.say(UNREADABLE + message.slice(0, STATUS_LIMIT));
      }
      el.report.textContent = message.slice(0, REPORT_LIMIT);
      await page.log('load', undefined, message);
    }

    await checkCache();
    await checkLogs();
    state.busy = false;
    showSave();
    calls.render();
  }

  async function loadPreview() {
    state.preview = null;
    const report = state.report;
    if (!state.name || typeof state.text !== 'string' || !report) return;
    if (page.known() && report.new_rows === 0) return;
    const name = account();
    const seq = storedSeq(page.recall, name);
    let answer;
    try {
      answer = JSON.parse(await invoke('preview', { text: state.text, sinceSeq: seq }));
    } catch (error) {
      await page.log('news', undefined, errorText(error));
      return;
    }
    if (answer === null) return;
    if (seq === undefined && Number.isInteger(answer?.since)) {
      page.remember(SENT_SEQ + name, String(answer.since));
      try {
        state.report = JSON.parse(await invoke('parse_saved_variables', { text: state.text, sinceSeq: answer.since }));
      } catch {
        return;
      }
      showReport(state.report);
    }
    state.preview = answer;
    await page.log('news', answer);
  }

  function showSave() {
    el.seal.hidden = true;
    el.played.hidden = true;
    el.news.hidden = true;
    if (state.missing) {
      writeSlot(el.summary, NO_SAVE);
      return;
    }
    const report = state.report;
    if (!report) return;

    let summary;
    if (!page.known()) summary = plural(report.rows, 'entry', 'entries') + ' to upload';
    else if (report.new_rows !== 0) summary = plural(report.new_rows, 'new entry', 'new entries') + ' since your last upload';
    else summary = NOTHING_NEW;
    writeSlot(el.summary, summary);

    if (state.preview && (!page.known() || report.new_rows !== 0)) {
      const you = newsLine(state.preview.forYou);
      const quorvel = newsLine(state.preview.toQuorvel);
      writeSlot(el['new-you'], you);
      writeSlot(el['new-quorvel'], quorvel);
      writeSlot(el['new-note'], quorvel === 'nothing' ? 'these confirm what Quorvel has' : 'nobody has sent these yet');
      el.news.hidden = false;
    }

    if (typeof report.latest_time === 'string' && report.latest_time !== '') {
      writeSlot(el.played, 'Last played ' + report.latest_time.slice(0, 16) + ' (game time)');
      el.played.hidden = false;
    }

    let seal;
    let chip = 'chip';
    if (isSet(report.held_for_review)) {
      seal = 'Some entries look unusual; a person will check them';
    } else if (report.hash_chain_verified === true) {
      seal = 'Seal intact';
      chip = 'chip ok';
    } else {
      seal = 'Older save without a seal';
    }
    writeSlot(el.seal, seal);
    el.seal.className = chip;
    el.seal.hidden = false;
  }

  // The selected account is gone (the game folder lists none): nothing held of its save, cache or
  // logs may stay on the screen or go up with the next upload. The summary is the caller's to write.
  function forgetAccount() {
    state.text = null;
    state.report = null;
    state.preview = null;
    state.saveHash = null;
    state.missing = false;
    delete state.modified;
    state.cache = null;
    state.logs = [];
    showSave();
    page.say(calls.standingStatus());
  }

  async function checkCache() {
    state.cache = null;
    if (!el['share-cache'].checked) return;
    try {
      state.cache = JSON.parse(await invoke('game_cache_status'));
    } catch {
      state.cache = null;
    }
  }

  async function checkLogs() {
    state.logs = [];
    const since = state.report?.combat_log_since;
    if (!el['share-logs'].checked || !Number.isInteger(since)) return;
    try {
      const logs = JSON.parse(await invoke('combat_logs_status', { since }));
      state.logs = Array.isArray(logs) ? logs : [];
    } catch {
      state.logs = [];
    }
  }

  // The start sequence: the sign-in check (while it fails the sign-in stays unknown and is asked again
  // later; the start goes on), the accounts (which start the save check, the addon box and the
  // watcher), the rank, then the first app update check, which also starts the six-hourly one when
  // the page runs its timers.
  async function start() {
    calls.render();
    await calls.checkSignIn();
    calls.render();
    await calls.loadAccounts();
    await calls.showContribution();
    await calls.startUpdates();
  }

  return { checkSave, loadPreview, showSave, forgetAccount, checkCache, checkLogs, startPage: start };
}
