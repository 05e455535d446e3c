// The state every page flow shares, run in Chromium against the real page: the storage read rules,
// the stored row number, the rules of what is new, number formatting, the save digest, the status
// line writers and the records sent to the report log.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';
import { pageTests, startUploader } from './lib/harness.mjs';

const withPage = pageTests();

const BOXES = ['auto', 'share-cache', 'share-logs', 'update-check', 'update-install', 'update-restart'];
const ticks = (page) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).checked), BOXES);
const DEFAULT_TICKS = [false, true, true, true, true, false];

describe('storage read rules', () => {
  const cases = [
    ['nothing stored', {}, DEFAULT_TICKS],
    [
      'every key "on"',
      {
        'quorvel.autoUpload': 'on', 'quorvel.shareCache': 'on', 'quorvel.shareLogs': 'on',
        'quorvel.update.check': 'on', 'quorvel.update.install': 'on', 'quorvel.update.restart': 'on',
      },
      [true, true, true, true, true, true],
    ],
    [
      'every key "off"',
      {
        'quorvel.autoUpload': 'off', 'quorvel.shareCache': 'off', 'quorvel.shareLogs': 'off',
        'quorvel.update.check': 'off', 'quorvel.update.install': 'off', 'quorvel.update.restart': 'off',
      },
      [false, false, false, false, false, false],
    ],
    [
      'odd values: only an exact "on" ticks, only an exact "off" unticks a share box',
      {
        'quorvel.autoUpload': 'ON', 'quorvel.shareCache': 'no', 'quorvel.shareLogs': 'Off',
        'quorvel.update.check': 'no', 'quorvel.update.install': 'yes', 'quorvel.update.restart': ' on',
      },
      [false, true, true, false, false, false],
    ],
    [
      'empty texts',
      {
        'quorvel.autoUpload': '', 'quorvel.shareCache': '', 'quorvel.shareLogs': '',
        'quorvel.update.check': '', 'quorvel.update.install': '', 'quorvel.update.restart': '',
      },
      [false, true, true, false, false, false],
    ],
  ];
  for (const [name, storage, expected] of cases) {
    test(name, async () => {
      await withPage({ storage }, async ({ page }) => {
        assert.deepEqual(await ticks(page), expected);
      });
    });
  }

  test('a store that throws on reading shows the defaults', async () => {
    const setup = () => {
      Storage.prototype.getItem = () => {
        throw new DOMException('denied', 'SecurityError');
      };
    };
    await withPage({ setup, storage: { 'quorvel.autoUpload': 'on', 'quorvel.shareCache': 'off' } }, async ({ page }) => {
      assert.deepEqual(await ticks(page), DEFAULT_TICKS);
    });
  });

  test('a web view without local storage shows the defaults', async () => {
    const setup = () => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
    };
    await withPage({ setup }, async ({ page }) => {
      assert.deepEqual(await ticks(page), DEFAULT_TICKS);
    });
  });

  test('the storage option: none at all, or one that throws, reads as absent and drops writes', async () => {
    for (const storage of [null, 'throwing']) {
      await withPage({ shell: false, storage: { 'quorvel.autoUpload': 'on', 'quorvel.shareLogs': 'off' } }, async ({ page }) => {
        const members = await startUploader(page, { storage, watchMs: 0, pollMs: 10 });
        assert.deepEqual(members.sort(), ['checkUpdates', 'watch']);
        assert.deepEqual(await ticks(page), DEFAULT_TICKS, String(storage));
      });
    }
    await withPage({ shell: false }, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        const broken = {
          getItem() { throw new Error('broken'); },
          setItem() { throw new Error('broken'); },
        };
        const results = [];
        for (const store of [m.makeStore(null), m.makeStore(broken)]) {
          store.remember('quorvel.sent.cache', 'abc');
          results.push(store.recall('quorvel.sent.cache'));
        }
        const real = m.makeStore(localStorage);
        real.remember('quorvel.sent.seq.A', 7);
        results.push(real.recall('quorvel.sent.seq.A'), real.recall('quorvel.sent.seq.B'));
        return results;
      });
      assert.deepEqual(got, [null, null, '7', null]);
    });
  });

  test('the stored row number counts only when it converts to an integer', async () => {
    const cases = [
      [undefined, null],
      ['12', 12],
      [' 12 ', 12],
      ['', 0],
      ['0', 0],
      ['12.5', null],
      ['abc', null],
      ['12abc', null],
    ];
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async (cases) => {
        const m = await import('/uploader.mjs');
        const { recall } = m.makeStore(localStorage);
        return cases.map(([text]) => {
          if (text === null) localStorage.removeItem('quorvel.sent.seq.ACCOUNT');
          else localStorage.setItem('quorvel.sent.seq.ACCOUNT', text);
          return m.storedSeq(recall, 'ACCOUNT') ?? null;
        });
      }, cases.map(([text]) => [text ?? null]));
      assert.deepEqual(got, cases.map(([, seq]) => seq));
    });
  });
});

