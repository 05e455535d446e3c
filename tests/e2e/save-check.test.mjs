// The save check, the save box, the news and the start sequence on the real page in Chromium, against a
// scripted invoke: what the primary button is fed in each of its eight states, showSave, read
// failures, the preview's row number, the order of calls through a whole check, and the start.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests, startUploader } from './lib/harness.mjs';
import { RANK_STAND_IN, callsOf, holdClock, scripted, settle, startWithoutWaiting, until } from './lib/scripted.mjs';
import { SIGN_IN_RETRY_MS } from '../../ui/sign-in.mjs';
import { UPDATE_EVERY_MS } from '../../ui/uploader.mjs';

const withPage = pageTests();

const ACCOUNT = 'ACC#1';
const SAVE = 'QuorvelDB = { version = 4 }\n';
// Stands in a case's storage for the save's own digest, which the page computes.
const SAVE_HASH = Symbol('the digest of SAVE');
const CACHE_SHA = 'c'.repeat(64);
const LOG_A = { name: 'WoWCombatLog-111125_201500.txt', size: 1200 };
const LOG_B = { name: 'WoWCombatLog-121125_201500.txt', size: 3400 };
const SAVE_KEY = 'quorvel.sent.save.' + ACCOUNT;
const SEQ_KEY = 'quorvel.sent.seq.' + ACCOUNT;

// A SaveCheckReport as parse_saved_variables writes it; `since` is the row number it was asked with.
function report(since, overrides = {}) {
  const known = Number.isInteger(since) && since <= 48;
  return {
    build: '1.15.7.61582', combat_log_since: 1762000000, flags: {}, hash_chain_verified: true,
    held_for_review: false, interface: 11507, latest_time: '2026-11-01 21:45:10', legacy_rows: 0,
    max_seq: 48, new_rows: known ? 48 - since : null, new_targets: known ? 48 - since : null,
    position_tables: 30, rows: 1234, targets: 40, trusted: false, valid: true, version: 4,
    ...overrides,
  };
}

// A save that is read, parsed (with or without a row number) and previewed.
function saveAnswers(extra = {}) {
  return {
    save_status: JSON.stringify({ game_running: false, modified: 1762030000000 }),
    read_saved_variables: SAVE,
    parse_saved_variables: (_, args) => JSON.stringify(report(args.sinceSeq), null, 2),
    preview: (_, args) => JSON.stringify({
      forYou: { npcs: 3, quests: 1, zones: 0, bosses: 0, objects: 2 },
      toQuorvel: { npcs: 1 },
      since: args.sinceSeq ?? null,
    }),
    game_cache_status: JSON.stringify({ build: '1.15.7.61582', files: 3, sha256: CACHE_SHA }),
    combat_logs_status: JSON.stringify([]),
    ...extra,
  };
}

// An answer that arrives only when the test opens it.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// Attaches the save check and the sign-in flow (whose check the start sequence runs) to the real page
// with the shared helpers and a state the test sets up, and records each render with what the page
// then shows. Other flows (the account load, the rank, the update check) are stand-ins that record
// that they ran. `signInKnown`: whether the sign-in check has answered already.
function attach(page, { name = null, pairing = false, accounts = [ACCOUNT], boxes = {}, signInKnown = true } = {}) {
  return page.evaluate(async ({ name, pairing, accounts, boxes, signInKnown }) => {
    const m = await import('/uploader.mjs');
    const sc = await import('/save-check.mjs');
    const si = await import('/sign-in.mjs');
    const el = m.elementMap(document);
    el.account.replaceChildren(...accounts.map((a) => new Option(a, a)));
    // The share boxes as createUploader ticks them from empty storage, unless the case says otherwise.
    for (const [id, checked] of Object.entries({ 'share-cache': true, 'share-logs': true, ...boxes })) el[id].checked = checked;
    const state = m.newState();
    state.name = name;
    state.pairing = pairing;
    state.signInKnown = signInKnown;
    const store = m.makeStore(localStorage);
    const ran = [];
    const invoke = (command, args) => {
      ran.push(command);
      return window.__testInvoke(command, args);
    };
    const flows = {
      invoke, el, opts: { watchMs: 0 }, state, ...store, sha256: m.sha256,
      log: m.reportLogger(invoke), ...m.whatIsNew(state, el, store.recall), ...m.statusWriters(el),
      showScreen: (screen) => m.showScreenIn(el, screen),
      loadAccounts: async () => { ran.push('loadAccounts'); },
      showContribution: async () => { ran.push('showContribution'); },
      startUpdates: async () => { ran.push('startUpdates'); },
    };
    // The test's object is both the shared page and what the flows call of each other.
    Object.assign(flows, sc.attach(flows, flows));
    Object.assign(flows, si.attach(flows, flows));
    const draw = flows.render;
    flows.render = () => {
      ran.push('render');
      draw();
    };
    window.__flows = flows;
    window.__ran = ran;
  }, { name, pairing, accounts, boxes, signInKnown });
}

