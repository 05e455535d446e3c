// The upload step, the automatic upload and the watcher on the real page in Chromium, against a
// scripted invoke: receipts to status lines and bookkeeping, what the automatic upload waits for,
// each branch of a watcher pass, the busy flag on every path, overlapping passes, and an account
// change while an upload runs.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests, startUploader } from './lib/harness.mjs';
import { RANK_STAND_IN, callsOf, scripted, settle, until } from './lib/scripted.mjs';

const withPage = pageTests();

const ACCOUNT = 'ACC#1';
const OTHER = 'ACC#2';
const SAVE = 'QuorvelDB = { version = 4, rows = 1234 }\n';
const CACHE_SHA = 'c'.repeat(64);
const RECEIPT_SHA = 'd'.repeat(64);
const LOG_A = { name: 'WoWCombatLog-111125_201500.txt', size: 1200 };
const LOG_B = { name: 'WoWCombatLog-121125_201500.txt', size: 3400 };
const LOG_C = { name: 'WoWCombatLog-131125_201500.txt', size: 5600 };
const line = (file) => `${file.name}:${file.size}`;
const SAVE_KEY = 'quorvel.sent.save.' + ACCOUNT;
const SEQ_KEY = 'quorvel.sent.seq.' + ACCOUNT;
const CACHE_KEY = 'quorvel.sent.cache';
const LOGS_KEY = 'quorvel.sent.logs';
// Stands in an expectation for the save's own digest, which the page computes.
const HASH = '<the digest of SAVE>';

const UPLOADING = 'Encrypting and uploading…';
const NOTHING_LOST = 'Nothing is lost: upload the same file again when ready.';
const AUTO = 'New play data found after your session; uploading automatically…';

const REPORT = {
  build: '1.15.7.61582', combat_log_since: 1762000000, hash_chain_verified: true, held_for_review: false,
  latest_time: '2026-11-01 21:45:10', max_seq: 48, new_rows: null, new_targets: null, rows: 1234,
};
const saveReceipt = (over = {}) => ({
  created: true, persisted: true, review_state: 'pending', sha256: 'e'.repeat(64), trusted: false, ...over,
});
const cacheReceipt = (over = {}) => ({
  created: true, sha256: RECEIPT_SHA,
  counts: { quest: { records: 1234 }, creature: { records: 1 }, gameobject: { records: 0 } }, ...over,
});
const logReceipt = (parts) => ({ created: parts, lines: 100 * parts, parts });
const json = (value) => JSON.stringify(value, null, 2);

// An answer that arrives only when the test opens it.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// Attaches the save check and the uploads flow to the real page with the shared helpers. The rank,
// the addon install and the app update are stand-ins that record their runs; render, checkSave and
// checkLogs are recorded as they run (render with the busy flag it draws), and so is every status
// line write. `held`: what the state holds of a save check (`save` puts SAVE, its digest and REPORT).
function attach(page, { name = 'Ada', accounts = [ACCOUNT], boxes = {}, auto = false, held = {}, save = false } = {}) {
  return page.evaluate(async ({ name, accounts, boxes, auto, held, save }) => {
    const m = await import('/uploader.mjs');
    const sc = await import('/save-check.mjs');
    const up = await import('/uploads.mjs');
    const el = m.elementMap(document);
    el.account.replaceChildren(...accounts.map((a) => new Option(a, a)));
    for (const [id, checked] of Object.entries({ 'share-cache': true, 'share-logs': true, ...boxes })) el[id].checked = checked;
    el.auto.checked = auto;
    const state = m.newState();
    state.name = name;
    state.signInKnown = true;
    if (save) {
      state.text = held.text ?? 'QuorvelDB = { version = 4, rows = 1234 }\n';
      state.saveHash = await m.sha256(state.text);
      state.report = { build: '1.15.7.61582', combat_log_since: 1762000000, hash_chain_verified: true,
        held_for_review: false, latest_time: '2026-11-01 21:45:10', max_seq: 48, new_rows: null, new_targets: null,
        rows: 1234 };
    }
    Object.assign(state, held);
    const store = m.makeStore(localStorage);
    const ran = [];
    const said = [];
    const invoke = (command, args) => {
      ran.push(command);
      return window.__testInvoke(command, args);
    };
    const writers = m.statusWriters(el);
    const say = writers.say;
    writers.say = (text, good = false) => {
      said.push([text, good]);
      say(text, good);
    };
    const flows = {
      invoke, el, opts: { watchMs: 0 }, state, ...store, sha256: m.sha256,
      log: m.reportLogger(invoke), ...m.whatIsNew(state, el, store.recall), ...writers,
      showScreen: (screen) => m.showScreenIn(el, screen),
      showContribution: async () => { ran.push('showContribution'); },
      installAddon: async (auto) => { ran.push('installAddon:' + auto); },
      applyUpdate: async (force) => { ran.push('applyUpdate:' + force); },
      // The sign-in is known: a save check empties the status line.
      standingStatus: () => '',
    };
    // The test's object is both the shared page and what the flows call of each other.
    Object.assign(flows, sc.attach(flows, flows));
    Object.assign(flows, up.attach(flows, flows));
    const recorded = (flow) => {
      const real = flows[flow];
      flows[flow] = async (...args) => {
        ran.push(flow);
        await real(...args);
      };
    };
    recorded('checkSave');
    recorded('checkLogs');
    const draw = flows.render;
    flows.render = () => {
      ran.push(state.busy ? 'render:busy' : 'render:idle');
      draw();
    };
    window.__flows = flows;
    window.__ran = ran;
    window.__said = said;
  }, { name, accounts, boxes, auto, held, save });
}