// Runs each case against a fresh state object on the real page: the account select holds "Main#1",
// the share boxes follow the case, storage is cleared and filled from the case.
function whatIsNewCases(page, cases) {
  return page.evaluate(async (cases) => {
    const m = await import('/uploader.mjs');
    const el = m.elementMap(document);
    el.account.replaceChildren(new Option('Main#1', 'Main#1'), new Option('Alt#2', 'Alt#2'));
    return cases.map(({ state, stored = {}, account = 'Main#1', shareCache = true, shareLogs = true, rule }) => {
      el.account.value = account;
      localStorage.clear();
      for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
      el['share-cache'].checked = shareCache;
      el['share-logs'].checked = shareLogs;
      const held = Object.assign(m.newState(), state);
      const rules = m.whatIsNew(held, el, m.makeStore(localStorage).recall);
      const value = rules[rule]();
      return value instanceof Set ? [...value] : value;
    });
  }, cases);
}

const HASH_A = 'a'.repeat(64);
const HASH_B = 'b'.repeat(64);

describe('what is new', () => {
  test('known: the held report has an integer new_rows', async () => {
    const cases = [
      [{ report: null }, false],
      [{ report: { rows: 3, new_rows: null } }, false],
      [{ report: { rows: 3 } }, false],
      [{ report: { new_rows: '2' } }, false],
      [{ report: { new_rows: 0 } }, true],
      [{ report: { new_rows: 7 } }, true],
    ];
    await withPage({}, async ({ page }) => {
      const got = await whatIsNewCases(page, cases.map(([state]) => ({ state, rule: 'known' })));
      assert.deepEqual(got, cases.map(([, want]) => want));
    });
  });

  test('newSave: only the digest against the stored one of the selected account counts', async () => {
    const report = (newRows) => ({ rows: 10, new_rows: newRows, max_seq: 10 });
    const cases = [
      ['no save text', { text: null, saveHash: HASH_A, report: report(5) }, {}, false],
      ['no digest yet', { text: 'x', saveHash: null, report: report(5) }, {}, false],
      ['nothing stored for the account', { text: 'x', saveHash: HASH_A, report: report(0) }, {}, true],
      ['same digest, new rows say otherwise', { text: 'x', saveHash: HASH_A, report: report(5) }, { 'quorvel.sent.save.Main#1': HASH_A }, false],
      ['other digest, no new rows', { text: 'x', saveHash: HASH_A, report: report(0) }, { 'quorvel.sent.save.Main#1': HASH_B }, true],
      ['digest stored for another account only', { text: 'x', saveHash: HASH_A, report: report(0) }, { 'quorvel.sent.save.Alt#2': HASH_A }, true],
      ['an empty save text is still a text', { text: '', saveHash: HASH_A }, {}, true],
      ['no account selected: a text still held is no save to send', { text: 'x', saveHash: HASH_A, report: report(5) }, {}, false, ''],
    ];
    await withPage({}, async ({ page }) => {
      const got = await whatIsNewCases(page, cases.map(([, state, stored, , account]) => ({ state, stored, account, rule: 'newSave' })));
      assert.deepEqual(Object.fromEntries(cases.map(([name], i) => [name, got[i]])),
        Object.fromEntries(cases.map(([name, , , want]) => [name, want])));
    });
  });

  test('newCache: sharing ticked and a fingerprint other than the one last shared', async () => {
    const cases = [
      ['no cache status', { cache: null }, {}, true, false],
      ['sharing unticked', { cache: { sha256: HASH_A } }, {}, false, false],
      ['empty fingerprint', { cache: { sha256: '' } }, {}, true, false],
      ['no fingerprint member', { cache: { build: 1 } }, {}, true, false],
      ['nothing shared yet', { cache: { sha256: HASH_A } }, {}, true, true],
      ['same as shared', { cache: { sha256: HASH_A } }, { 'quorvel.sent.cache': HASH_A }, true, false],
      ['changed since shared', { cache: { sha256: HASH_B } }, { 'quorvel.sent.cache': HASH_A }, true, true],
    ];
    await withPage({}, async ({ page }) => {
      const got = await whatIsNewCases(page, cases.map(([, state, stored, shareCache]) => ({ state, stored, shareCache, rule: 'newCache' })));
      assert.deepEqual(Object.fromEntries(cases.map(([name], i) => [name, got[i]])),
        Object.fromEntries(cases.map(([name, , , , want]) => [name, want])));
    });
  });

  test('sentLogs and newLogs: a log is new unless its name and size were sent', async () => {
    const logs = [
      { name: 'WoWCombatLog-110124_201500.txt', size: 1000 },
      { name: 'WoWCombatLog-110224_201500.txt', size: 2048 },
      { name: 'WoWCombatLog-110324_201500.txt', size: 4096 },
    ];
    const sent = 'WoWCombatLog-110124_201500.txt:1000\n\nWoWCombatLog-110224_201500.txt:999';
    const cases = [
      ['sentLogs, nothing stored', { state: { logs }, rule: 'sentLogs' }, []],
      ['sentLogs, stored lines without the empty one', { state: { logs }, stored: { 'quorvel.sent.logs': sent }, rule: 'sentLogs' },
        ['WoWCombatLog-110124_201500.txt:1000', 'WoWCombatLog-110224_201500.txt:999']],
      ['newLogs, nothing sent: all, in order', { state: { logs }, rule: 'newLogs' }, logs],
      ['newLogs, one sent, one sent at another size', { state: { logs }, stored: { 'quorvel.sent.logs': sent }, rule: 'newLogs' },
        [logs[1], logs[2]]],
      ['newLogs, sharing unticked', { state: { logs }, shareLogs: false, rule: 'newLogs' }, []],
      ['newLogs, no logs held', { state: {}, rule: 'newLogs' }, []],
    ];
    await withPage({}, async ({ page }) => {
      const got = await whatIsNewCases(page, cases.map(([, c]) => c));
      assert.deepEqual(Object.fromEntries(cases.map(([name], i) => [name, got[i]])),
        Object.fromEntries(cases.map(([name, , want]) => [name, want])));
    });
  });

  test('the state object starts as the flows expect', async () => {
    await withPage({}, async ({ page }) => {
      const state = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        const s = m.newState();
        return { ...s, hasModified: 'modified' in s };
      });
      assert.deepEqual(state, {
        name: null, signInKnown: false, pairing: false, busy: false, text: null, report: null, preview: null, missing: false,
        running: false, saveHash: null, cache: null, logs: [], addon: null, addonBusy: false,
        update: { version: null, ready: false, busy: false }, hasModified: false,
      });
    });
  });
});