const run = (page, flow, ...args) => page.evaluate(([flow, args]) => window.__flows[flow](...args), [flow, args]);

// What render is fed, the button it drew, the save box and the status line.
function facts(page) {
  return page.evaluate(() => {
    const f = window.__flows;
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      fed: {
        pairing: f.state.pairing, signedIn: Boolean(f.state.name), busy: f.state.busy,
        newSave: f.newSave(), newCache: f.newCache(), newLogs: f.newLogs().length,
        text: typeof f.state.text === 'string', known: f.known(),
        rows: f.state.report?.rows ?? null, newRows: f.state.report?.new_rows ?? null,
      },
      button: { label: $('primary').textContent, enabled: !$('primary').disabled },
      summary: $('summary').textContent,
      summaryTitle: $('summary').title,
      status: $('status').textContent,
      seal: shown('seal') ? [$('seal').textContent, $('seal').className, $('seal').title] : null,
      played: shown('played') ? $('played').textContent : null,
      news: shown('news') ? [$('new-you').textContent, $('new-quorvel').textContent, $('new-note').textContent] : null,
      report: $('report').textContent,
      missing: f.state.missing,
      modified: f.state.modified,
      ran: [...window.__ran],
    };
  });
}

const records = (calls) => calls.filter((c) => c.command === 'save_report').map((c) => JSON.parse(c.args.report));
const argsOf = (calls, command) => calls.filter((c) => c.command === command).map((c) => c.args);
const hashOf = (page, text) => page.evaluate(async (text) => (await import('/uploader.mjs')).sha256(text), text);

// The button render drew.
async function labelChecked(page, expected) {
  assert.deepEqual((await facts(page)).button, expected);
}

