// What every flow of the page shares: the constants, the page's elements and state, local storage,
// the digest of the save, what is new, number wording, the status-line writers, the report records
// and how a command's refusal reads. It imports no flow, so any flow may import it.
//
// Everything that comes from the native side or the service is written with textContent, never as
// markup.

// The global interface that the desktop shell injects before the page's own script runs; the shell's
// invoke function lives in its core namespace.
export const SHELL_GLOBAL = '__QUORVEL__';

export const OUTSIDE_SHELL_NOTICE =
  'Open this page in the Quorvel desktop app. A browser cannot read your save file.';

export const SCREENS = Object.freeze(['upload', 'account', 'settings']);

export const POLL_MS = 3000;
export const WATCH_MS = 5000;
export const POLL_LIMIT = 200;
export const UPDATE_EVERY_MS = 6 * 60 * 60 * 1000;

export const AUTO_KEY = 'quorvel.autoUpload';
export const CACHE_KEY = 'quorvel.shareCache';
export const LOGS_KEY = 'quorvel.shareLogs';
export const SENT_LOGS = 'quorvel.sent.logs';
export const SENT_SAVE = 'quorvel.sent.save.';
export const SENT_SEQ = 'quorvel.sent.seq.';
export const SENT_CACHE = 'quorvel.sent.cache';
export const UPDATE_KEYS = Object.freeze({
  check: 'quorvel.update.check',
  install: 'quorvel.update.install',
  restart: 'quorvel.update.restart',
});


// Longest error text a report record carries, in UTF-16 units.
const REPORT_ERROR_LIMIT = 512;

// Every element the script touches, looked up once at start. The page also has `how`, `folder-row`
// and the section headings, which the script never needs.
export const ELEMENT_IDS = Object.freeze([
  'tab-upload', 'tab-account', 'tab-badge', 'tab-label', 'tab-settings',
  'screen-upload', 'save', 'account', 'refresh', 'summary', 'news', 'new-you', 'new-quorvel',
  'new-note', 'seal', 'played', 'game', 'code-panel', 'code', 'code-help', 'primary', 'status',
  'screen-account', 'rank', 'rank-badge', 'rank-name', 'rank-names', 'rank-fill', 'rank-next',
  'rank-detail', 'rank-empty', 'who', 'signout', 'open-account', 'open-feedback', 'account-status',
  'contribution', 'contribution-list', 'last-added', 'contribution-empty',
  'screen-settings', 'auto', 'share-cache', 'share-logs', 'update-check', 'update-install',
  'update-restart', 'update-state', 'update-action', 'update-now', 'game-select', 'folder-input',
  'folder-browse', 'folder-save', 'settings-status', 'addon-state', 'addon-action', 'copy-report',
  'report',
  'feedback-dialog', 'feedback-text', 'feedback-status', 'feedback-cancel', 'feedback-send',
]);

// ---------------------------------------------------------------------------------------------
// Elements and screens

export function elementMap(document) {
  const el = {};
  for (const id of ELEMENT_IDS) {
    const node = document.getElementById(id);
    if (!node) throw new Error('The page has no element #' + id);
    el[id] = node;
  }
  return el;
}

// Shows the named screen and selects its tab; any other name hides all three and selects none.
export function showScreenIn(el, name) {
  for (const screen of SCREENS) {
    const chosen = screen === name;
    el['screen-' + screen].hidden = !chosen;
    el['tab-' + screen].setAttribute('aria-selected', chosen ? 'true' : 'false');
  }
}

// ---------------------------------------------------------------------------------------------
// State

export function newState() {
  return {
    name: null,
    // False until the sign-in check has had an answer from the service.
    signInKnown: false,
    pairing: false,
    busy: false,
    text: null,
    report: null,
    preview: null,
    missing: false,
    // `modified` stays unset until the first save check records it.
    running: false,
    saveHash: null,
    cache: null,
    logs: [],
    addon: null,
    addonBusy: false,
    update: { version: null, ready: false, busy: false },
  };
}

// ---------------------------------------------------------------------------------------------
// Local storage. A store that throws, or no store at all, reads as absent and drops writes.

export function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function makeStore(storage) {
  function recall(key) {
    if (!storage) return null;
    try {
      const value = storage.getItem(key);
      return typeof value === 'string' ? value : null;
    } catch {
      return null;
    }
  }
  function remember(key, value) {
    if (!storage) return;
    try {
      storage.setItem(key, String(value));
    } catch {
      // The bookkeeping is lost for this run only; the page goes on.
    }
  }
  return { recall, remember };
}

// Read rules of the stored toggles.
export const tickedOnlyWhenOn = (text) => text === 'on';
export const tickedUnlessOff = (text) => text !== 'off';
export const pref = (text, fallback) => (text === null ? fallback : text === 'on');

// The stored row number of an account: used only when the stored text converts to an integer.
export function storedSeq(recall, account) {
  const text = recall(SENT_SEQ + account);
  if (text === null) return undefined;
  const seq = Number(text);
  return Number.isInteger(seq) ? seq : undefined;
}

// ---------------------------------------------------------------------------------------------
// SHA-256 of the save text: UTF-8 bytes, 64 lowercase hex digits.