const run = (page, flow, ...args) => page.evaluate(([flow, args]) => window.__flows[flow](...args), [flow, args]);

function facts(page) {
  return page.evaluate(() => {
    const f = window.__flows;
    const $ = (id) => document.getElementById(id);
    const stored = {};
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key.startsWith('quorvel.sent.')) stored[key] = localStorage.getItem(key);
    }
    return {
      status: $('status').textContent,
      title: $('status').title,
      good: $('status').className === 'status good',
      said: [...window.__said],
      ran: [...window.__ran],
      stored,
      busy: f.state.busy,
      name: f.state.name,
      who: $('who').textContent,
      button: [$('primary').textContent, !$('primary').disabled],
      summary: $('summary').textContent,
      report: $('report').textContent,
      preview: f.state.preview,
      newRows: f.state.report?.new_rows ?? null,
      game: $('game').textContent,
      running: f.state.running,
      newLogs: f.newLogs().map((file) => file.name),
    };
  });
}

const records = (calls) => calls.filter((c) => c.command === 'save_report').map((c) => JSON.parse(c.args.report));
const uploadCalls = (calls) =>
  calls.filter((c) => c.command.startsWith('upload_')).map((c) => [c.command, c.args]);
const hashOf = (page, text) => page.evaluate(async (text) => (await import('/uploader.mjs')).sha256(text), text);
const withHash = (value, hash) => (value === HASH ? hash : value);

