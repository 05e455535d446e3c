// Rank and contribution on the real page in Chromium, against a scripted contribution command: the
// worked example text by text, the rank's edge cases, the totals list, what the last upload added,
// the day text, overlapping runs, and a screenshot of the busiest Account screen.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests, screenshot, SIZES, startUploader } from './lib/harness.mjs';
import { errorText, LONGEST, measureFrame } from './lib/busiest.mjs';
import { scripted, until } from './lib/scripted.mjs';

const withPage = pageTests();

const ACCOUNT = 'ACC#1';
const OTHER = 'ALT#2';
const DIGEST = 'ab'.repeat(32);
const SAVE_KEY = 'quorvel.sent.save.';

const SCOUT = { rank: 3, name: 'Scout', points: 1250, next_points: 2000, percent: 62.5, next_name: 'Ranger' };
const AUTUMN = {
  name: 'Autumn', state: 'running', start: '2026-09-01T00:00:00Z', end: '2026-12-31T23:59:59Z',
  standing: { rank: 2, points: 300 },
};
const EXAMPLE = { rank: { lifetime: { standing: SCOUT }, season: AUTUMN }, totals: { uploads: 1 }, uploads: {} };

// An answer that arrives only when the test opens it.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// Attaches the rank flow to the real page with a state whose name the test sets and the accounts in
// the select; `answer(args)` gives the contribution command's answer (a value, an Error to refuse
// with, or a promise of either).
function attach(page, { name = 'Mistwalker', accounts = [ACCOUNT] } = {}) {
  return page.evaluate(async ({ name, accounts }) => {
    const m = await import('/uploader.mjs');
    const r = await import('/rank.mjs');
    const el = m.elementMap(document);
    el.account.replaceChildren(...accounts.map((a) => new Option(a, a)));
    const state = m.newState();
    state.name = name;
    const flows = { invoke: window.__testInvoke, el, state, ...m.makeStore(localStorage) };
    Object.assign(flows, r.attach(flows));
    window.__flows = flows;
  }, { name, accounts });
}

function contributionHandler(answer) {
  return async (command, args) => {
    if (command !== 'contribution') throw new Error(`${command} is not scripted in this test`);
    let value = typeof answer === 'function' ? await answer(args) : answer;
    if (value instanceof Error) throw value;
    return typeof value === 'string' ? value : JSON.stringify(value);
  };
}

const show = (page) => page.evaluate(() => window.__flows.showContribution());

// Everything the Account screen and tab show of the rank and the totals.
function facts(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden;
    return {
      card: shown('rank'),
      empty: shown('rank-empty') ? $('rank-empty').textContent : null,
      tab: $('tab-label').textContent,
      tabBadge: shown('tab-badge') ? $('tab-badge').getAttribute('src') : null,
      badge: shown('rank-badge') ? $('rank-badge').getAttribute('src') : null,
      name: $('rank-name').textContent,
      names: $('rank-names').textContent,
      next: $('rank-next').textContent,
      fill: $('rank-fill').getAttribute('width'),
      detail: $('rank-detail').textContent,
      title: $('rank').title,
      list: shown('contribution')
        ? [...$('contribution-list').children].map((li) => [...li.children].map((c) => `${c.tagName}:${c.textContent}`))
        : null,
      emptyList: shown('contribution-empty'),
      added: shown('last-added') ? $('last-added').textContent : null,
    };
  });
}

describe('the worked example', () => {
  test('rank 3, Scout, 62.5% to Ranger, in a running season', async () => {
    await withPage({ shell: false, handler: contributionHandler(EXAMPLE) }, async ({ page, calls }) => {
      await attach(page);
      await show(page);
      const got = await facts(page);
      const detail = '1,250 points; 750 more for Rank 4 (Ranger). Autumn: Rank 2, 300 points so far, until 31 December.';
      assert.equal(got.tab, 'Rank 3');
      assert.equal(got.tabBadge, 'pvp/rank-3.png');
      assert.equal(got.card, true);
      assert.equal(got.empty, null);
      assert.equal(got.badge, 'pvp/rank-3.png');
      assert.equal(got.name, 'Rank 3');
      assert.equal(got.names, 'Scout');
      assert.equal(got.next, '62.5% to Rank 4');
      assert.equal(got.fill, '62.5');
      assert.equal(got.detail, detail);
      assert.equal(got.title, 'Scout: ' + detail);
      // The fill covers 62.5 of the meter's 100 units, as drawn.
      const drawn = await page.evaluate(() => {
        document.getElementById('screen-account').hidden = false;
        const meter = document.querySelector('.rank-meter').getBoundingClientRect().width;
        return document.getElementById('rank-fill').getBoundingClientRect().width / meter;
      });
      assert.ok(Math.abs(drawn - 0.625) < 0.01, String(drawn));
      // No digest stored for the account: the argument is left out.
      assert.deepEqual(calls.map((c) => [c.command, c.args]), [['contribution', {}]]);
    });
  });
});