export async function sha256(text) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('This web view cannot compute SHA-256 digests.');
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  let hex = '';
  for (const byte of new Uint8Array(digest)) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

// ---------------------------------------------------------------------------------------------
// What is new, from the held state and what storage says was already sent.

export const logLine = (file) => file.name + ':' + file.size;

export function whatIsNew(state, el, recall) {
  function known() {
    return state.report != null && Number.isInteger(state.report.new_rows);
  }
  function newSave() {
    // Without a selected account there is no save to send, whatever is still held.
    if (!el.account.value) return false;
    if (typeof state.text !== 'string') return false;
    if (typeof state.saveHash !== 'string' || state.saveHash === '') return false;
    return state.saveHash !== recall(SENT_SAVE + el.account.value);
  }
  function newCache() {
    if (!el['share-cache'].checked) return false;
    const sha = state.cache?.sha256;
    if (typeof sha !== 'string' || sha === '') return false;
    return sha !== recall(SENT_CACHE);
  }
  function sentLogs() {
    return new Set((recall(SENT_LOGS) ?? '').split('\n').filter((line) => line !== ''));
  }
  function newLogs() {
    if (!el['share-logs'].checked) return [];
    const sent = sentLogs();
    return (state.logs ?? []).filter((file) => !sent.has(logLine(file)));
  }
  return { known, newSave, newCache, sentLogs, newLogs };
}

// ---------------------------------------------------------------------------------------------
// Small helpers of every flow

// A command's refusal arrives as an Error whose message is the command's error, exactly, and whose
// `kind` says what it means where the page acts on it (null elsewhere); the page's own failures (a
// digest the web view cannot make, an answer that is not JSON) are errors without a kind.
export const errorText = (error) => (error instanceof Error ? error.message : String(error));

// The kinds of refusal the page acts on; it never looks at the wording.
export const KINDS = Object.freeze({
  // The save check found no save to read yet: not a broken save.
  saveMissing: 'save-missing',
  // The service refused this device's key.
  signedOut: 'signed-out',
});

const isRefusal = (error) => error instanceof Error && Object.hasOwn(error, 'kind');

export const kindOf = (error) => (isRefusal(error) ? error.kind : null);

// A failure as the sign-in and account lines write it: a refusal by its message alone, the page's
// own errors with their name ("Error: …").
export const failureText = (error) => (isRefusal(error) ? error.message : String(error));

// Account screen lines that only make sense while signed out; the save check's render takes them
// away once a name is held, so they are kept with what the flows share.
export const SIGN_IN_FIRST = 'Sign in first to send feedback.';
export const SIGNED_OUT = 'Signed out on this PC. To disconnect it completely, use Open my account.';

export const present = (value) => value !== undefined && value !== null;

// JSON with two-space indentation, as the technical report shows it.
export const pretty = (value) => JSON.stringify(value, null, 2);

// ---------------------------------------------------------------------------------------------
// Numbers, in US English digit grouping with at most three decimals.

const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });

const grouped = (value) => grouping.format(Number(value));

// An absent count is 0, never "NaN".
export function plural(n, one, many) {
  return grouped(n ?? 0) + ' ' + (n === 1 ? one : many);
}

export function n(v) {
  return v === undefined || v === null ? '0' : grouped(v);
}

export function count(v, one, many) {
  const number = v === undefined || v === null ? 0 : Number(v);
  return n(v) + ' ' + (number === 1 ? one : many);
}

// ---------------------------------------------------------------------------------------------
// Text slots. A slot keeps its size whatever its text, so a long text is cut with "…" or clamped to
// the slot's lines; the title repeats the whole text, which hovering shows and screen readers read.
// A span with no title of its own is also left out of WebKitGTK's accessibility tree.

export function writeSlot(node, text) {
  const value = String(text);
  node.textContent = value;
  node.title = value;
}

// ---------------------------------------------------------------------------------------------
// Status lines: each screen has its own.

export function statusWriters(el) {
  function say(text, good = false) {
    writeSlot(el.status, text);
    el.status.className = good ? 'status good' : 'status';
  }
  function accountSay(text) {
    writeSlot(el['account-status'], text);
  }
  function settingsSay(text) {
    writeSlot(el['settings-status'], text);
  }
  function updateSay(text, button = null) {
    writeSlot(el['update-state'], text);
    const action = el['update-action'];
    if (button) {
      writeSlot(action, button);
      action.hidden = false;
    } else {
      action.hidden = true;
    }
  }
  // The dialog's line is the one status line without a title.
  function feedbackSay(text) {
    el['feedback-status'].textContent = String(text);
  }
  return { say, accountSay, settingsSay, updateSay, feedbackSay };
}

// ---------------------------------------------------------------------------------------------
// Report records for the native report log. Diagnostics only: every refusal is ignored.

export function reportRecord(operation, result, error) {
  if (error !== undefined && error !== null && String(error) !== '') {
    return JSON.stringify({ operation, error: String(error).slice(0, REPORT_ERROR_LIMIT) });
  }
  return JSON.stringify({ operation, result: result ?? {} });
}

export function reportLogger(invoke) {
  return async function log(operation, result, error) {
    try {
      await invoke('save_report', { report: reportRecord(operation, result, error) });
    } catch {
      // A refused or failed record changes nothing on the page.
    }
  };
}