describe('receipts to status lines and bookkeeping', () => {
  // new: what is new when the upload starts (the save, the held cache status, the listed logs);
  // said: every write of the Upload line in order, with whether it was good news;
  // stored: the bookkeeping afterwards (null: never written).
  const savedOnly = (receipt, sentence, good, seq = '48') => ({
    new: { save: true }, answers: { upload_saved_variables: json(receipt) },
    said: [[UPLOADING, false], [sentence, good]],
    records: [{ operation: 'upload', result: receipt }],
    stored: { [SAVE_KEY]: HASH, [SEQ_KEY]: seq, [CACHE_KEY]: null, [LOGS_KEY]: null },
    saveSent: true,
  });
  const long = 'The upload was refused: ' + 'x'.repeat(400);
  const cases = [
    {
      name: 'a save the service had already: still remembered, good news',
      ...savedOnly(saveReceipt({ created: false, review_state: 'accepted' }), 'Already on Quorvel: this file was uploaded before.', true),
    },
    {
      name: 'a save accepted at once',
      ...savedOnly(saveReceipt({ review_state: 'accepted' }),
        'Uploaded and accepted. New records appear on the site at the next morning update.', true),
    },
    {
      name: 'a save pending review, from a report without max_seq: the row mark is 0',
      dropMaxSeq: true,
      ...savedOnly(saveReceipt({ review_state: 'pending' }), 'Uploaded. A person checks this file first; it counts once accepted.', true, '0'),
    },
    {
      name: 'a save in any other review state reads as pending',
      ...savedOnly(saveReceipt({ review_state: 'queued' }), 'Uploaded. A person checks this file first; it counts once accepted.', true),
    },
    {
      name: 'a rejected save is not good news, and is still remembered',
      ...savedOnly(saveReceipt({ review_state: 'rejected' }),
        'Uploaded, but Quorvel did not accept this file. Your account page says why.', false),
    },
    {
      name: 'a rejected save the service had already: not good news either',
      ...savedOnly(saveReceipt({ created: false, review_state: 'rejected' }),
        'Uploaded, but Quorvel did not accept this file. Your account page says why.', false),
    },
    {
      name: 'only the cache, stored now: the line stays empty while it goes; 1,234 quests, 1 NPC, 0 objects',
      new: { cache: true },
      answers: { upload_game_cache: json(cacheReceipt()) },
      said: [[UPLOADING, false], ['', true], ['Game cache shared too: 1,234 quests, 1 NPC, 0 objects.', true]],
      records: [{ operation: 'cache', result: cacheReceipt() }],
      // The receipt's own digest, not the held status's.
      stored: { [SAVE_KEY]: null, [CACHE_KEY]: RECEIPT_SHA, [LOGS_KEY]: null },
    },
    {
      name: 'the cache with the update cache and missing kinds: 0 for each, game updates last',
      new: { cache: true },
      answers: { upload_game_cache: json(cacheReceipt({ counts: { quest: { records: 1 }, creature: {}, updates: { records: 3 } } })) },
      said: [[UPLOADING, false], ['', true], ['Game cache shared too: 1 quest, 0 NPCs, 0 objects, 3 game updates.', true]],
      records: [{ operation: 'cache', result: cacheReceipt({ counts: { quest: { records: 1 }, creature: {}, updates: { records: 3 } } }) }],
      stored: { [CACHE_KEY]: RECEIPT_SHA },
    },
    {
      name: 'the cache already on Quorvel; a receipt without a digest remembers none',
      new: { cache: true },
      answers: { upload_game_cache: json({ created: false, counts: {} }) },
      said: [[UPLOADING, false], ['', true], ['Game cache: already on Quorvel.', true]],
      records: [{ operation: 'cache', result: { created: false, counts: {} } }],
      stored: { [CACHE_KEY]: null },
    },
    {
      name: 'a cache receipt whose digest is empty remembers none',
      new: { cache: true },
      answers: { upload_game_cache: json(cacheReceipt({ sha256: '' })) },
      said: [[UPLOADING, false], ['', true], ['Game cache shared too: 1,234 quests, 1 NPC, 0 objects.', true]],
      records: [{ operation: 'cache', result: cacheReceipt({ sha256: '' }) }],
      stored: { [CACHE_KEY]: null },
    },
    {
      name: 'logs with parts and one without: both remembered after what was stored, one counted',
      new: { logs: [LOG_A, LOG_B] },
      storage: { [LOGS_KEY]: `old.txt:1\n\nold.txt:1\n${line(LOG_C)}` },
      answers: { upload_combat_log: (call) => json(logReceipt(call === 1 ? 2 : 0)) },
      said: [[UPLOADING, false], ['', true], ['1 combat log shared too.', true]],
      records: [{ operation: 'combat-log', result: logReceipt(2) }, { operation: 'combat-log', result: logReceipt(0) }],
      stored: { [LOGS_KEY]: ['old.txt:1', line(LOG_C), line(LOG_A), line(LOG_B)].join('\n') },
      logsSent: [LOG_A, LOG_B],
    },
    {
      name: 'logs whose parts are all 0: no fights, and none is offered again',
      new: { logs: [LOG_A, LOG_B] },
      answers: { upload_combat_log: json(logReceipt(0)) },
      said: [[UPLOADING, false], ['', true], ['No fights of yours in the combat logs.', true]],
      records: [{ operation: 'combat-log', result: logReceipt(0) }, { operation: 'combat-log', result: logReceipt(0) }],
      stored: { [LOGS_KEY]: [line(LOG_A), line(LOG_B)].join('\n') },
      logsSent: [LOG_A, LOG_B],
      offered: [],
    },
    {
      name: 'save, cache and logs: one sentence each, in that order',
      new: { save: true, cache: true, logs: [LOG_A] },
      answers: {
        upload_saved_variables: json(saveReceipt({ review_state: 'accepted' })),
        upload_game_cache: json(cacheReceipt({ sha256: CACHE_SHA })),
        upload_combat_log: json(logReceipt(1)),
      },
      said: [
        [UPLOADING, false],
        ['Uploaded and accepted. New records appear on the site at the next morning update.', true],
        ['Uploaded and accepted. New records appear on the site at the next morning update. ' +
          'Game cache shared too: 1,234 quests, 1 NPC, 0 objects.', true],
        ['Uploaded and accepted. New records appear on the site at the next morning update. ' +
          'Game cache shared too: 1,234 quests, 1 NPC, 0 objects. 1 combat log shared too.', true],
      ],
      records: [
        { operation: 'upload', result: saveReceipt({ review_state: 'accepted' }) },
        { operation: 'cache', result: cacheReceipt({ sha256: CACHE_SHA }) },
        { operation: 'combat-log', result: logReceipt(1) },
      ],
      stored: { [SAVE_KEY]: HASH, [SEQ_KEY]: '48', [CACHE_KEY]: CACHE_SHA, [LOGS_KEY]: line(LOG_A) },
      saveSent: true, cacheSent: true, logsSent: [LOG_A],
      button: ['Nothing new to upload', false],
    },
    {
      name: 'a save refused as not signed in: the name goes, neither cache nor logs go, nothing is remembered',
      new: { save: true, cache: true, logs: [LOG_A] },
      answers: { upload_saved_variables: new Error('This device is not signed in any more. Sign in again.') },
      said: [[UPLOADING, false], ['This device is not signed in any more. Sign in again. ' + NOTHING_LOST, false]],
      records: [{ operation: 'upload', error: 'This device is not signed in any more. Sign in again.' }],
      stored: { [SAVE_KEY]: null, [SEQ_KEY]: null, [CACHE_KEY]: null, [LOGS_KEY]: null },
      saveSent: true, nameAfter: null, contribution: 1,
      who: 'Not signed in', button: ['Sign in to upload', true],
    },
    {
      name: 'a save refused with the signed-out kind, whatever its words: the name goes',
      new: { save: true },
      answers: { upload_saved_variables: Object.assign(new Error('The key was turned away'), { kind: 'signed-out' }) },
      said: [[UPLOADING, false], ['The key was turned away ' + NOTHING_LOST, false]],
      records: [{ operation: 'upload', error: 'The key was turned away' }],
      stored: { [SAVE_KEY]: null, [SEQ_KEY]: null },
      saveSent: true, nameAfter: null, contribution: 1,
      who: 'Not signed in', button: ['Sign in to upload', true],
    },
    {
      name: 'a save refused with "not signed in" in its words but no kind: the name stays',
      new: { save: true },
      answers: { upload_saved_variables: new Error('You are not signed in on the service') },
      said: [[UPLOADING, false], ['You are not signed in on the service ' + NOTHING_LOST, false]],
      records: [{ operation: 'upload', error: 'You are not signed in on the service' }],
      stored: { [SAVE_KEY]: null, [SEQ_KEY]: null },
      saveSent: true, contribution: 0,
      who: 'Signed in as Ada', button: ['Upload 1,234 entries', true],
    },
    {
      name: 'a save refused with "Sign in before uploading": the name stays',
      new: { save: true },
      answers: { upload_saved_variables: new Error('Sign in before uploading') },
      said: [[UPLOADING, false], ['Sign in before uploading ' + NOTHING_LOST, false]],
      records: [{ operation: 'upload', error: 'Sign in before uploading' }],
      stored: { [SAVE_KEY]: null, [SEQ_KEY]: null },
      saveSent: true, contribution: 0,
      who: 'Signed in as Ada', button: ['Upload 1,234 entries', true],
    },
    {
      name: 'a long refusal is cut to 300 characters on the line and in the record',
      new: { save: true },
      answers: { upload_saved_variables: new Error(long) },
      said: [[UPLOADING, false], [long.slice(0, 300) + ' ' + NOTHING_LOST, false]],
      records: [{ operation: 'upload', error: long.slice(0, 300) }],
      stored: { [SAVE_KEY]: null },
      saveSent: true, contribution: 0,
    },
    {
      name: 'the cache fails (cut to 200, the name stays), then the logs go and the line is good news',
      new: { cache: true, logs: [LOG_A] },
      answers: {
        upload_game_cache: new Error('You are not signed in: ' + 'y'.repeat(300)),
        upload_combat_log: json(logReceipt(3)),
      },
      said: [
        [UPLOADING, false], ['', true],
        ['The game cache was not shared: ' + ('You are not signed in: ' + 'y'.repeat(300)).slice(0, 200), false],
        ['The game cache was not shared: ' + ('You are not signed in: ' + 'y'.repeat(300)).slice(0, 200) +
          ' 1 combat log shared too.', true],
      ],
      records: [
        { operation: 'cache', error: ('You are not signed in: ' + 'y'.repeat(300)).slice(0, 200) },
        { operation: 'combat-log', result: logReceipt(3) },
      ],
      stored: { [CACHE_KEY]: null, [LOGS_KEY]: line(LOG_A) },
      cacheSent: true, logsSent: [LOG_A],
    },
    {
      name: 'the second of three logs fails: the first stays remembered, the other two are offered again',
      new: { logs: [LOG_A, LOG_B, LOG_C] },
      answers: {
        upload_combat_log: (call) => (call === 2 ? new Error('The game is running; combat logs go when it closes') : json(logReceipt(1))),
      },
      said: [[UPLOADING, false], ['', true],
        ['1 combat log shared; the rest were not sent: The game is running; combat logs go when it closes', false]],
      records: [
        { operation: 'combat-log', result: logReceipt(1) },
        { operation: 'combat-log', error: 'The game is running; combat logs go when it closes' },
      ],
      stored: { [LOGS_KEY]: line(LOG_A) },
      logsSent: [LOG_A, LOG_B],
      offered: [LOG_B.name, LOG_C.name],
    },
    {
      name: 'the first log fails: none sent',
      new: { logs: [LOG_A, LOG_B] },
      answers: { upload_combat_log: new Error('The game is running; combat logs go when it closes') },
      said: [[UPLOADING, false], ['', true], ['The combat logs were not sent: The game is running; combat logs go when it closes', false]],
      records: [{ operation: 'combat-log', error: 'The game is running; combat logs go when it closes' }],
      stored: { [LOGS_KEY]: null },
      logsSent: [LOG_A],
      offered: [LOG_A.name, LOG_B.name],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ shell: false, handler: scripted(c.answers), storage: c.storage ?? {} }, async ({ page, calls }) => {
        const hash = await hashOf(page, SAVE);
        const held = { cache: c.new.cache ? { build: '1.15.7.61582', sha256: CACHE_SHA } : null, logs: c.new.logs ?? [] };
        if (!c.new.save) {
          await page.evaluate(([k, v]) => localStorage.setItem(k, v), [SAVE_KEY + '', hash]);
        }
        await attach(page, { save: true, held: { preview: { forYou: {}, toQuorvel: {} }, ...held } });
        if (c.dropMaxSeq) await page.evaluate(() => { delete window.__flows.state.report.max_seq; });
        await run(page, 'render');
        await run(page, 'upload');
        const got = await facts(page);

        assert.deepEqual(got.said, c.said);
        const [last, good] = c.said.at(-1);
        assert.deepEqual([got.status, got.title, got.good], [last, last, good]);
        assert.deepEqual(records(calls), c.records);
        const expectedStored = Object.fromEntries(Object.entries(c.stored).map(([k, v]) => [k, withHash(v, hash)]));
        if (!c.new.save) expectedStored[SAVE_KEY] = hash;
        for (const [key, value] of Object.entries(expectedStored)) {
          assert.equal(got.stored[key] ?? null, value, key);
        }
        // The plan goes strictly one part after another.
        const expectedCalls = [
          ...(c.saveSent ? [['upload_saved_variables', { text: SAVE }]] : []),
          ...(c.cacheSent || (c.new.cache && !c.saveSent) ? [['upload_game_cache', {}]] : []),
          ...(c.logsSent ?? []).map((file) => ['upload_combat_log', { name: file.name }]),
        ];
        assert.deepEqual(uploadCalls(calls), expectedCalls);

        // Busy from the first render to the last, on every path.
        const renders = got.ran.filter((r) => r.startsWith('render'));
        assert.equal(renders[1], 'render:busy');
        assert.equal(renders.at(-1), 'render:idle');
        assert.equal(got.busy, false);
        assert.equal(got.name, 'nameAfter' in c ? c.nameAfter : 'Ada');
        if (c.who) assert.equal(got.who, c.who);
        if (c.button) assert.deepEqual(got.button, c.button);
        if (c.offered) assert.deepEqual(got.newLogs, c.offered);

        const saved = c.records[0]?.operation === 'upload' && 'result' in c.records[0];
        assert.equal(got.ran.filter((r) => r === 'showContribution').length, c.contribution ?? (saved ? 1 : 0));
        if (saved) {
          // The save box now says nothing is new, the news are gone and the receipt is the report.
          assert.equal(got.summary, 'Nothing new since your last upload');
          assert.equal(got.newRows, 0);
          assert.equal(got.preview, null);
          assert.equal(got.report, json(c.records[0].result));
        }
      });
    });
  }

  test('the line is empty while the cache goes when no save goes', async () => {
    const held = gate();
    const handler = scripted({ upload_game_cache: () => held.promise });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await attach(page, { held: { cache: { sha256: CACHE_SHA } } });
      const upload = run(page, 'upload');
      await page.waitForFunction(() => window.__ran.includes('upload_game_cache'));
      let got = await facts(page);
      assert.deepEqual([got.status, got.good, got.busy, got.button], ['', true, true, ['Working…', false]]);
      assert.equal(await page.evaluate(() => document.getElementById('refresh').disabled), true);
      held.open(json(cacheReceipt({ sha256: CACHE_SHA })));
      await upload;
      got = await facts(page);
      assert.deepEqual([got.busy, got.button], [false, ['No save file yet', false]]);
    });
  });

  test('the plan is fixed at the start: a cache status emptied meanwhile still goes and is remembered', async () => {
    const held = gate();
    const handler = scripted({ upload_saved_variables: () => held.promise, upload_game_cache: json(cacheReceipt()) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page, { save: true, held: { cache: { sha256: CACHE_SHA } } });
      const upload = run(page, 'upload');
      await page.waitForFunction(() => window.__ran.includes('upload_saved_variables'));
      await page.evaluate(() => { window.__flows.state.cache = null; });
      held.open(json(saveReceipt()));
      await upload;
      assert.deepEqual(uploadCalls(calls).map(([c]) => c), ['upload_saved_variables', 'upload_game_cache']);
      assert.equal((await facts(page)).stored[CACHE_KEY], RECEIPT_SHA);
    });
  });
});