describe('rank edge cases', () => {
  const standing = (changes) => ({ rank: { lifetime: { standing: { ...SCOUT, ...changes } } }, totals: {} });
  const noRank = { card: false, empty: 'Your rank is not available right now.', tab: 'Account', tabBadge: null };
  const cases = [
    ['rank 0: no rank yet, no badge, the tab plain', standing({ rank: 0 }),
      { card: true, empty: null, tab: 'Account', tabBadge: null, badge: null, name: 'No rank yet',
        next: '62.5% to Rank 1', detail: '1,250 points; 750 more for Rank 1 (Ranger).' }],
    ['rank 14 at the top: the highest rank, a full meter, no next-rank text', standing({ rank: 14, next_points: null, percent: 3 }),
      { card: true, tab: 'Rank 14', tabBadge: 'pvp/rank-14.png', badge: 'pvp/rank-14.png', name: 'Rank 14',
        next: 'the highest rank', fill: '100', detail: '1,250 points.' }],
    ['next_points absent is the top too', standing({ next_points: undefined }),
      { next: 'the highest rank', fill: '100', detail: '1,250 points.' }],
    ['rank 1', standing({ rank: 1 }), { tab: 'Rank 1', tabBadge: 'pvp/rank-1.png', badge: 'pvp/rank-1.png', name: 'Rank 1' }],
    ['rank 15 is no rank', standing({ rank: 15 }), noRank],
    ['rank -1 is no rank', standing({ rank: -1 }), noRank],
    ['rank 3.5 is no rank', standing({ rank: 3.5 }), noRank],
    ['the text "3" is no rank', standing({ rank: '3' }), noRank],
    ['no standing is no rank', { rank: { lifetime: {} } }, noRank],
    ['a percent of 140 fills the meter', standing({ percent: 140 }), { next: '100% to Rank 4', fill: '100' }],
    ['a percent of -5 is 0', standing({ percent: -5 }), { next: '0% to Rank 4', fill: '0' }],
    ['a missing percent is 0', standing({ percent: undefined }), { next: '0% to Rank 4', fill: '0' }],
    ['a percent that is not a number is 0', standing({ percent: 'most' }), { next: '0% to Rank 4', fill: '0' }],
    ['a percent of 42.5 stays 42.5', standing({ percent: 42.5 }), { next: '42.5% to Rank 4', fill: '42.5' }],
    ['points above next_points: 0 more', standing({ points: 2500 }), { detail: '2,500 points; 0 more for Rank 4 (Ranger).' }],
    ['an empty next_name: no parenthesis', standing({ next_name: '' }), { detail: '1,250 points; 750 more for Rank 4.' }],
    ['one point, no name: no name before the title', standing({ points: 1, name: '', next_points: 1234568 }),
      { names: '', detail: '1 point; 1,234,567 more for Rank 4 (Ranger).', title: '1 point; 1,234,567 more for Rank 4 (Ranger).' }],
    ['a running season whose rank is 0: only points', { rank: { lifetime: { standing: SCOUT }, season: { ...AUTUMN, standing: { rank: 0, points: 1 } } } },
      { detail: '1,250 points; 750 more for Rank 4 (Ranger). Autumn: 1 point so far, until 31 December.' }],
    ['a season without a standing: no season text', { rank: { lifetime: { standing: SCOUT }, season: { ...AUTUMN, standing: undefined } } },
      { detail: '1,250 points; 750 more for Rank 4 (Ranger).' }],
    ['an upcoming season starts on its start day', { rank: { lifetime: { standing: SCOUT }, season: { ...AUTUMN, state: 'upcoming' } } },
      { detail: '1,250 points; 750 more for Rank 4 (Ranger). Autumn starts 1 September.' }],
    ['any other state has ended on its end day', { rank: { lifetime: { standing: SCOUT }, season: { ...AUTUMN, state: 'closed' } } },
      { detail: '1,250 points; 750 more for Rank 4 (Ranger). Autumn ended 31 December.' }],
    ['a date that is not a full date: an empty day, the sentence kept', { rank: { lifetime: { standing: SCOUT }, season: { ...AUTUMN, state: 'over', end: '2026-12' } } },
      { detail: '1,250 points; 750 more for Rank 4 (Ranger). Autumn ended .' }],
  ];
  for (const [name, reply, expected] of cases) {
    test(name, async () => {
      await withPage({ shell: false, handler: contributionHandler(reply) }, async ({ page }) => {
        await attach(page);
        await show(page);
        const got = await facts(page);
        for (const [key, value] of Object.entries(expected)) assert.deepEqual(got[key], value, key);
        if (expected.card !== false) {
          assert.equal(got.card, true);
          assert.equal(got.empty, null);
          if (!('title' in expected)) assert.equal(got.title, `${got.names}: ${got.detail}`);
        }
      });
    });
  }
});

