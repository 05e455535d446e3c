// Rank and contribution: the Account screen's rank card, the Account tab's badge, and the
// contribution totals with what the last upload added.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call; it
// calls none of theirs.

import { SENT_SAVE, count, n, writeSlot } from './common.mjs';

export const TOP_RANK = 14;
export const MONTHS = Object.freeze([
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
]);

export const RANK_UNAVAILABLE = 'Your rank is not available right now.';
export const SIGN_IN_FOR_RANK = 'Sign in on the Upload screen to see your rank.';
export const NOT_YET_ACCEPTED = 'Your last upload counts once it is accepted.';
export const NO_FIRSTS = 'Your last upload had no firsts: it confirmed what Quorvel already had.';
// Said of a season the service gave no name.
const UNNAMED_SEASON = 'This season';

// Present and not a value that counts as false (0, null, an empty text, not-a-number).
const nonZero = (value) => Boolean(value);
const text = (value) => (value === undefined || value === null ? '' : String(value));
// A count as a number; absent is 0.
const amount = (value) => Number(value ?? 0);

// The rank number of a standing, when it is a whole number from 0 to the top rank.
export function rankOf(standing) {
  const rank = standing?.rank;
  return Number.isInteger(rank) && rank >= 0 && rank <= TOP_RANK ? rank : undefined;
}

// "7 March" from a stamp that begins 2026-03-07; the empty text from anything else.
export function dayText(stamp) {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(stamp));
  if (!match) return '';
  const month = MONTHS[Number(match[2]) - 1];
  if (month === undefined) return '';
  return Number(match[3]) + ' ' + month;
}

// What the last upload added, as one sentence.
export function addedLine(additions) {
  const parts = [];
  const add = (key, write) => {
    const value = additions?.[key];
    if (nonZero(value)) parts.push(write(value));
  };
  add('first_npcs', (v) => count(v, 'new NPC', 'new NPCs'));
  add('kills', (v) => count(v, 'kill for drop rates', 'kills for drop rates'));
  add('objects', (v) => count(v, 'chest or node', 'chests and nodes'));
  add('fish', (v) => n(v) + ' fish caught');
  add('first_quests', (v) => count(v, 'new quest giver or ender', 'new quest givers and enders'));
  add('first_bosses', (v) => count(v, 'new boss', 'new bosses'));
  return parts.length > 0 ? 'Your last upload added ' + parts.join(', ') + '.' : NO_FIRSTS;
}

// The season's sentence, empty or beginning with a blank.
export function seasonText(season) {
  if (!season || typeof season !== 'object' || season.standing === undefined || season.standing === null) return '';
  const name = text(season.name) !== '' ? text(season.name) : UNNAMED_SEASON;
  if (season.state === 'upcoming') return ` ${name} starts ${dayText(season.start)}.`;
  if (season.state === 'running') {
    const rank = rankOf(season.standing);
    const ranked = rank !== undefined && rank >= 1 ? `Rank ${rank}, ` : '';
    return ` ${name}: ${ranked}${count(season.standing.points, 'point', 'points')} so far, until ${dayText(season.end)}.`;
  }
  return ` ${name} ended ${dayText(season.end)}.`;
}

// The totals list: [number, singular, plural, shown when] in the order the list shows them.
const TOTALS = [
  [(t) => t.uploads, 'accepted upload', 'accepted uploads', () => true],
  [(t) => t.npcs, 'NPC recorded', 'NPCs recorded', () => true],
  [(t) => t.npcs_on_site, 'NPC on Quorvel', 'NPCs on Quorvel', (t) => nonZero(t.npcs)],
  [(t) => t.first_npcs, 'NPC you sent first', 'NPCs you sent first', () => true],
  [(t) => t.zones, 'zone', 'zones', () => true],
  [(t) => t.kills, 'kill for drop rates', 'kills for drop rates', () => true],
  [(t) => t.objects, 'chest or node', 'chests and nodes', (t) => nonZero(t.objects)],
  [(t) => t.fish, 'fish caught', 'fish caught', (t) => nonZero(t.fish)],
  [(t) => t.quests, 'quest giver or ender', 'quest givers and enders', (t) => nonZero(t.quests)],
  [(t) => t.bosses, 'boss', 'bosses', (t) => nonZero(t.bosses)],
  [
    (t) => amount(t.cache_quests) + amount(t.cache_npcs) + amount(t.cache_objects),
    'game cache record', 'game cache records', (t) => nonZero(t.caches),
  ],
];