describe('an account change during an upload', () => {
  test('the bookkeeping goes under the account, digest and row mark the upload started with', async () => {
    const held = gate();
    const handler = scripted({ upload_saved_variables: () => held.promise });
    await withPage({ shell: false, handler }, async ({ page }) => {
      const hash = await hashOf(page, SAVE);
      await attach(page, { save: true, accounts: [ACCOUNT, OTHER] });
      const upload = run(page, 'upload');
      await page.waitForFunction(() => window.__ran.includes('upload_saved_variables'));
      // Whatever moves under it: the select, the held digest and report.
      await page.evaluate((other) => {
        const f = window.__flows;
        f.el.account.value = other;
        f.state.saveHash = 'f'.repeat(64);
        f.state.report = { ...f.state.report, max_seq: 99 };
      }, OTHER);
      held.open(json(saveReceipt()));
      await upload;
      const got = await facts(page);
      assert.deepEqual(got.stored, { [SAVE_KEY]: hash, [SEQ_KEY]: '48' });
    });
  });

  test('a folder used meanwhile reloads the accounts only once the upload has ended', async () => {
    const held = gate();
    const handler = scripted({
      whoami: '"Ada"',
      list_accounts: (call) => (call === 1 ? [ACCOUNT, OTHER] : [OTHER]),
      game_folder: '/games/wow/_forever_',
      game_folders: '[]',
      set_game_root: '/games/wow/_forever_',
      save_status: JSON.stringify({ game_running: false, modified: 1762030000000 }),
      read_saved_variables: SAVE,
      parse_saved_variables: JSON.stringify(REPORT),
      preview: 'null',
      game_cache_status: new Error('Cache is unavailable'),
      combat_logs_status: '[]',
      addon_status: JSON.stringify({ installed: '1.2', latest: '1.2', outdated: false }),
      update_check: JSON.stringify({ available: false, current: '0.16.0', version: null }),
      upload_saved_variables: () => held.promise,
    });
    await withPage({ shell: false, handler, modules: { '/rank.mjs': RANK_STAND_IN } }, async ({ page, calls }) => {
      const hash = await hashOf(page, SAVE);
      await startUploader(page, { watchMs: 0 });
      assert.equal(await page.textContent('#primary'), 'Upload 1,234 entries');
      await page.click('#primary');
      await until(() => callsOf(calls, 'upload_saved_variables').length === 1, 'the save upload');
      await page.click('#tab-settings');
      await page.fill('#folder-input', '/games/wow/_forever_');
      await page.click('#folder-save');
      await until(() => callsOf(calls, 'list_accounts').length === 2, 'the second account listing');
      await settle(page);
      const accounts = () => page.evaluate(() => [...document.getElementById('account').options].map((o) => o.value));
      assert.deepEqual(await accounts(), [ACCOUNT, OTHER]);
      assert.equal(await page.inputValue('#account'), ACCOUNT);
      held.open(json(saveReceipt({ review_state: 'accepted' })));
      await page.waitForFunction(() => document.getElementById('settings-status').textContent === 'Game folder saved.');
      assert.deepEqual(await accounts(), [OTHER]);
      const stored = await page.evaluate(() => Object.fromEntries(
        Object.keys(localStorage).filter((k) => k.startsWith('quorvel.sent.')).map((k) => [k, localStorage.getItem(k)])));
      assert.deepEqual(stored, { [SAVE_KEY]: hash, [SEQ_KEY]: '48' });
      // The new account's save is checked once the list is in place.
      assert.deepEqual(callsOf(calls, 'read_saved_variables').map((c) => c.args.account), [ACCOUNT, OTHER]);
    });
  });
});