describe('the totals', () => {
  const all = {
    uploads: 2, npcs: 1234567, npcs_on_site: 1, first_npcs: 0, zones: 1, kills: 3, objects: 1, fish: 1, quests: 2,
    bosses: 1, caches: 1, cache_quests: 1, cache_npcs: 2, cache_objects: 3,
  };
  const cases = [
    ['uploads and caches both 0 hide the list, however large the rest', { uploads: 0, npcs: 99999, caches: 0 }, null],
    ['uploads and caches absent hide the list too', { npcs: 5 }, null],
    ['caches alone: the first row holds 0 accepted uploads; absent counts read 0', { caches: 1, cache_npcs: 1 }, [
      ['0', 'accepted uploads'], ['0', 'NPCs recorded'], ['0', 'NPCs you sent first'], ['0', 'zones'],
      ['0', 'kills for drop rates'], ['1', 'game cache record'],
    ]],
    ['npcs 0 with npcs on Quorvel: no on-site row', { uploads: 1, npcs: 0, npcs_on_site: 4 }, [
      ['1', 'accepted upload'], ['0', 'NPCs recorded'], ['0', 'NPCs you sent first'], ['0', 'zones'],
      ['0', 'kills for drop rates'],
    ]],
    ['every count non-zero: eleven rows in order; 1 singular, 0 and 2 plural, fish alike', all, [
      ['2', 'accepted uploads'], ['1,234,567', 'NPCs recorded'], ['1', 'NPC on Quorvel'], ['0', 'NPCs you sent first'],
      ['1', 'zone'], ['3', 'kills for drop rates'], ['1', 'chest or node'], ['1', 'fish caught'],
      ['2', 'quest givers and enders'], ['1', 'boss'], ['6', 'game cache records'],
    ]],
  ];
  for (const [name, totals, rows] of cases) {
    test(name, async () => {
      await withPage({ shell: false, handler: contributionHandler({ rank: { lifetime: { standing: SCOUT } }, totals }) }, async ({ page }) => {
        await attach(page);
        await show(page);
        const got = await facts(page);
        assert.deepEqual(got.list, rows && rows.map(([number, label]) => [`B:${number}`, `SPAN:${label}`]));
        assert.equal(got.emptyList, rows === null);
        // The rank card is filled either way.
        assert.equal(got.name, 'Rank 3');
      });
    });
  }

  test('the list is replaced, not added to, by the next run', async () => {
    let totals = all;
    await withPage({ shell: false, handler: contributionHandler(() => ({ totals })) }, async ({ page }) => {
      await attach(page);
      await show(page);
      assert.equal((await facts(page)).list.length, 11);
      totals = { uploads: 1 };
      await show(page);
      assert.equal((await facts(page)).list.length, 5);
    });
  });
});