describe('numbers', () => {
  test('plural, n and count in US English digit grouping', async () => {
    const cases = [
      ['plural', [1, 'entry', 'entries'], '1 entry'],
      ['plural', [1234, 'entry', 'entries'], '1,234 entries'],
      ['plural', [0, 'entry', 'entries'], '0 entries'],
      ['plural', ['1', 'entry', 'entries'], '1 entries'],
      ['plural', [1234567, 'NPC', 'NPCs'], '1,234,567 NPCs'],
      ['n', [1234567], '1,234,567'],
      ['n', [null], '0'],
      ['n', [undefined], '0'],
      ['n', ['42'], '42'],
      ['n', [42.5], '42.5'],
      ['n', [1.23456], '1.235'],
      ['n', [-1234], '-1,234'],
      ['count', [null, 'point', 'points'], '0 points'],
      ['count', [undefined, 'point', 'points'], '0 points'],
      ['count', ['1', 'point', 'points'], '1 point'],
      ['count', [1, 'point', 'points'], '1 point'],
      ['count', [2, 'point', 'points'], '2 points'],
      ['count', [1250, 'point', 'points'], '1,250 points'],
    ];
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async (cases) => {
        const m = await import('/uploader.mjs');
        return cases.map(([fn, args]) => m[fn](...args));
      }, cases);
      assert.deepEqual(got, cases.map(([, , want]) => want));
    });
  });
});