describe('the automatic upload', () => {
  // Everything holds: ticked, signed in, a new save, the game closed, nothing running.
  const conditions = [
    ['the toggle is unticked', { auto: false }],
    ['no one is signed in', { name: null }],
    ['nothing is new', { nothingNew: true }],
    ['the game ran at the last pass', { held: { running: true } }],
    ['a save check or upload runs', { held: { busy: true } }],
    ['a sign-in runs', { held: { pairing: true } }],
  ];
  for (const [what, change] of conditions) {
    test(`does nothing when ${what}`, async () => {
      const handler = scripted({ upload_saved_variables: json(saveReceipt()) });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        if (change.nothingNew) await page.evaluate(async ([k, text]) => localStorage.setItem(k, await (await import('/uploader.mjs')).sha256(text)), [SAVE_KEY, SAVE]);
        await attach(page, { auto: change.auto ?? true, name: 'name' in change ? change.name : 'Ada', save: true, held: change.held ?? {} });
        await run(page, 'maybeAutoUpload');
        const got = await facts(page);
        assert.deepEqual(got.said, []);
        assert.deepEqual(calls, []);
        assert.equal(got.ran.length, 0);
      });
    });
  }

  const news = [
    ['a new save', { save: true }, 'upload_saved_variables'],
    ['a new cache alone', { held: { cache: { sha256: CACHE_SHA } } }, 'upload_game_cache'],
    ['a new log alone', { held: { logs: [LOG_A] } }, 'upload_combat_log'],
  ];
  for (const [what, setup, command] of news) {
    test(`with all six holding, ${what} goes up at once`, async () => {
      const handler = scripted({
        upload_saved_variables: json(saveReceipt()), upload_game_cache: json(cacheReceipt()), upload_combat_log: json(logReceipt(1)),
      });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await attach(page, { auto: true, ...setup });
        await run(page, 'maybeAutoUpload');
        const got = await facts(page);
        assert.deepEqual(got.said.slice(0, 2), [[AUTO, false], [UPLOADING, false]]);
        assert.deepEqual(uploadCalls(calls).map(([c]) => c), [command]);
        assert.equal(got.busy, false);
      });
    });
  }
});