describe('the last upload', () => {
  const cases = [
    ['no stored digest: the argument is left out and the line hidden', null, { [DIGEST]: { first_npcs: 1 } }, {}, null],
    ['a digest that the reply does not name: not yet accepted', DIGEST, { ['cd'.repeat(32)]: { kills: 1 } },
      { upload: DIGEST }, 'Your last upload counts once it is accepted.'],
    ['a reply without uploads: not yet accepted', DIGEST, undefined, { upload: DIGEST }, 'Your last upload counts once it is accepted.'],
    ['the example additions', DIGEST, { [DIGEST]: { first_npcs: 2, kills: 1, objects: 0, fish: 3 } }, { upload: DIGEST },
      'Your last upload added 2 new NPCs, 1 kill for drop rates, 3 fish caught.'],
    ['every addition, in order', DIGEST, {
      [DIGEST]: { first_bosses: 1, first_quests: 1234567, fish: 1, objects: 1, kills: 2, first_npcs: 1 },
    }, { upload: DIGEST },
      'Your last upload added 1 new NPC, 2 kills for drop rates, 1 chest or node, 1 fish caught, 1,234,567 new quest givers and enders, 1 new boss.'],
    ['additions all 0 or absent: no firsts', DIGEST, { [DIGEST]: { first_npcs: 0, kills: null, fish: '' } }, { upload: DIGEST },
      'Your last upload had no firsts: it confirmed what Quorvel already had.'],
  ];
  for (const [name, digest, uploads, args, added] of cases) {
    test(name, async () => {
      const storage = digest ? { [SAVE_KEY + ACCOUNT]: digest } : { [SAVE_KEY + OTHER]: DIGEST };
      const reply = { rank: { lifetime: { standing: SCOUT } }, totals: { uploads: 1 }, uploads };
      await withPage({ shell: false, storage, handler: contributionHandler(reply) }, async ({ page, calls }) => {
        await attach(page, { accounts: [ACCOUNT, OTHER] });
        await show(page);
        assert.deepEqual(calls.map((c) => c.args), [args]);
        assert.equal((await facts(page)).added, added);
      });
    });
  }

  test('addedLine and dayText on their own', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      const got = await page.evaluate(async () => {
        const r = await import('/rank.mjs');
        return {
          added: [r.addedLine(undefined), r.addedLine({ fish: 1 }), r.addedLine({ fish: 2, first_bosses: 2 })],
          days: ['2026-03-07', '2026-03-07T10:00:00Z', '2026-01-31 anything', '2026-12-01', '0001-02-29', '2026-3-07',
            ' 2026-03-07', '2026-13-01', '2026-00-10', '', null, undefined, 20260307].map(r.dayText),
          months: r.MONTHS,
          ranks: [0, 14, 15, -1, 3.5, '3', null].map((rank) => r.rankOf({ rank }) ?? null).concat([r.rankOf(undefined) ?? null]),
        };
      });
      assert.deepEqual(got.added, [
        'Your last upload had no firsts: it confirmed what Quorvel already had.',
        'Your last upload added 1 fish caught.',
        'Your last upload added 2 fish caught, 2 new bosses.',
      ]);
      assert.deepEqual(got.days, ['7 March', '7 March', '31 January', '1 December', '29 February', '', '', '', '', '', '', '', '']);
      assert.deepEqual(got.months, ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
        'October', 'November', 'December']);
      assert.deepEqual(got.ranks, [0, 14, null, null, null, null, null, null]);
    });
  });
});

describe('no rank to show', () => {
  test('not signed in: no command; the note asks to sign in; the tab is plain', async () => {
    await withPage({ shell: false, handler: contributionHandler(EXAMPLE) }, async ({ page, calls }) => {
      await attach(page);
      await show(page);
      assert.equal((await facts(page)).tab, 'Rank 3');
      await page.evaluate(() => { window.__flows.state.name = null; });
      await show(page);
      const got = await facts(page);
      assert.equal(calls.length, 1);
      assert.deepEqual([got.card, got.empty, got.tab, got.tabBadge, got.list, got.emptyList],
        [false, 'Sign in on the Upload screen to see your rank.', 'Account', null, null, true]);
    });
  });

  for (const [name, answer] of [
    ['a refusal', new Error('Your totals could not be loaded (HTTP 500)')],
    ['an answer that is not JSON', 'not json'],
    ['a null answer', 'null'],
  ]) {
    test(`${name}: neither rank nor totals, and the note says the rank is not available`, async () => {
      let next = EXAMPLE;
      await withPage({ shell: false, handler: contributionHandler(() => next) }, async ({ page }) => {
        await attach(page);
        await show(page);
        next = answer;
        await show(page);
        const got = await facts(page);
        assert.deepEqual([got.card, got.empty, got.tab, got.tabBadge, got.list, got.emptyList],
          [false, 'Your rank is not available right now.', 'Account', null, null, true]);
        assert.equal(await page.evaluate(() => document.getElementById('account-status').textContent), '');
      });
    });
  }
});