describe('save digest', () => {
  test('SHA-256 of the UTF-8 text in 64 lowercase hex digits, as an independent digest gives it', async () => {
    const texts = ['', 'abc', 'QuorvelDB = {\n  ["v"] = 4,\n}\n', 'Zoë — 日本語 🐉', 'x'.repeat(100000)];
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async (texts) => {
        const m = await import('/uploader.mjs');
        return Promise.all(texts.map((t) => m.sha256(t)));
      }, texts);
      assert.deepEqual(got, texts.map((t) => createHash('sha256').update(t, 'utf8').digest('hex')));
      assert.equal(got[0], 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    });
  });

  test('without the web view digest the promise rejects, with no word that reads as a missing save', async () => {
    await withPage({}, async ({ page }) => {
      const message = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        Object.defineProperty(globalThis.crypto, 'subtle', { value: undefined });
        return m.sha256('abc').then(() => 'resolved', (e) => e.message);
      });
      assert.notEqual(message, 'resolved');
      assert.doesNotMatch(message, /unavailable|log out/i);
    });
  });
});

describe('status lines', () => {
  test('each writer writes its own line, its title, and say its class', async () => {
    await withPage({}, async ({ page }) => {
      const run = (calls) => page.evaluate(async (calls) => {
        const m = await import('/uploader.mjs');
        const w = m.statusWriters(m.elementMap(document));
        for (const [fn, ...args] of calls) w[fn](...args);
        const line = (id) => {
          const n = document.getElementById(id);
          return { text: n.textContent, title: n.title, cls: n.className, hidden: n.hidden };
        };
        return Object.fromEntries(['status', 'account-status', 'settings-status', 'update-state', 'update-action', 'feedback-status']
          .map((id) => [id, line(id)]));
      }, calls);

      let got = await run([['say', 'Signed in. This PC can now upload to your account.', true]]);
      assert.deepEqual(got.status, { text: 'Signed in. This PC can now upload to your account.', title: 'Signed in. This PC can now upload to your account.', cls: 'status good', hidden: false });
      got = await run([['say', 'Encrypting and uploading…']]);
      assert.deepEqual(got.status, { text: 'Encrypting and uploading…', title: 'Encrypting and uploading…', cls: 'status', hidden: false });
      got = await run([['say', '', true]]);
      assert.deepEqual(got.status, { text: '', title: '', cls: 'status good', hidden: false });

      got = await run([['accountSay', 'Sign in first to send feedback.'], ['settingsSay', 'Game folder saved.'], ['feedbackSay', 'Write a message first.']]);
      assert.deepEqual(got['account-status'], { text: 'Sign in first to send feedback.', title: 'Sign in first to send feedback.', cls: 'status', hidden: false });
      assert.deepEqual(got['settings-status'], { text: 'Game folder saved.', title: 'Game folder saved.', cls: 'status', hidden: false });
      assert.deepEqual(got['feedback-status'], { text: 'Write a message first.', title: '', cls: 'status', hidden: false });
      assert.equal(got.status.text, '', 'the other lines stay as they were');

      got = await run([['updateSay', 'Version 0.17.0 is ready.', 'Restart to update']]);
      assert.deepEqual(got['update-state'], { text: 'Version 0.17.0 is ready.', title: 'Version 0.17.0 is ready.', cls: '', hidden: false });
      assert.deepEqual(got['update-action'], { text: 'Restart to update', title: 'Restart to update', cls: 'link-button', hidden: false });
      got = await run([['updateSay', 'Version 0.16.0 is up to date.']]);
      assert.equal(got['update-state'].text, 'Version 0.16.0 is up to date.');
      assert.equal(got['update-action'].hidden, true);
      got = await run([['updateSay', 'Downloading version 0.17.0…', null]]);
      assert.equal(got['update-action'].hidden, true);
    });
  });

  test('text from outside is written as text, never as markup', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        const w = m.statusWriters(m.elementMap(document));
        w.say('<img src=x onerror="window.__owned = 1"><b>bold</b>');
        await new Promise((resolve) => setTimeout(resolve, 50));
        const status = document.getElementById('status');
        return { children: status.children.length, text: status.textContent, owned: window.__owned ?? 0 };
      });
      assert.deepEqual(got, { children: 0, text: '<img src=x onerror="window.__owned = 1"><b>bold</b>', owned: 0 });
    });
  });
});