describe('the watcher', () => {
  const STATUS = (modified, running = false) => JSON.stringify({ game_running: running, modified });
  // A save check's answers, and uploads that go.
  const checkAnswers = (status) => ({
    save_status: status,
    read_saved_variables: SAVE,
    parse_saved_variables: JSON.stringify(REPORT),
    preview: 'null',
    game_cache_status: new Error('Cache is unavailable'),
    combat_logs_status: JSON.stringify([LOG_A]),
    upload_saved_variables: json(saveReceipt()),
    upload_combat_log: json(logReceipt(1)),
  });
  const IN_REVIEW = 'Uploaded. A person checks this file first; it counts once accepted.';
  const RUNNING = 'WoW Forever is running. The game saves your data when you log out or type /reload.';
  const CLOSED = 'WoW Forever is closed.';

  // A pass that sees a new save time: the save check, then the automatic upload of the save and a log.
  const SAVE_CHECK_THEN_UPLOAD = {
    ran: ['save_status', 'checkSave', 'render:busy', 'save_status', 'read_saved_variables', 'parse_saved_variables',
      'save_report', 'preview', 'game_cache_status', 'combat_logs_status', 'render:idle', 'render:busy',
      'upload_saved_variables', 'save_report', 'showContribution', 'upload_combat_log', 'save_report', 'render:idle'],
    said: [['New play data found.', true], ['', false], [AUTO, false], [UPLOADING, false], [IN_REVIEW, true],
      [IN_REVIEW + ' 1 combat log shared too.', true]],
  };

  const passes = [
    {
      name: 'the save time changed: "New play data found.", a save check, then the automatic upload',
      held: { modified: 1000 }, status: STATUS(2000),
      ...SAVE_CHECK_THEN_UPLOAD,
      game: CLOSED, running: false,
    },
    {
      name: 'the game stopped: the logs are listed again, render, then the automatic upload',
      held: { modified: 2000, running: true, text: SAVE, report: REPORT }, storeSave: true, status: STATUS(2000),
      ran: ['save_status', 'checkLogs', 'combat_logs_status', 'render:idle', 'render:busy', 'upload_combat_log',
        'save_report', 'render:idle'],
      said: [[AUTO, false], [UPLOADING, false], ['', true], ['1 combat log shared too.', true]],
      game: CLOSED, running: false,
    },
    {
      name: 'the save changed and the game stopped on one pass: only the save check branch',
      held: { modified: 1000, running: true }, status: STATUS(2000),
      ...SAVE_CHECK_THEN_UPLOAD,
      game: CLOSED, running: false,
    },
    {
      name: 'the game runs: the line says so, a changed save is checked but not uploaded',
      held: { modified: 1000 }, status: STATUS(2000, true),
      ran: ['save_status', 'checkSave', 'render:busy', 'save_status', 'read_saved_variables', 'parse_saved_variables',
        'save_report', 'preview', 'game_cache_status', 'combat_logs_status', 'render:idle'],
      said: [['New play data found.', true], ['', false]],
      game: RUNNING, running: true,
    },
    {
      name: 'no save file (modified null): no save check',
      held: { modified: 1000 }, status: STATUS(null),
      ran: ['save_status'], said: [], game: CLOSED, running: false,
    },
    {
      name: 'the same time as the save check saw, the game closed before too: nothing more',
      held: { modified: 2000 }, status: STATUS(2000),
      ran: ['save_status'], said: [], game: CLOSED, running: false,
    },
    {
      name: 'the status call fails: nothing is written and the later steps are skipped',
      held: { modified: 1000, running: true, addon: { installed: '1.2', outdated: true }, update: { ready: true, busy: false, version: '0.17.0' } },
      status: new Error('Account directory is unavailable'),
      ran: ['save_status'], said: [], game: 'as loaded', running: true,
    },
    {
      name: 'a status that is not JSON counts as a failure',
      held: { modified: 1000, addon: { installed: '1.2', outdated: true } },
      status: 'not json', ran: ['save_status'], said: [], game: 'as loaded', running: false,
    },
    {
      name: 'an outdated addon is installed while the game is closed, and a ready update goes ahead',
      held: { modified: 2000, addon: { installed: '1.2', latest: '1.3', outdated: true }, update: { ready: true, busy: false, version: '0.17.0' } },
      status: STATUS(2000),
      ran: ['save_status', 'installAddon:true', 'applyUpdate:false'], said: [], game: CLOSED, running: false,
    },
    {
      name: 'after a branch of step 5 the addon and update steps still run',
      held: { modified: 2000, running: true, text: SAVE, report: REPORT, addon: { installed: '1.2', outdated: true },
        update: { ready: true, busy: false, version: '0.17.0' } },
      storeSave: true, boxes: { 'share-logs': false }, status: STATUS(2000),
      ran: ['save_status', 'checkLogs', 'render:idle', 'installAddon:true', 'applyUpdate:false'],
      said: [], game: CLOSED, running: false,
    },
    {
      name: 'no addon install while the game runs, or without an installed addon; the update still goes ahead',
      held: { modified: 2000, addon: { installed: '1.2', outdated: true }, update: { ready: true, busy: false, version: '0.17.0' } },
      status: STATUS(2000, true),
      ran: ['save_status', 'applyUpdate:false'], said: [], game: RUNNING, running: true,
    },
    {
      name: 'no addon install for an addon that is not installed',
      held: { modified: 2000, addon: { installed: null, latest: '1.3', outdated: true } },
      status: STATUS(2000), ran: ['save_status'], said: [], game: CLOSED, running: false,
    },
  ];

  for (const c of passes) {
    test(c.name, async () => {
      await withPage({ shell: false, handler: scripted(checkAnswers(c.status)) }, async ({ page, calls }) => {
        if (c.storeSave) await page.evaluate(async ([k, text]) => localStorage.setItem(k, await (await import('/uploader.mjs')).sha256(text)), [SAVE_KEY, SAVE]);
        await page.evaluate(() => { document.getElementById('game').textContent = 'as loaded'; });
        await attach(page, { auto: true, boxes: c.boxes ?? {}, held: c.held });
        await run(page, 'watch');
        const got = await facts(page);
        assert.deepEqual(got.ran, c.ran);
        assert.deepEqual(got.said, c.said);
        assert.equal(got.game, c.game);
        assert.equal(got.running, c.running);
        assert.equal(got.busy, false);
        assert.deepEqual(callsOf(calls, 'save_status')[0].args, { account: ACCOUNT });
      });
    });
  }

  test('without an account, or while busy, a pass asks nothing', async () => {
    for (const setup of [{ accounts: [] }, { held: { busy: true } }]) {
      await withPage({ shell: false, handler: scripted(checkAnswers(STATUS(2000))) }, async ({ page, calls }) => {
        await attach(page, { auto: true, ...setup });
        await run(page, 'watch');
        assert.deepEqual(calls, []);
        assert.deepEqual((await facts(page)).said, []);
      });
    }
  });

  test('a time the status call gave null starts a save check once the file has a time', async () => {
    let modified = null;
    const answers = checkAnswers(() => STATUS(modified));
    await withPage({ shell: false, handler: scripted(answers) }, async ({ page }) => {
      await attach(page, { held: { modified: null } });
      await run(page, 'watch');
      assert.equal((await facts(page)).ran.includes('checkSave'), false);
      modified = 3000;
      await run(page, 'watch');
      const got = await facts(page);
      assert.equal(got.ran.filter((r) => r === 'checkSave').length, 1);
      assert.equal(await page.evaluate(() => window.__flows.state.modified), 3000);
      // The save check recorded the time: the next pass sees no change.
      await run(page, 'watch');
      assert.equal((await facts(page)).ran.filter((r) => r === 'checkSave').length, 1);
    });
  });

  test('two passes that see the same change run one save check; the second stands aside', async () => {
    const gates = [gate(), gate(), gate()];
    const answers = checkAnswers((call) => (call <= 3 ? gates[call - 1].promise : STATUS(2000)));
    await withPage({ shell: false, handler: scripted(answers) }, async ({ page, calls }) => {
      await attach(page, { auto: true, held: { modified: 1000, addon: { installed: '1.2', outdated: true } } });
      await page.evaluate(() => {
        window.__passes = [window.__flows.watch(), window.__flows.watch()];
      });
      await until(() => callsOf(calls, 'save_status').length === 2, 'both status calls');
      // The first pass's save check waits for its own status call while the second pass's answer
      // arrives: both saw the change.
      gates[0].open(STATUS(2000));
      await until(() => callsOf(calls, 'save_status').length === 3, 'the save check');
      gates[1].open(STATUS(2000));
      await page.waitForFunction(() => window.__ran.filter((r) => r === 'checkSave').length === 2);
      await settle(page);
      assert.equal(callsOf(calls, 'save_status').length, 3, 'the second check stood aside');
      gates[2].open(STATUS(2000));
      await page.evaluate(() => Promise.all(window.__passes));
      const got = await facts(page);
      assert.equal(got.ran.filter((r) => r === 'checkSave').length, 2, 'both passes asked');
      assert.equal(callsOf(calls, 'read_saved_variables').length, 1, 'one save check ran');
      assert.equal(callsOf(calls, 'upload_saved_variables').length, 1, 'one automatic upload');
      // The pass that found the page busy installed nothing; the one that ended last did.
      assert.equal(got.ran.filter((r) => r === 'installAddon:true').length, 1);
      assert.equal(got.busy, false);
    });
  });
});