describe('signed out by an upload', () => {
  test('a save upload refused as signed out takes the rank card and the tab\'s rank away', async () => {
    const handler = scripted({
      whoami: '"Mistwalker"',
      list_accounts: [ACCOUNT],
      game_folder: '/games/wow/_forever_',
      game_folders: [],
      save_status: JSON.stringify({ game_running: false, modified: 1762030000000 }),
      read_saved_variables: 'QuorvelDB = { version = 4 }\n',
      parse_saved_variables: JSON.stringify({ rows: 12, new_rows: null, max_seq: 12, hash_chain_verified: true }),
      preview: 'null',
      game_cache_status: new Error('Cache is unavailable'),
      addon_status: JSON.stringify({ installed: '1.2', latest: '1.2', outdated: false }),
      update_check: JSON.stringify({ available: false, current: '0.16.0', version: null }),
      contribution: JSON.stringify(EXAMPLE),
      upload_saved_variables: new Error('This device is not signed in any more. Sign in again.'),
    });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await startUploader(page, { watchMs: 0 });
      let got = await facts(page);
      assert.deepEqual([got.card, got.tab, got.tabBadge], [true, 'Rank 3', 'pvp/rank-3.png']);
      await page.click('#primary');
      await until(async () => (await page.textContent('#primary')) === 'Sign in to upload', 'the end of the upload');
      assert.equal(await page.textContent('#who'), 'Not signed in');
      got = await facts(page);
      assert.deepEqual([got.card, got.empty, got.tab, got.tabBadge, got.list, got.emptyList],
        [false, 'Sign in on the Upload screen to see your rank.', 'Account', null, null, true]);
    });
  });
});

describe('the card keeps its place', () => {
  test('at rank 0 the card is as high as with a badge, and its title takes the badge\'s column', async () => {
    const standing = (changes) => ({ rank: { lifetime: { standing: { ...SCOUT, ...changes } } }, totals: {} });
    let next;
    await withPage({ shell: false, handler: contributionHandler(() => next) }, async ({ page }) => {
      await attach(page);
      await page.evaluate(() => { document.getElementById('screen-account').hidden = false; });
      // The Account card, the rank stack, the button row below it and where the rank title begins.
      const measure = () => page.evaluate(() => {
        const box = (node) => node.getBoundingClientRect();
        const rank = document.getElementById('rank');
        return {
          card: box(rank.closest('.card')).height,
          stack: box(rank.parentElement).height,
          rank: box(rank).height,
          below: box(document.getElementById('open-account')).top,
          titleLeft: box(rank.querySelector('.rank-title')).left,
          left: box(rank).left,
        };
      });
      const cases = [
        ['rank 3', standing({})],
        ['rank 0', standing({ rank: 0 })],
        ['rank 14 at the top', standing({ rank: 14, next_points: null })],
        ['no rank', 'null'],
      ];
      const seen = {};
      for (const [name, reply] of cases) {
        next = reply;
        await show(page);
        seen[name] = await measure();
      }
      const ranked = seen['rank 3'];
      for (const [name, got] of Object.entries(seen)) {
        assert.deepEqual([got.card, got.stack, got.below], [ranked.card, ranked.stack, ranked.below], name);
      }
      assert.equal(seen['rank 0'].rank, ranked.rank, 'the card itself');
      // With a badge the title stands beside it; without one it begins at the card's edge.
      assert.ok(ranked.titleLeft >= ranked.left + 64, String(ranked.titleLeft));
      assert.equal(seen['rank 0'].titleLeft, seen['rank 0'].left);
    });
  });
});