describe('the primary button: its eight states', () => {
  // storage: what was sent before (the save's own digest stands for `SAVE_HASH`).
  const cases = [
    {
      name: '1: a sign-in runs',
      setup: { name: null, pairing: true },
      fed: { pairing: true, signedIn: false, newSave: true, known: false },
      button: { label: 'Waiting for approval…', enabled: false },
    },
    {
      name: '2: not signed in, a save found: all rows count, no preview is asked',
      setup: { name: null },
      fed: { signedIn: false, newSave: true, known: false, rows: 1234 },
      summary: '1,234 entries to upload',
      button: { label: 'Sign in to upload', enabled: true },
    },
    {
      name: '4: a new save never uploaded: all its rows',
      setup: { name: 'Mistwalker' },
      answers: { preview: 'null' },
      fed: { signedIn: true, newSave: true, newCache: false, newLogs: 0, known: false, rows: 1234 },
      storage: { 'quorvel.sent.cache': CACHE_SHA },
      button: { label: 'Upload 1,234 entries', enabled: true },
    },
    {
      name: '4: new rows since the stored row number, with a new cache and new logs: the cache is named',
      setup: { name: 'Mistwalker' },
      storage: { [SEQ_KEY]: '43' },
      answers: { combat_logs_status: JSON.stringify([LOG_A, LOG_B]) },
      fed: { newSave: true, newCache: true, newLogs: 2, known: true, newRows: 5 },
      summary: '5 new entries since your last upload',
      button: { label: 'Upload 5 new entries and the game cache', enabled: true },
    },
    {
      name: '4: one new row and new logs only: "and combat logs"',
      setup: { name: 'Mistwalker' },
      storage: { [SEQ_KEY]: '47', 'quorvel.sent.cache': CACHE_SHA },
      answers: { combat_logs_status: JSON.stringify([LOG_A]) },
      fed: { newSave: true, newCache: false, newLogs: 1, known: true, newRows: 1 },
      summary: '1 new entry since your last upload',
      button: { label: 'Upload 1 new entry and combat logs', enabled: true },
    },
    {
      name: '4: a changed file without new rows: "your save", and no preview is asked',
      setup: { name: 'Mistwalker' },
      storage: { [SEQ_KEY]: '48', [SAVE_KEY]: 'f'.repeat(64), 'quorvel.sent.cache': CACHE_SHA },
      fed: { newSave: true, newCache: false, newLogs: 0, known: true, newRows: 0 },
      summary: 'Nothing new since your last upload',
      button: { label: 'Upload your save', enabled: true },
    },
    {
      name: '5: only the cache is new',
      setup: { name: 'Mistwalker' },
      storage: { [SEQ_KEY]: '48', [SAVE_KEY]: SAVE_HASH },
      fed: { newSave: false, newCache: true, newLogs: 0, known: true, newRows: 0 },
      button: { label: 'Share the game cache', enabled: true },
    },
    {
      name: '6: only combat logs are new, two of them',
      setup: { name: 'Mistwalker' },
      storage: { [SEQ_KEY]: '48', [SAVE_KEY]: SAVE_HASH, 'quorvel.sent.cache': CACHE_SHA },
      answers: { combat_logs_status: JSON.stringify([LOG_A, LOG_B]) },
      fed: { newSave: false, newCache: false, newLogs: 2 },
      button: { label: 'Share 2 combat logs', enabled: true },
    },
    {
      name: '6: only one combat log is new (the other was sent at this size)',
      setup: { name: 'Mistwalker' },
      storage: {
        [SEQ_KEY]: '48', [SAVE_KEY]: SAVE_HASH, 'quorvel.sent.cache': CACHE_SHA,
        'quorvel.sent.logs': `${LOG_A.name}:${LOG_A.size}`,
      },
      answers: { combat_logs_status: JSON.stringify([LOG_A, LOG_B]) },
      fed: { newSave: false, newCache: false, newLogs: 1 },
      button: { label: 'Share 1 combat log', enabled: true },
    },
    {
      name: '7: no save yet',
      setup: { name: 'Mistwalker' },
      storage: { 'quorvel.sent.cache': CACHE_SHA },
      answers: { read_saved_variables: new Error('Collector save is unavailable; log out to write SavedVariables') },
      fed: { text: false, newSave: false, newCache: false, newLogs: 0, known: false },
      summary: 'No save file yet. Play with the Quorvel addon, then type /reload.',
      button: { label: 'No save file yet', enabled: false },
    },
    {
      name: '8: the same file as uploaded before row numbers were kept: nothing new',
      setup: { name: 'Mistwalker' },
      storage: { [SAVE_KEY]: SAVE_HASH, 'quorvel.sent.cache': CACHE_SHA },
      fed: { text: true, newSave: false, newCache: false, newLogs: 0, known: true, newRows: 0 },
      summary: 'Nothing new since your last upload',
      stored: '48',
      button: { label: 'Nothing new to upload', enabled: false },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const handler = scripted(saveAnswers(c.answers));
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        const hash = await hashOf(page, SAVE);
        const storage = Object.fromEntries(
          Object.entries(c.storage ?? {}).map(([k, v]) => [k, v === SAVE_HASH ? hash : v]));
        await page.evaluate((storage) => {
          for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
        }, storage);
        await attach(page, c.setup);
        await run(page, 'checkSave');
        const got = await facts(page);
        for (const [key, value] of Object.entries(c.fed)) assert.deepEqual(got.fed[key], value, key);
        assert.equal(got.fed.busy, false);
        if (c.summary) assert.equal(got.summary, c.summary);
        if (c.stored) assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEQ_KEY), c.stored);
        // No preview without a name, or when nothing is new by row number.
        const asked = argsOf(calls, 'preview').length;
        assert.equal(asked, c.setup.name && !(got.fed.known && got.fed.newRows === 0) && got.fed.text ? 1 : 0);
        await labelChecked(page, c.button);
      });
    });
  }

  test('3: while the check runs the page is busy, and render is told so before the first command', async () => {
    const read = gate();
    const handler = scripted(saveAnswers({ read_saved_variables: () => read.promise }));
    await withPage({ shell: false, handler }, async ({ page }) => {
      await attach(page, { name: 'Mistwalker' });
      const check = run(page, 'checkSave');
      await page.waitForFunction(() => window.__ran.includes('read_saved_variables'));
      const during = await facts(page);
      assert.equal(during.fed.busy, true);
      assert.deepEqual(during.ran, ['render', 'save_status', 'read_saved_variables']);
      assert.equal(during.summary, 'Checking your save file…');
      await labelChecked(page, { label: 'Working…', enabled: false });
      // A second check while one runs changes nothing and calls nothing.
      await run(page, 'checkSave');
      assert.deepEqual((await facts(page)).ran, during.ran);
      read.open(SAVE);
      await check;
      assert.equal((await facts(page)).fed.busy, false);
    });
  });

  test('without an account (none listed) the check does nothing', async () => {
    await withPage({ shell: false, handler: scripted(saveAnswers()) }, async ({ page, calls }) => {
      await attach(page, { accounts: [] });
      const before = await facts(page);
      await run(page, 'checkSave');
      assert.deepEqual(calls, []);
      assert.deepEqual(await facts(page), before);
    });
  });
});