describe('report records', () => {
  test('records reach save_report as compact JSON, in order, with the error cut to 512', async () => {
    const reports = [];
    const handler = (command, args) => {
      assert.equal(command, 'save_report');
      reports.push(args.report);
      return '/home/player/.local/share/quorvel/reports.jsonl';
    };
    // Without the shell's interface the page starts nothing of its own, so only the records call.
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      const long = 'é'.repeat(300) + 'x'.repeat(300);
      await page.evaluate(async (long) => {
        const m = await import('/uploader.mjs');
        const log = m.reportLogger(window.__testInvoke);
        await log('preview', { rows: 3, new_rows: 1, combat_log_since: null });
        await log('news', null, 'Quorvel could not be reached');
        await log('load', undefined, long);
        await log('upload', { created: true }, '');
        await log('feedback', null);
        await log('addon');
      }, long);
      assert.deepEqual(calls.map((c) => Object.keys(c.args)), Array(6).fill(['report']));
      assert.deepEqual(reports, [
        '{"operation":"preview","result":{"rows":3,"new_rows":1,"combat_log_since":null}}',
        '{"operation":"news","error":"Quorvel could not be reached"}',
        JSON.stringify({ operation: 'load', error: long.slice(0, 512) }),
        '{"operation":"upload","result":{"created":true}}',
        '{"operation":"feedback","result":{}}',
        '{"operation":"addon","result":{}}',
      ]);
      assert.equal(JSON.parse(reports[2]).error.length, 512);
    });
  });

  test('a refused or failing save_report changes nothing and the record promise still resolves', async () => {
    const handler = () => {
      throw new Error('Report record operation is not allowed: news');
    };
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      const got = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        const before = document.body.innerHTML;
        const log = m.reportLogger(window.__testInvoke);
        const result = await log('news', { forYou: {} });
        const thrower = m.reportLogger(() => { throw new Error('no bridge'); });
        const second = await thrower('load', null, 'x');
        return { result: result ?? null, second: second ?? null, same: before === document.body.innerHTML };
      });
      assert.deepEqual(got, { result: null, second: null, same: true });
      assert.equal(calls.length, 1);
    });
  });
});

describe('createUploader', () => {
  test('hands back watch, whose pass without an account asks nothing, and checkUpdates, which checks', async () => {
    await withPage({ shell: false }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      const got = await page.evaluate(async () => {
        const u = window.__uploader;
        const outcome = (p) => p.then(() => 'resolved', (e) => e.message);
        return [await outcome(u.watch()), await outcome(u.checkUpdates(true)),
          document.getElementById('update-state').textContent];
      });
      assert.deepEqual(got, ['resolved', 'resolved', 'update_check is not scripted in this test']);
      // The start sequence with nothing answered (the account listing's failure asks for the game
      // folder to show it), its update check at the end, then the one asked for.
      assert.deepEqual(calls.map((c) => c.command),
        ['whoami', 'list_accounts', 'game_folder', 'game_folders', 'update_check', 'update_check']);
    });
  });

  test('absent or null options mean every default', async () => {
    await withPage({ shell: false, storage: { 'quorvel.update.restart': 'on' } }, async ({ page }) => {
      const members = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        const a = await m.createUploader(window.__testInvoke, document);
        const b = await m.createUploader(window.__testInvoke, document, null);
        return [Object.keys(a).sort(), Object.keys(b).sort(), document.getElementById('update-restart').checked];
      });
      assert.deepEqual(members, [['checkUpdates', 'watch'], ['checkUpdates', 'watch'], true]);
    });
  });

  test('a page without one of its elements is refused at start', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      const message = await page.evaluate(async () => {
        document.getElementById('copy-report').remove();
        const m = await import('/uploader.mjs');
        return m.createUploader(window.__testInvoke, document, {}).then(() => 'resolved', (e) => e.message);
      });
      assert.equal(message, 'The page has no element #copy-report');
    });
  });
});

