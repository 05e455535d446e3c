// The Upload and Account screens as a signed-in player sees them: quorvel-page-host pointed at the
// stand-in service program and at a game folder with a small collector save; the page shows the
// save's counts, what the service says is new, and the rank.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { screenshot, withOpenPage } from './lib/harness.mjs';
import { hostSkipReason, untilShown } from './lib/host.mjs';
import { v4Save } from './lib/save.mjs';
import { hostWithStandIn, signedInWithGameFolder, standInSkipReason } from './lib/stand-in.mjs';

const skip = hostSkipReason() ?? standInSkipReason();

const ACCOUNT = 'ACC#1';
const INSTALL = '1734-55-0192';
const SCOUT = { rank: 3, name: 'Scout', points: 1250, next_points: 2000, percent: 62.5, next_name: 'Ranger' };

// Five observations an hour ago: three NPCs met in two zones.
function rows() {
  const start = Math.floor(Date.now() / 1000) - 3600;
  const seen = [[1001, 'Elwynn Forest'], [1002, 'Elwynn Forest'], [1003, 'Westfall'], [1001, 'Elwynn Forest'], [1003, 'Westfall']];
  return seen.map(([npc, zone], i) => ({
    seq: i + 1,
    serverTime: start + i,
    target: { guid: `Creature-0-1-0-1-${npc}-0000ABCD`, name: 'Wolf' },
    zone: { zone },
  }));
}

describe('a save, its news and the rank through quorvel-page-host', { skip: skip ?? false }, () => {
  const world = hostWithStandIn();

  test('signed in with a game folder: the counts, what is new and the rank', async () => {
    const { service, host, browser } = world;
    // Signed in as Ada, the game folder chosen, the rank set, before the page starts.
    const { answers, bridge } = await signedInWithGameFolder(world, ACCOUNT, v4Save(rows(), INSTALL));
    await service.control('contribution', { rank: { lifetime: { standing: SCOUT } }, totals: { uploads: 0 } });

    await withOpenPage(browser, host.url, { bridge, pagePath: '/' }, async ({ page }) => {
      const text = (id) => page.textContent('#' + id);
      // The rank comes last in the start sequence, after the account load and its save check: on a
      // busy machine that can take long, and the wait is for the rank, not for a time.
      await untilShown(async () => (await text('tab-label')) === 'Rank 3', 'the rank');
      assert.equal(await page.isVisible('#screen-upload'), true);
      assert.equal(await page.isVisible('#news'), true);
      assert.equal(await text('who'), 'Signed in as Ada');
      // Nothing was sent from this install before: every row counts.
      assert.equal(await text('summary'), '5 entries to upload');
      assert.equal(await text('primary'), 'Upload 5 entries');
      assert.equal(await text('new-you'), '3 NPCs · 2 zones');
      assert.equal(await text('new-quorvel'), '3 NPCs · 2 zones');
      assert.equal(await text('new-note'), 'nobody has sent these yet');
      assert.equal(await text('seal'), 'Seal intact');
      assert.equal(await text('status'), '');
      await screenshot(page, 'host-save-upload');

      await page.click('#tab-account');
      assert.equal(await text('rank-name'), 'Rank 3');
      assert.equal(await text('rank-names'), 'Scout');
      assert.equal(await text('rank-next'), '62.5% to Rank 4');
      assert.equal(await text('rank-detail'), '1,250 points; 750 more for Rank 4 (Ranger).');
      await screenshot(page, 'host-save-account');
    });

    // The service was asked for the install's mark, then counted the five rows' NPCs and zones.
    const previews = (await service.requests()).filter((r) => r.path === '/v1/my/preview').map((r) => JSON.parse(r.body));
    assert.deepEqual(previews[0], { install: INSTALL });
    assert.deepEqual([previews[1].npcs, previews[1].zones].map((list) => [...list].sort()),
      [[1001, 1002, 1003], ['Elwynn Forest', 'Westfall']]);
    assert.ok(answers.some((a) => a.command === 'contribution' && a.status === 200));
  });

  test('an account whose save the game has not written yet: the program gives the kind, and the page says there is no save', async () => {
    const { host, browser } = world;
    const { folder, answers, bridge } = await signedInWithGameFolder(world, ACCOUNT, v4Save(rows(), INSTALL));
    rmSync(path.join(folder, 'WTF', 'Account', ACCOUNT, 'SavedVariables', 'QuorvelCollector.lua'));

    await withOpenPage(browser, host.url, { bridge, pagePath: '/' }, async ({ page }) => {
      const text = (id) => page.textContent('#' + id);
      await untilShown(async () => (await text('summary')) === 'No save file yet. Play with the Quorvel addon, then type /reload.',
        'the no-save text');
      assert.equal(await text('status'), '');
      assert.equal(await text('primary'), 'No save file yet');
    });
    const read = answers.find((a) => a.command === 'read_saved_variables');
    assert.equal(read.status, 400);
    assert.deepEqual(JSON.parse(read.body),
      { err: 'Collector save is unavailable; log out to write SavedVariables', kind: 'save-missing' });
  });
});