describe('the account picker during a check', () => {
  test('the account select and Check again cannot be used while a check runs, and can again after', async () => {
    const read = gate();
    const handler = scripted(saveAnswers({
      whoami: '"Ada"',
      list_accounts: ['Main', 'Alt'],
      game_folder: '/games/World of Warcraft/_forever_',
      game_folders: [],
      read_saved_variables: (call) => (call === 1 ? read.promise : SAVE),
    }));
    await withPage({ shell: false, handler, modules: { '/rank.mjs': RANK_STAND_IN } }, async ({ page, calls }) => {
      const started = startWithoutWaiting(page);
      await until(() => callsOf(calls, 'read_saved_variables').length === 1, 'the first read');
      const picker = () => page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return { shown: !$('account').hidden, account: $('account').disabled, refresh: $('refresh').disabled, chosen: $('account').value };
      });
      assert.deepEqual(await picker(), { shown: true, account: true, refresh: true, chosen: 'Main' });
      // Neither starts anything meanwhile.
      await page.click('#refresh', { force: true });
      await settle(page);
      assert.equal(callsOf(calls, 'read_saved_variables').length, 1);

      read.open(SAVE);
      await started;
      assert.deepEqual(await picker(), { shown: true, account: false, refresh: false, chosen: 'Main' });
      await page.selectOption('#account', 'Alt');
      await until(() => callsOf(calls, 'read_saved_variables').length === 2, 'the check of the other account');
      assert.deepEqual(callsOf(calls, 'read_saved_variables')[1].args, { account: 'Alt' });
    });
  });
});

