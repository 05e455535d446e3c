// Cut texts on the real page in Chromium: every text that the page's flows write into a text slot,
// which cuts a long line with "…" or clamps it to its lines, carries the whole text as its title,
// so that hovering and screen readers give all of it. The flows run against scripted answers
// with the longest texts they can meet.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SCREENS } from '../../ui/uploader.mjs';
import { errorText } from './lib/busiest.mjs';
import { pageTests, startUploader } from './lib/harness.mjs';
import { callsOf, scripted, startControlled, until } from './lib/scripted.mjs';

const withPage = pageTests();

const ACCOUNTS = ['MISTWALKERSILVERPINE#1', 'THORNFIELDRAVENHOLDT#2'];
const DIGEST = 'ab'.repeat(32);
const BIG = 1234567;
const LONG_NAME = 'Grand Marshal of the Everlasting Northern Expedition';

// Runs in the page: every text slot of the shown screen and the header that shows a text, as the id
// (or the tag of a tally cell) with the text and its title. The tab's label is left out: it is at
// most "Rank 14", which its tab always fits, and hovering the tab shows the tab's own title.
function shownSlots() {
  const out = [];
  const nodes = document.querySelectorAll('[data-slot="line"], [data-slot="2"], [data-slot="3"], .tally li > *');
  for (const node of nodes) {
    if (node.id === 'tab-label' || !node.getClientRects().length) continue;
    if (getComputedStyle(node).visibility === 'hidden') continue;
    // A select shows its chosen option.
    const text = node.tagName === 'SELECT' ? (node.selectedOptions[0]?.textContent ?? '') : node.textContent;
    if (text === '') continue;
    out.push({ slot: node.id || node.tagName.toLowerCase(), text, title: node.title });
  }
  return out;
}

// Shows each named screen in turn and gives the slots that show a text on it; a slot whose title is
// not its whole text fails the test.
async function checkTitles(page, screens) {
  const seen = {};
  for (const screen of screens) {
    await page.click('#tab-' + screen);
    const slots = await page.evaluate(shownSlots);
    for (const { slot, text, title } of slots) assert.equal(title, text, `the title of ${slot} on the ${screen} screen`);
    seen[screen] = slots.map(({ slot }) => slot);
  }
  return seen;
}

const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);