describe('overlapping runs', () => {
  test('only the answer to the latest request shows, whichever arrives last', async () => {
    const answers = {};
    const handler = contributionHandler((args) => {
      answers[args.upload] = gate();
      return answers[args.upload].promise;
    });
    const storage = { [SAVE_KEY + ACCOUNT]: 'a'.repeat(64), [SAVE_KEY + OTHER]: 'b'.repeat(64) };
    await withPage({ shell: false, handler, storage }, async ({ page, calls }) => {
      await attach(page, { accounts: [ACCOUNT, OTHER] });
      const first = show(page);
      while (calls.length < 1) await new Promise((r) => setTimeout(r, 5));
      await page.evaluate((other) => { document.getElementById('account').value = other; }, OTHER);
      const second = show(page);
      while (calls.length < 2) await new Promise((r) => setTimeout(r, 5));
      const standing = (rank) => ({ rank: { lifetime: { standing: { ...SCOUT, rank } } }, totals: { uploads: rank } });
      answers['b'.repeat(64)].open(JSON.stringify(standing(7)));
      await second;
      answers['a'.repeat(64)].open(JSON.stringify(standing(2)));
      await first;
      const got = await facts(page);
      assert.deepEqual([got.tab, got.name, got.list[0]], ['Rank 7', 'Rank 7', ['B:7', 'SPAN:accepted uploads']]);
    });
  });

  test('a sign-out while a request runs: the late answer does not paint the signed-out page', async () => {
    const answer = gate();
    await withPage({ shell: false, handler: contributionHandler(() => answer.promise) }, async ({ page, calls }) => {
      await attach(page);
      const late = show(page);
      while (calls.length < 1) await new Promise((r) => setTimeout(r, 5));
      await page.evaluate(() => { window.__flows.state.name = null; });
      await show(page);
      answer.open(JSON.stringify(EXAMPLE));
      await late;
      const got = await facts(page);
      assert.deepEqual([got.card, got.empty, got.tab], [false, 'Sign in on the Upload screen to see your rank.', 'Account']);
    });
  });

  test('a failed earlier request cannot clear a later answer', async () => {
    const first = gate();
    let n = 0;
    const handler = contributionHandler(() => (++n === 1 ? first.promise : EXAMPLE));
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      const early = show(page);
      while (calls.length < 1) await new Promise((r) => setTimeout(r, 5));
      await show(page);
      first.open(new Error('Quorvel could not be reached'));
      await early;
      assert.equal((await facts(page)).tab, 'Rank 3');
    });
  });
});

describe('the busiest Account screen', () => {
  test('fits 800x620 with the longest rank, season, totals and last upload', async () => {
    const big = 123456789;
    const reply = {
      rank: {
        lifetime: {
          standing: {
            rank: 13, name: 'Grand Marshal of the Everlasting Northern Expedition', points: 1234567,
            next_points: 2469134, percent: 99.999, next_name: 'Grand Marshal of the Everlasting Northern Expedition',
          },
        },
        season: { name: 'Autumn of the Long Night', state: 'running', end: '2026-12-31', standing: { rank: 13, points: 1234567 } },
      },
      totals: Object.fromEntries(['uploads', 'npcs', 'npcs_on_site', 'first_npcs', 'zones', 'kills', 'objects', 'fish',
        'quests', 'bosses', 'caches', 'cache_quests', 'cache_npcs', 'cache_objects'].map((k) => [k, big])),
      uploads: { [DIGEST]: { first_npcs: 1234567, kills: 1234567, objects: 1234567, fish: 1234567, first_quests: 1234567, first_bosses: 1234567 } },
    };
    const storage = { [SAVE_KEY + ACCOUNT]: DIGEST };
    await withPage({ shell: false, storage, viewport: SIZES.smallest, handler: contributionHandler(reply) }, async ({ page }) => {
      await attach(page);
      await show(page);
      // The sign-in line and the account status belong to the sign-in flow: written here at their longest.
      await page.evaluate(async ({ who, status }) => {
        const m = await import('/uploader.mjs');
        const $ = (id) => document.getElementById(id);
        $('who').textContent = who;
        $('signout').hidden = false;
        $('account-status').textContent = status;
        $('account-status').title = status;
        m.showScreenIn(m.elementMap(document), 'account');
      }, { who: LONGEST.who, status: errorText(420) });
      const got = await facts(page);
      assert.equal(got.list.length, 11);
      assert.equal(got.tab, 'Rank 13');
      assert.equal(got.detail, '1,234,567 points; 1,234,567 more for Rank 14 (Grand Marshal of the Everlasting Northern ' +
        'Expedition). Autumn of the Long Night: Rank 13, 1,234,567 points so far, until 31 December.');
      assert.equal(got.added, 'Your last upload added 1,234,567 new NPCs, 1,234,567 kills for drop rates, 1,234,567 ' +
        'chests and nodes, 1,234,567 fish caught, 1,234,567 new quest givers and enders, 1,234,567 new bosses.');
      await page.waitForFunction(() => document.getElementById('rank-badge').complete);
      const { problems } = await page.evaluate(measureFrame);
      assert.deepEqual(problems, []);
      await screenshot(page, 'account-busiest-800x620');
    });
  });
});