describe('the order of a whole check', () => {
  test('signed in, nothing stored: status, read, parse, record, preview, the preview\'s row number, reparse, record, cache, logs', async () => {
    const preview = {
      forYou: { npcs: 12, quests: 3, zones: 1, bosses: 1, objects: 4 },
      toQuorvel: { npcs: 2, objects: 1 },
      since: 40,
    };
    const handler = scripted(saveAnswers({
      preview: JSON.stringify(preview),
      combat_logs_status: JSON.stringify([LOG_A]),
    }));
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page, { name: 'Mistwalker' });
      await run(page, 'checkSave');
      const got = await facts(page);
      assert.deepEqual(got.ran, [
        'render', 'save_status', 'read_saved_variables', 'parse_saved_variables', 'save_report', 'preview',
        'parse_saved_variables', 'save_report', 'game_cache_status', 'combat_logs_status', 'render',
      ]);
      const hash = await hashOf(page, SAVE);
      assert.deepEqual(calls.filter((c) => c.command !== 'save_report').map((c) => [c.command, c.args]), [
        ['save_status', { account: ACCOUNT }],
        ['read_saved_variables', { account: ACCOUNT }],
        ['parse_saved_variables', { text: SAVE }],
        ['preview', { text: SAVE }],
        ['parse_saved_variables', { text: SAVE, sinceSeq: 40 }],
        ['game_cache_status', {}],
        ['combat_logs_status', { since: 1762000000 }],
      ]);
      // The records in the order of the steps; the technical report holds the second report.
      assert.deepEqual(records(calls), [
        { operation: 'preview', result: report(undefined) },
        { operation: 'news', result: preview },
      ]);
      assert.equal(got.report, JSON.stringify(report(40), null, 2));
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEQ_KEY), '40');
      assert.equal(got.modified, 1762030000000);
      assert.equal(got.summary, '8 new entries since your last upload');
      assert.equal(got.summaryTitle, got.summary);
      assert.deepEqual(got.news, ['12 NPCs · 3 quests · 1 zone · 1 boss · 4 chests and nodes',
        '2 NPCs · 1 chest or node', 'nobody has sent these yet']);
      assert.deepEqual(got.fed, {
        pairing: false, signedIn: true, busy: false, newSave: true, newCache: true, newLogs: 1,
        text: true, known: true, rows: 1234, newRows: 8,
      });
      assert.equal(await page.evaluate(() => window.__flows.state.saveHash), hash);
    });
  });

  test('with a stored row number the preview\'s since is never stored, and no reparse runs', async () => {
    const handler = scripted(saveAnswers({ preview: JSON.stringify({ forYou: {}, toQuorvel: {}, since: 40 }) }));
    await withPage({ shell: false, handler, storage: { [SEQ_KEY]: ' 12 ' } }, async ({ page, calls }) => {
      await attach(page, { name: 'Mistwalker' });
      await run(page, 'checkSave');
      assert.deepEqual(argsOf(calls, 'parse_saved_variables'), [{ text: SAVE, sinceSeq: 12 }]);
      assert.deepEqual(argsOf(calls, 'preview'), [{ text: SAVE, sinceSeq: 12 }]);
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEQ_KEY), ' 12 ');
      const got = await facts(page);
      assert.equal(got.summary, '36 new entries since your last upload');
      assert.deepEqual(got.news, ['nothing', 'nothing', 'these confirm what Quorvel has']);
    });
  });

  const previewFailures = [
    {
      name: 'the preview fails: a "news" record with the error, no news, no message',
      preview: new Error('What is new could not be checked (HTTP 500)'),
      news: [{ operation: 'news', error: 'What is new could not be checked (HTTP 500)' }], stored: null,
    },
    { name: 'the preview answers null: no news and no record', preview: 'null', news: [], stored: null },
    {
      name: 'the reparse with the preview\'s row number fails: no news, the row number stays stored',
      preview: JSON.stringify({ forYou: { npcs: 1 }, toQuorvel: {}, since: 40 }),
      reparse: new Error('Row 3: bad'), news: [], stored: '40',
    },
    {
      name: 'a preview whose since is not an integer stores nothing',
      preview: JSON.stringify({ forYou: { npcs: 1 }, toQuorvel: {}, since: '40' }),
      news: [{ operation: 'news', result: { forYou: { npcs: 1 }, toQuorvel: {}, since: '40' } }], stored: null, shown: true,
    },
  ];
  for (const c of previewFailures) {
    test(c.name, async () => {
      const parse = (_, args) => (args.sinceSeq === 40 && c.reparse ? c.reparse : JSON.stringify(report(args.sinceSeq)));
      const handler = scripted(saveAnswers({ preview: c.preview, parse_saved_variables: parse }));
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await attach(page, { name: 'Mistwalker' });
        await run(page, 'checkSave');
        const got = await facts(page);
        assert.deepEqual(records(calls).filter((r) => r.operation === 'news'), c.news);
        assert.equal(got.news !== null, Boolean(c.shown));
        assert.equal(got.status, '');
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEQ_KEY), c.stored);
        assert.equal(got.summary, '1,234 entries to upload');
        assert.equal(await page.evaluate(() => window.__flows.state.preview === null), !c.shown);
      });
    });
  }

  test('the cache and log checks: off boxes and a report without combat_log_since ask nothing; failures hold nothing', async () => {
    const cases = [
      { boxes: { 'share-cache': false, 'share-logs': false }, answers: {}, asked: [], cache: null, logs: 0 },
      { boxes: {}, answers: { parse_saved_variables: JSON.stringify(report(undefined, { combat_log_since: null })) },
        asked: ['game_cache_status'], cache: CACHE_SHA, logs: 0 },
      { boxes: {}, answers: { game_cache_status: new Error('Cache is unavailable'), combat_logs_status: new Error('x') },
        asked: ['game_cache_status', 'combat_logs_status'], cache: null, logs: 0 },
      { boxes: {}, answers: { game_cache_status: 'not json', combat_logs_status: JSON.stringify([LOG_A, LOG_B]) },
        asked: ['game_cache_status', 'combat_logs_status'], cache: null, logs: 2 },
    ];
    for (const c of cases) {
      await withPage({ shell: false, handler: scripted(saveAnswers({ preview: 'null', ...c.answers })) }, async ({ page, calls }) => {
        await attach(page, { name: 'Mistwalker', boxes: c.boxes });
        await run(page, 'checkSave');
        const asked = calls.map((x) => x.command).filter((x) => x === 'game_cache_status' || x === 'combat_logs_status');
        assert.deepEqual(asked, c.asked);
        const held = await page.evaluate(() => [window.__flows.state.cache?.sha256 ?? null, window.__flows.state.logs.length]);
        assert.deepEqual(held, [c.cache, c.logs]);
        assert.equal((await facts(page)).status, '');
      });
    }
  });
});

