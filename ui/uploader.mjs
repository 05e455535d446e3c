// Quorvel Uploader page script. One entry, createUploader, wires the page to the desktop program's
// native commands. This module only composes: the shared constants and helpers live in common.mjs,
// and each flow (save check, uploads, sign-in, rank, game folder, app updates, feedback) in a module
// of its own that attaches its handlers to the page. The shared helpers are exported from here as
// well, so that they can be exercised on their own in the browser.

import {
  AUTO_KEY, CACHE_KEY, LOGS_KEY, OUTSIDE_SHELL_NOTICE, POLL_MS, SCREENS, SHELL_GLOBAL, UPDATE_KEYS, WATCH_MS,
  defaultStorage, elementMap, makeStore, newState, pref, reportLogger, sha256, showScreenIn, statusWriters,
  tickedOnlyWhenOn, tickedUnlessOff, whatIsNew, writeSlot,
} from './common.mjs';
import { attach as attachSaveCheck } from './save-check.mjs';
import { attach as attachUploads } from './uploads.mjs';
import { attach as attachSignIn } from './sign-in.mjs';
import { attach as attachRank } from './rank.mjs';
import { attach as attachGameFolder } from './game-folder.mjs';
import { attach as attachAppUpdates } from './app-updates.mjs';
import { attach as attachFeedback } from './feedback.mjs';

export * from './common.mjs';

// ---------------------------------------------------------------------------------------------
// The page

export async function createUploader(invoke, document, options) {
  options = options ?? {};
  const opts = {
    pollMs: options.pollMs ?? POLL_MS,
    watchMs: options.watchMs ?? WATCH_MS,
    storage: options.storage !== undefined ? options.storage : defaultStorage(),
    clipboard: options.clipboard !== undefined ? options.clipboard : globalThis.navigator?.clipboard,
  };

  // Everything up to the first wait runs at once, so every control answers from the first moment.
  const el = elementMap(document);
  const showScreen = (name) => showScreenIn(el, name);
  for (const screen of SCREENS) {
    el['tab-' + screen].addEventListener('click', () => showScreen(screen));
  }

  const state = newState();
  const { recall, remember } = makeStore(opts.storage);
  const news = whatIsNew(state, el, recall);
  const writers = statusWriters(el);
  const log = reportLogger(invoke);

  el.auto.checked = tickedOnlyWhenOn(recall(AUTO_KEY));
  el['share-cache'].checked = tickedUnlessOff(recall(CACHE_KEY));
  el['share-logs'].checked = tickedUnlessOff(recall(LOGS_KEY));
  el['update-check'].checked = pref(recall(UPDATE_KEYS.check), true);
  el['update-install'].checked = pref(recall(UPDATE_KEYS.install), true);
  el['update-restart'].checked = pref(recall(UPDATE_KEYS.restart), false);

  // What every flow shares; the flows' own functions reach each other only through attachFlows.
  const page = { invoke, el, opts, state, showScreen, recall, remember, sha256, log, ...news, ...writers };
  const flows = attachFlows(page, FLOWS);

  // The start sequence: the sign-in check (the sign-in line reads "Checking sign-in…" and the
  // primary button starts nothing until its first answer), account listing, contribution view,
  // first update check.
  await flows.startPage();

  return { watch: flows.watch, checkUpdates: flows.checkUpdates };
}

// ---------------------------------------------------------------------------------------------
// Flows: each module's attach(page, calls) wires its handlers to the shared `page` and gives the
// functions it offers. `calls` holds the functions of other flows that it calls, exactly those its
// row names; flows call each other both ways (an upload checks the save again, the save check's
// account listing starts the watcher), so `calls` is filled once every flow is attached, before
// anything runs.

export const FLOWS = Object.freeze([
  {
    name: 'save check and news', attach: attachSaveCheck,
    calls: ['render', 'standingStatus', 'checkSignIn', 'loadAccounts', 'showContribution', 'startUpdates'],
  },
  {
    name: 'uploads and watcher', attach: attachUploads,
    calls: ['render', 'checkSave', 'showSave', 'checkLogs', 'showContribution', 'installAddon', 'applyUpdate'],
  },
  {
    name: 'sign-in and account actions', attach: attachSignIn,
    calls: ['render', 'loadPreview', 'showSave', 'checkCache', 'checkLogs', 'showContribution', 'upload',
      'maybeAutoUpload'],
  },
  { name: 'rank and contribution', attach: attachRank, calls: [] },
  {
    name: 'game folder and addon', attach: attachGameFolder,
    calls: ['render', 'checkSave', 'forgetAccount', 'showContribution', 'watch', 'uploading', 'uploadsIdle'],
  },
  { name: 'app updates', attach: attachAppUpdates, calls: [] },
  { name: 'feedback and technical report', attach: attachFeedback, calls: [] },
]);

// Attaches the flows in order and gives every function they offer, by name. The shared page is
// never changed; a flow that calls what no flow offers is refused here, before the page runs.
export function attachFlows(page, flows) {
  const offered = {};
  const wiring = [];
  for (const flow of flows) {
    const calls = {};
    const given = flow.attach(page, calls) ?? {};
    for (const [name, value] of Object.entries(given)) {
      // Two flows under one name would leave one of them unreachable without a word.
      if (Object.hasOwn(page, name) || Object.hasOwn(offered, name)) {
        throw new Error(`The ${flow.name} flow offers ${name}, which the page already has`);
      }
      offered[name] = value;
    }
    wiring.push([flow, calls]);
  }
  for (const [flow, calls] of wiring) {
    for (const name of flow.calls ?? []) {
      if (typeof offered[name] !== 'function') throw new Error(`The ${flow.name} flow calls ${name}, which no flow offers`);
      calls[name] = offered[name];
    }
  }
  return offered;
}

// ---------------------------------------------------------------------------------------------
// Start: in a window, take the shell's invoke function from its global interface; without it the
// page was opened outside the desktop program and only says so. Loaded by any other host, nothing
// happens by itself.

export function shellInvoke(win) {
  const core = win?.[SHELL_GLOBAL]?.core;
  if (!core || typeof core.invoke !== 'function') return null;
  return (command, args) => core.invoke(command, args);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  const invoke = shellInvoke(window);
  if (invoke) {
    createUploader(invoke, document);
  } else {
    const summary = document.getElementById('summary');
    if (summary) writeSlot(summary, OUTSIDE_SHELL_NOTICE);
  }
}