// The rows of the totals list, each [number as written, label].
export function totalsRows(totals) {
  const rows = [];
  for (const [number, one, many, shown] of TOTALS) {
    if (!shown(totals)) continue;
    const value = number(totals) ?? 0;
    rows.push([n(value), amount(value) === 1 ? one : many]);
  }
  return rows;
}

export function attach(page) {
  const { invoke, el, state } = page;

  function showRank(rank) {
    const standing = rank?.lifetime?.standing;
    const level = rankOf(standing);
    const ranked = level !== undefined;
    el.rank.hidden = !ranked;
    el['rank-empty'].hidden = ranked;
    el['tab-badge'].hidden = !(ranked && level >= 1);
    // At most "Rank 14", which the tab always fits: hovering the tab keeps showing its own title.
    el['tab-label'].textContent = ranked && level >= 1 ? `Rank ${level}` : 'Account';
    if (!ranked) {
      writeSlot(el['rank-empty'], state.name ? RANK_UNAVAILABLE : SIGN_IN_FOR_RANK);
      return;
    }

    const top = standing.next_points === undefined || standing.next_points === null;
    let percent = 100;
    if (!top) {
      percent = Number(standing.percent);
      if (Number.isNaN(percent) || percent < 0) percent = 0;
      if (percent > 100) percent = 100;
    }

    el['rank-badge'].hidden = level === 0;
    if (level >= 1) {
      const source = `pvp/rank-${level}.png`;
      el['rank-badge'].setAttribute('src', source);
      el['tab-badge'].setAttribute('src', source);
    }
    writeSlot(el['rank-name'], level >= 1 ? `Rank ${level}` : 'No rank yet');
    writeSlot(el['rank-names'], text(standing.name));
    writeSlot(el['rank-next'], top ? 'the highest rank' : `${percent}% to Rank ${level + 1}`);
    el['rank-fill'].setAttribute('width', String(percent));

    let next = '';
    if (!top) {
      const more = Math.max(0, amount(standing.next_points) - amount(standing.points));
      next = `; ${n(more)} more for Rank ${level + 1}`;
      if (text(standing.next_name) !== '') next += ` (${text(standing.next_name)})`;
    }
    const detail = count(standing.points, 'point', 'points') + next + '.' + seasonText(rank.season);
    writeSlot(el['rank-detail'], detail);
    el.rank.title = (text(standing.name) !== '' ? text(standing.name) + ': ' : '') + detail;
  }

  function hideTotals() {
    el.contribution.hidden = true;
    el['contribution-empty'].hidden = false;
  }

  // Runs overlap (start, account change, sign-in, sign-out, upload); only the latest one may paint,
  // or a late answer for one account would show over the next account's rank.
  let latest = 0;

  async function showContribution() {
    const run = ++latest;
    if (!state.name) {
      showRank(undefined);
      hideTotals();
      return;
    }
    const digest = page.recall(SENT_SAVE + el.account.value);
    let reply;
    try {
      reply = JSON.parse(await invoke('contribution', { upload: digest ?? undefined }));
    } catch {
      if (run !== latest) return;
      showRank(undefined);
      hideTotals();
      return;
    }
    if (run !== latest) return;

    showRank(reply?.rank);
    const totals = reply?.totals && typeof reply.totals === 'object' ? reply.totals : {};
    if (!nonZero(totals.uploads) && !nonZero(totals.caches)) {
      hideTotals();
      return;
    }

    const doc = el['contribution-list'].ownerDocument;
    el['contribution-list'].replaceChildren(
      ...totalsRows(totals).map(([number, label]) => {
        const item = doc.createElement('li');
        const bold = doc.createElement('b');
        writeSlot(bold, number);
        const span = doc.createElement('span');
        writeSlot(span, label);
        item.append(bold, span);
        return item;
      }),
    );

    const added = el['last-added'];
    if (digest === null) {
      added.hidden = true;
    } else {
      const uploads = reply.uploads;
      const known = uploads !== null && typeof uploads === 'object' && Object.hasOwn(uploads, digest);
      writeSlot(added, known ? addedLine(uploads[digest]) : NOT_YET_ACCEPTED);
      added.hidden = false;
    }
    el.contribution.hidden = false;
    el['contribution-empty'].hidden = true;
  }

  return { showContribution, showRank };
}