describe('read failures', () => {
  const long = 'Expected QuorvelDB assignment at line 1: ' + 'x'.repeat(600);
  // The save counts as missing by the refusal's kind alone, which the native side gives the three
  // messages of a save not there yet: other words, with the kind, are missing too, and the same
  // words without it are a failure like any other.
  const cases = [
    { command: 'read_saved_variables', error: 'Account directory is unavailable', missing: true },
    { command: 'read_saved_variables', error: 'Collector save is unavailable; log out to write SavedVariables', missing: true },
    { command: 'read_saved_variables', error: 'Collector save is unavailable', missing: true },
    { command: 'read_saved_variables', error: 'No account folder by that name', kind: 'save-missing', missing: true },
    { command: 'parse_saved_variables', error: 'Row 7: nothing written yet', kind: 'save-missing', missing: true },
    { command: 'read_saved_variables', error: 'THE SAVE IS UNAVAILABLE', missing: false },
    { command: 'read_saved_variables', error: 'Please Log Out first', missing: false },
    { command: 'read_saved_variables', error: 'Collector save is unavailable', kind: 'signed-out', missing: false },
    { command: 'read_saved_variables', error: 'Collector save exceeds 4 MiB', missing: false },
    { command: 'parse_saved_variables', error: long, missing: false },
    { command: 'parse_saved_variables', error: 'Row 7: Unsupported interface', missing: false },
    { command: 'parse_saved_variables', answer: 'not json', missing: false, json: true },
  ];
  for (const c of cases) {
    test(`${c.command}: ${c.error ?? 'an answer that is not JSON'}${c.kind ? ` (kind ${c.kind})` : ''}`, async () => {
      const refusal = Object.assign(new Error(c.error), c.kind ? { kind: c.kind } : {});
      const answers = saveAnswers({ [c.command]: c.answer ?? refusal });
      await withPage({ shell: false, handler: scripted(answers) }, async ({ page, calls }) => {
        await attach(page, { name: 'Mistwalker' });
        await run(page, 'checkSave');
        const got = await facts(page);
        const message = c.json ? records(calls)[0].error : c.error;
        if (c.json) assert.match(message, /JSON/);
        assert.equal(got.missing, c.missing);
        assert.equal(got.fed.text, false, 'nothing is held of the text');
        assert.equal(got.fed.newSave, false);
        assert.deepEqual(records(calls), [{ operation: 'load', error: message.slice(0, 512) }]);
        assert.equal(got.report, message.slice(0, 512));
        assert.equal(got.seal, null);
        assert.equal(got.news, null);
        assert.equal(got.played, null);
        assert.deepEqual(argsOf(calls, 'preview'), []);
        if (c.missing) {
          assert.equal(got.summary, 'No save file yet. Play with the Quorvel addon, then type /reload.');
          assert.equal(got.status, '');
        } else {
          assert.equal(got.summary, 'Checking your save file…');
          assert.equal(got.status, 'This save file could not be read: ' + message.slice(0, 200));
        }
        // The cache is still checked after a failure.
        assert.ok(calls.some((x) => x.command === 'game_cache_status'));
      });
    });
  }

  test('a failed check after a good one leaves no text, no digest that counts and no news', async () => {
    let read = SAVE;
    const handler = scripted(saveAnswers({ read_saved_variables: () => read }));
    await withPage({ shell: false, handler }, async ({ page }) => {
      await attach(page, { name: 'Mistwalker' });
      await run(page, 'checkSave');
      assert.equal((await facts(page)).fed.newSave, true);
      read = new Error('Collector save exceeds 4 MiB');
      await run(page, 'checkSave');
      const got = await facts(page);
      assert.deepEqual([got.fed.text, got.fed.newSave, got.news, got.seal], [false, false, null, null]);
      assert.equal(await page.evaluate(() => window.__flows.state.report), null);
    });
  });
});