describe('Upload screen controls', () => {
  test('"Check again" runs the save check; an account change runs it, then the contribution view', async () => {
    const answers = {
      save_status: JSON.stringify({ game_running: false, modified: 1 }),
      read_saved_variables: SAVE, parse_saved_variables: JSON.stringify(REPORT), preview: 'null',
      game_cache_status: new Error('x'), combat_logs_status: '[]',
    };
    await withPage({ shell: false, handler: scripted(answers) }, async ({ page, calls }) => {
      await attach(page, { accounts: [ACCOUNT, OTHER] });
      await run(page, 'render');
      await page.click('#refresh');
      await until(async () => (await facts(page)).ran.at(-1) === 'render:idle' && callsOf(calls, 'read_saved_variables').length === 1, 'the check');
      await page.selectOption('#account', OTHER);
      await page.waitForFunction(() => window.__ran.at(-1) === 'showContribution');
      const got = await facts(page);
      const steps = got.ran.filter((r) => r === 'checkSave' || r === 'showContribution' || r === 'read_saved_variables');
      assert.deepEqual(steps, ['checkSave', 'read_saved_variables', 'checkSave', 'read_saved_variables', 'showContribution']);
      assert.deepEqual(callsOf(calls, 'read_saved_variables').map((c) => c.args.account), [ACCOUNT, OTHER]);
    });
  });
});