test('signed in: the save box, the button, the rank, the totals, the addon box, the update error and a three-part upload result', async () => {
  const updateError = errorText(200);
  const logFile = { name: 'WoWCombatLog-111125_201500.txt', size: 1200 };
  const handler = scripted({
    whoami: JSON.stringify('Mistwalker-Silverpine-Brightwater-Thornfield-Ravenholdt-'.repeat(3)),
    list_accounts: ACCOUNTS,
    game_folder: '/home/player/Games/lutris/world-of-warcraft/drive_c/Program Files (x86)/World of Warcraft/_forever_',
    game_folders: [],
    save_status: JSON.stringify({ game_running: true, modified: 1762030000000 }),
    read_saved_variables: 'QuorvelDB = { version = 4 }\n',
    parse_saved_variables: JSON.stringify({
      rows: 1234, new_rows: 900, new_targets: 12, max_seq: 1000, latest_time: '2026-12-18 23:59:59',
      held_for_review: 3, hash_chain_verified: true, combat_log_since: 1762000000,
    }),
    preview: JSON.stringify({ forYou: { npcs: BIG, quests: BIG, zones: BIG, bosses: BIG, objects: BIG }, toQuorvel: {}, since: 5 }),
    game_cache_status: JSON.stringify({ sha256: 'c'.repeat(64), build: '1.15.7.61582' }),
    combat_logs_status: JSON.stringify([logFile]),
    addon_status: JSON.stringify({ installed: '1.2', latest: '10.20.300-beta.4', outdated: true }),
    contribution: JSON.stringify({
      rank: {
        lifetime: { standing: { rank: 13, name: LONG_NAME, points: BIG, next_points: 2 * BIG, percent: 99.999, next_name: LONG_NAME } },
        season: { name: 'Autumn of the Long Night', state: 'running', end: '2026-12-31', standing: { rank: 13, points: BIG } },
      },
      totals: Object.fromEntries(['uploads', 'npcs', 'npcs_on_site', 'first_npcs', 'zones', 'kills', 'objects', 'fish',
        'quests', 'bosses', 'caches', 'cache_quests', 'cache_npcs', 'cache_objects'].map((key) => [key, 123456789])),
      uploads: { [DIGEST]: { first_npcs: BIG, kills: BIG, objects: BIG, fish: BIG, first_quests: BIG, first_bosses: BIG } },
    }),
    update_check: (n) => (n === 1
      ? new Error(updateError)
      : JSON.stringify({ available: true, current: '0.16.0', version: '0.17.0' })),
    update_download: new Error(updateError),
    upload_saved_variables: JSON.stringify({ created: true, review_state: 'accepted', sha256: 'e'.repeat(64) }),
    upload_game_cache: JSON.stringify({
      created: true, sha256: 'c'.repeat(64),
      counts: { quest: { records: BIG }, creature: { records: BIG }, gameobject: { records: BIG }, updates: { records: BIG } },
    }),
    upload_combat_log: JSON.stringify({ created: 1, lines: 100, parts: 1 }),
  });
  const storage = { ['quorvel.sent.seq.' + ACCOUNTS[0]]: '10', ['quorvel.sent.save.' + ACCOUNTS[0]]: DIGEST };
  await withPage({ shell: false, handler, storage }, async ({ page, calls }) => {
    await startUploader(page, { watchMs: 0 });
    // The update's own error line, then its "Try again" after a failed download.
    await page.evaluate(() => document.getElementById('update-now').click());
    await until(() => page.evaluate(() => !document.getElementById('update-action').hidden), 'the failed download');

    assert.equal(await text(page, 'primary'), 'Upload 900 new entries and the game cache');
    assert.equal(await text(page, 'played'), 'Last played 2026-12-18 23:59 (game time)');
    assert.equal(await text(page, 'update-state'), updateError);
    let seen = await checkTitles(page, SCREENS);
    assert.deepEqual(seen.upload, ['account', 'summary', 'new-you', 'new-quorvel', 'new-note', 'seal', 'played', 'game', 'primary']);
    assert.deepEqual(seen.account.filter((slot) => slot.startsWith('rank') || slot === 'who' || slot === 'last-added'),
      ['rank-name', 'rank-names', 'rank-next', 'rank-detail', 'who', 'last-added']);
    // Each of the eleven rows of the tally: its number and its label.
    assert.equal(seen.account.filter((slot) => slot === 'b' || slot === 'span').length, 22);
    assert.deepEqual(seen.settings, ['update-state', 'update-action', 'addon-state', 'addon-action']);

    await page.click('#tab-upload');
    await page.click('#primary');
    await until(() => callsOf(calls, 'upload_combat_log').length === 1, 'the combat log upload');
    await until(async () => (await text(page, 'primary')) === 'Nothing new to upload', 'the end of the upload');
    assert.match(await text(page, 'status'), /^Uploaded and accepted\. .* Game cache shared too: .* 1 combat log shared too\.$/);
    seen = await checkTitles(page, ['upload', 'account']);
    assert.ok(seen.upload.includes('status'));
  });
});

test('signed out: the no-account summary, the sign-in code with its help, and the rank note', async () => {
  const handler = scripted({
    whoami: 'null',
    list_accounts: [],
    game_folder: new Error('Choose your game folder: the folder that holds WTF and Interface (for example _forever_)'),
    game_folders: [],
    update_check: JSON.stringify({ available: false, current: '0.16.0', version: null }),
    sign_in_start: JSON.stringify({
      code: 'WXYZ-2345', device: 'Quorvel Uploader on box', device_secret: 'ab'.repeat(32),
      url: 'https://quorvel.example.org/connect?code=WXYZ-2345&device=the-long-name-of-this-gaming-computer-at-home',
    }),
    sign_in_poll: JSON.stringify({ status: 'pending' }),
  });
  await withPage({ shell: false, handler }, async ({ page }) => {
    // The page clock stands still, so the code waits for its first poll.
    await startControlled(page);
    assert.deepEqual((await checkTitles(page, ['upload'])).upload, ['summary', 'primary']);
    await page.click('#primary');
    await until(() => page.evaluate(() => !document.getElementById('code-panel').hidden), 'the sign-in code');
    const seen = await checkTitles(page, ['upload', 'account']);
    assert.deepEqual(seen.upload, ['code', 'code-help', 'primary']);
    assert.deepEqual(seen.account, ['rank-empty', 'who']);
  });
});