describe('showSave', () => {
  const preview = {
    forYou: { objects: 2, bosses: 1, zones: 3, quests: 1, npcs: 1234567 },
    toQuorvel: { npcs: 0, quests: null, zones: 0 },
  };
  const cases = [
    {
      name: 'not known: all rows, with news, the seal intact and the last-played time cut to the minute',
      report: report(undefined), preview,
      summary: '1,234 entries to upload',
      news: ['1,234,567 NPCs · 1 quest · 3 zones · 1 boss · 2 chests and nodes', 'nothing', 'these confirm what Quorvel has'],
      seal: ['Seal intact', 'chip ok'], played: 'Last played 2026-11-01 21:45 (game time)',
    },
    {
      name: 'new rows: counted since the last upload',
      report: report(47), preview: { forYou: { npcs: 1 }, toQuorvel: { quests: 1, objects: 1 } },
      summary: '1 new entry since your last upload',
      news: ['1 NPC', '1 quest · 1 chest or node', 'nobody has sent these yet'],
      seal: ['Seal intact', 'chip ok'], played: 'Last played 2026-11-01 21:45 (game time)',
    },
    {
      name: 'nothing new: no news even with a preview held',
      report: report(48), preview,
      summary: 'Nothing new since your last upload', news: null,
      seal: ['Seal intact', 'chip ok'], played: 'Last played 2026-11-01 21:45 (game time)',
    },
    {
      name: 'held for review wins over a verified chain, in a plain chip',
      report: report(undefined, { held_for_review: true }), preview: null,
      summary: '1,234 entries to upload', news: null,
      seal: ['Some entries look unusual; a person will check them', 'chip'], played: 'Last played 2026-11-01 21:45 (game time)',
    },
    {
      name: 'any set hold counts; an older save without a seal; no time, no played line',
      report: report(undefined, { held_for_review: 'yes', latest_time: null }),
      summary: '1,234 entries to upload', news: null,
      seal: ['Some entries look unusual; a person will check them', 'chip'], played: null,
    },
    {
      name: 'an unverified chain, a hold of 0 and an empty time',
      report: report(undefined, { held_for_review: 0, hash_chain_verified: false, latest_time: '' }),
      summary: '1,234 entries to upload', news: null, seal: ['Older save without a seal', 'chip'], played: null,
    },
    {
      name: 'absent counts read 0, never NaN',
      report: { hash_chain_verified: true, new_rows: null }, preview: { forYou: null },
      summary: '0 entries to upload', news: ['nothing', 'nothing', 'these confirm what Quorvel has'],
      seal: ['Seal intact', 'chip ok'], played: null,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ shell: false }, async ({ page }) => {
        await attach(page, { name: 'Mistwalker' });
        await page.evaluate(({ report, preview }) => {
          const { state } = window.__flows;
          state.report = report;
          state.preview = preview ?? null;
          state.text = 'x';
        }, c);
        await run(page, 'showSave');
        const got = await facts(page);
        assert.equal(got.summary, c.summary);
        assert.equal(got.summaryTitle, c.summary);
        assert.deepEqual(got.news, c.news);
        assert.deepEqual(got.seal, [...c.seal, c.seal[0]]);
        assert.equal(got.played, c.played);
        if (c.news) {
          const titles = await page.evaluate(() => [document.getElementById('new-you').title, document.getElementById('new-quorvel').title]);
          assert.deepEqual(titles, c.news.slice(0, 2));
        }
      });
    });
  }

  test('missing shows the no-save text alone; no report keeps the summary as it was', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      await attach(page, {});
      await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        for (const id of ['seal', 'played', 'news']) $(id).hidden = false;
        $('summary').textContent = 'Checking your save file…';
      });
      await run(page, 'showSave');
      let got = await facts(page);
      assert.deepEqual([got.summary, got.seal, got.played, got.news], ['Checking your save file…', null, null, null]);
      await page.evaluate(() => { window.__flows.state.missing = true; });
      await run(page, 'showSave');
      got = await facts(page);
      assert.equal(got.summary, 'No save file yet. Play with the Quorvel addon, then type /reload.');
    });
  });

  test('newsLine: non-zero counts in a fixed order, "nothing" without any', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const { newsLine } = await import('/save-check.mjs');
        return [
          newsLine(undefined), newsLine(null), newsLine({}), newsLine({ npcs: 0, quests: null }),
          newsLine({ objects: 1, npcs: 1 }), newsLine({ bosses: 2, zones: 1 }), newsLine({ quests: 1234 }),
        ];
      });
      assert.deepEqual(got, ['nothing', 'nothing', 'nothing', 'nothing', '1 NPC · 1 chest or node', '1 zone · 2 bosses',
        '1,234 quests']);
    });
  });
});