describe('page flows', () => {
  const MODULES = ['save-check', 'uploads', 'sign-in', 'rank', 'game-folder', 'app-updates', 'feedback'];

  test('each flow module attaches once, in order, to the one page, and calls exactly what its row names', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      const got = await page.evaluate(async (modules) => {
        const m = await import('/uploader.mjs');
        const loaded = await Promise.all(modules.map((name) => import(`/${name}.mjs`)));
        const seen = [];
        const held = [];
        const flows = m.FLOWS.map((flow) => ({
          name: flow.name,
          calls: flow.calls,
          attach(target, calls) {
            const before = Object.keys(target).sort().join();
            const offered = flow.attach(target, calls) ?? {};
            seen.push([flow.name, target === shared, before, Object.keys(offered), Object.keys(calls).length]);
            held.push([flow.name, calls, offered]);
            return offered;
          },
        }));
        // The page's own elements, so that flows can attach their handlers to them.
        const el = new Proxy({}, { get: (_, id) => document.getElementById(String(id)) ?? document.createElement('div') });
        const shared = { invoke: () => {}, el };
        const offered = m.attachFlows(shared, flows);
        const offeredBy = (fn) => held.find(([, , given]) => Object.values(given).includes(fn))?.[0] ?? null;
        return {
          wired: m.FLOWS.map((flow) => loaded.findIndex((module) => module.attach === flow.attach)),
          seen,
          after: Object.keys(shared).sort().join(),
          offered: Object.keys(offered),
          // Each flow's calls once attached: [name, offering flow, the same function as offered].
          calls: held.map(([name, calls]) => [name, Object.entries(calls).map(([call, fn]) => [call, offeredBy(fn), fn === offered[call]])]),
        };
      }, MODULES);
      assert.deepEqual(got.wired, MODULES.map((_, i) => i), 'FLOWS holds each module once, in order');
      assert.equal(got.seen.length, MODULES.length);
      assert.ok(got.seen.every(([, same]) => same), 'every flow gets the same page object');
      // No flow sees another's functions on the page, while attaching or after.
      for (const [name, , keys, , calls] of got.seen) {
        assert.equal(keys, 'el,invoke', name);
        assert.equal(calls, 0, `${name}: its calls are filled once every flow is attached`);
      }
      assert.equal(got.after, 'el,invoke');
      assert.deepEqual(got.offered, got.seen.flatMap(([, , , offered]) => offered));
      assert.ok(got.offered.includes('watch') && got.offered.includes('checkUpdates'));
      const rows = await page.evaluate(async () => (await import('/uploader.mjs')).FLOWS.map((flow) => [flow.name, flow.calls]));
      for (const [i, [name, calls]] of got.calls.entries()) {
        assert.equal(name, rows[i][0]);
        assert.deepEqual(calls.map(([call]) => call), rows[i][1], `${name} calls what its row names`);
        for (const [call, by, same] of calls) {
          assert.ok(by !== null && same, `${name}: ${call} is the function a flow offers`);
        }
      }
    });
  });

  // Wirings refused at start: the page's shared members, then each flow with what it offers and
  // what it calls.
  const refused = [
    {
      name: 'a flow that calls what no flow offers is refused at start, naming the flow and the call',
      shared: [],
      flows: [{ name: 'first', offers: ['watch'], calls: [] }, { name: 'second', offers: [], calls: ['watch', 'upload'] }],
      message: 'The second flow calls upload, which no flow offers',
    },
    {
      name: 'two flows offering one name are refused at start, naming the second flow and the name',
      shared: [],
      flows: [{ name: 'first', offers: ['watch'] }, { name: 'second', offers: ['watch'] }],
      message: 'The second flow offers watch, which the page already has',
    },
    {
      name: "a flow cannot replace one of the page's shared members",
      shared: ['log'],
      flows: [{ name: 'rogue', offers: ['log'] }],
      message: 'The rogue flow offers log, which the page already has',
    },
  ];
  for (const c of refused) {
    test(c.name, async () => {
      await withPage({ shell: false }, async ({ page }) => {
        const message = await page.evaluate(async ({ shared, flows }) => {
          const m = await import('/uploader.mjs');
          const functions = (names) => Object.fromEntries(names.map((name) => [name, () => name]));
          const rows = flows.map((flow) => ({ name: flow.name, attach: () => functions(flow.offers), calls: flow.calls }));
          try {
            m.attachFlows(functions(shared), rows);
            return 'attached';
          } catch (error) {
            return error.message;
          }
        }, c);
        assert.equal(message, c.message);
      });
    });
  }
});