describe('the start sequence', () => {
  // The sign-in check, its answer drawn, the accounts, the rank and the update check, whatever the
  // check's answer.
  const START = ['render', 'whoami', 'render', 'loadAccounts', 'showContribution', 'startUpdates'];

  test('render, whoami, render, the accounts, the rank, the update check', async () => {
    await withPage({ shell: false, handler: scripted({ whoami: JSON.stringify('Mistwalker') }) }, async ({ page }) => {
      await attach(page, { signInKnown: false });
      await run(page, 'startPage');
      const got = await facts(page);
      assert.deepEqual(got.ran, START);
      assert.equal(await page.evaluate(() => window.__flows.state.name), 'Mistwalker');
      assert.equal(got.status, '');
      assert.equal(await page.textContent('#who'), 'Signed in as Mistwalker');
    });
  });

  test('a whoami that answers null: signed out, and the start goes on', async () => {
    await withPage({ shell: false, handler: scripted({ whoami: 'null' }) }, async ({ page }) => {
      await attach(page, { name: 'stale', signInKnown: false });
      await run(page, 'startPage');
      const got = await facts(page);
      assert.deepEqual(got.ran, START);
      assert.equal(await page.evaluate(() => window.__flows.state.name), null);
      assert.equal(got.status, '');
      assert.deepEqual(got.button, { label: 'Sign in to upload', enabled: true });
      assert.equal(await page.textContent('#who'), 'Not signed in');
    });
  });

  test('a refused whoami: the sign-in stays unknown with the error shown, the start goes on, and it is asked again', async () => {
    const long = 'Quorvel could not be reached ' + 'x'.repeat(300);
    const shown = long.slice(0, 200);
    const handler = scripted({ whoami: (call) => (call === 1 ? new Error(long) : JSON.stringify('Mistwalker')) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await holdClock(page);
      await attach(page, { signInKnown: false });
      await run(page, 'startPage');
      let got = await facts(page);
      assert.deepEqual(got.ran, START);
      assert.equal(await page.evaluate(() => window.__flows.state.signInKnown), false);
      assert.equal(got.status, shown);
      assert.equal(await page.evaluate(() => document.getElementById('status').title), shown);
      assert.equal(await page.textContent('#who'), 'Checking sign-in…');
      assert.deepEqual(got.button, { label: 'Checking sign-in…', enabled: false });
      // The retry's answer is drawn with what the page shows for an account.
      await page.clock.runFor(SIGN_IN_RETRY_MS);
      await until(() => callsOf(calls, 'whoami').length === 2, 'the second sign-in check');
      await page.waitForFunction(() => document.getElementById('who').textContent === 'Signed in as Mistwalker');
      got = await facts(page);
      assert.equal(got.status, '');
      assert.equal(await page.evaluate(() => window.__flows.state.name), 'Mistwalker');
    });
  });

  test('a refused whoami stays on the status line through every save check until the sign-in is known', async () => {
    const reason = 'Quorvel could not be reached';
    const handler = scripted(saveAnswers({ whoami: (call) => (call === 1 ? new Error(reason) : JSON.stringify('Mistwalker')) }));
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await holdClock(page);
      await attach(page, { signInKnown: false });
      await run(page, 'startPage');
      const line = () => page.evaluate(() => {
        const status = document.getElementById('status');
        return [status.textContent, status.title, status.className];
      });
      // The account listing's check, then a watcher pass's: each empties the line as it starts.
      for (const pass of ['the first check', 'a later check']) {
        await run(page, 'checkSave');
        const got = await facts(page);
        assert.equal(got.summary, '1,234 entries to upload', pass);
        assert.deepEqual(await line(), [reason, reason, 'status'], pass);
      }
      await page.clock.runFor(SIGN_IN_RETRY_MS);
      await until(() => callsOf(calls, 'whoami').length === 2, 'the second sign-in check');
      await page.waitForFunction(() => document.getElementById('who').textContent === 'Signed in as Mistwalker');
      assert.equal((await line())[0], '');
      // Known now: a check empties the line again.
      await page.evaluate(() => window.__flows.say('Something else'));
      await run(page, 'checkSave');
      assert.equal((await line())[0], '');
    });
  });

  const startAnswers = (update) => scripted({
    whoami: JSON.stringify('Mistwalker'),
    list_accounts: new Error('Choose your game folder'),
    game_folder: new Error('Choose your game folder'),
    game_folders: '[]',
    contribution: 'null',
    update_check: update,
  });
  const upToDate = JSON.stringify({ available: false, current: '0.16.0', version: null });

  test('createUploader resolves once the update check has answered, then checks every six hours', async () => {
    const first = gate();
    let checks = 0;
    const update = () => (++checks === 1 ? first.promise : upToDate);
    await withPage({ shell: false, handler: startAnswers(update) }, async ({ page, calls }) => {
      await page.clock.install();
      await page.evaluate(() => {
        window.__started = false;
        import('/uploader.mjs')
          .then((m) => m.createUploader(window.__testInvoke, document, { watchMs: 5000 }))
          .then(() => { window.__started = true; });
      });
      while (!calls.some((c) => c.command === 'update_check')) await new Promise((r) => setTimeout(r, 10));
      assert.equal(await page.evaluate(() => window.__started), false);
      assert.deepEqual(calls.map((c) => c.command),
        ['whoami', 'list_accounts', 'game_folder', 'game_folders', 'contribution', 'update_check']);
      first.open(upToDate);
      await page.waitForFunction(() => window.__started);
      await page.clock.runFor(UPDATE_EVERY_MS);
      await page.waitForFunction(() => document.getElementById('update-state').textContent === 'Version 0.16.0 is up to date.');
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(calls.filter((c) => c.command === 'update_check').length, 2);
    });
  });

  test('with watchMs 0 no six-hourly check is scheduled', async () => {
    await withPage({ shell: false, handler: startAnswers(upToDate) }, async ({ page, calls }) => {
      await page.clock.install();
      await startUploader(page, { watchMs: 0 });
      await page.clock.runFor(3 * UPDATE_EVERY_MS);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(calls.filter((c) => c.command === 'update_check').length, 1);
    });
  });
});
