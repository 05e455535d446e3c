// The page in its busiest state: every slot holding the longest text that the page can write there
// (errors at their cut length, the largest counts), every optional part shown. Also a "short" state
// with the same parts shown and one-word texts, to check that no text moves anything.

const filler =
  'Quorvel could not be reached because the connection was reset while the request was still being ' +
  'sent; check the network connection of this computer and any firewall or proxy settings, then try ' +
  'again in a few minutes when the service is back. ';

// A realistic error text of exactly `length` characters.
export function errorText(length) {
  let text = '';
  while (text.length < length) text += filler;
  return text.slice(0, length);
}

const big = '1,234,567';

export const LONGEST = {
  'tab-label': 'Rank 14',
  summary: errorText(200),
  'new-you': `${big} NPCs · ${big} quests · ${big} zones · ${big} bosses · ${big} chests and nodes`,
  'new-quorvel': `${big} NPCs · ${big} quests · ${big} zones · ${big} bosses · ${big} chests and nodes`,
  'new-note': 'these confirm what Quorvel has',
  seal: 'Some entries look unusual; a person will check them',
  played: 'Last played 2026-11-01 21:45 (game time)',
  game: 'WoW Forever is running. The game saves your data when you log out or type /reload.',
  code: 'WXYZ-2345',
  'code-help':
    'Your browser opened Quorvel. Check that it shows this code, then click Approve. No browser? Go to ' +
    'https://quorvel.example.org/connect?code=WXYZ-2345&device=the-long-name-of-this-gaming-computer-at-home',
  primary: `Upload ${big} new entries and the game cache`,
  status: errorText(300) + ' Nothing is lost: upload the same file again when ready.',
  'rank-name': 'Rank 14',
  'rank-names': 'Grand Marshal of the Everlasting Northern Expedition',
  'rank-next': '99.999% to Rank 14',
  'rank-detail':
    `${big} points; ${big} more for Rank 14 (Grand Marshal of the Everlasting Northern Expedition). ` +
    `Autumn of the Long Night: Rank 13, ${big} points so far, until 31 December.`,
  'rank-empty': 'Your rank is not available right now.',
  who: 'Signed in as ' + 'Mistwalker-Silverpine-Brightwater-Thornfield-Ravenholdt-'.repeat(3),
  'account-status': errorText(420),
  'last-added':
    `Your last upload added ${big} new NPCs, ${big} kills for drop rates, ${big} chests and nodes, ` +
    `${big} fish caught, ${big} new quest givers and enders, ${big} new bosses.`,
  'update-state': errorText(200),
  'update-action': 'Restart to update',
  'settings-status': errorText(200) + ' Name the game folder above.',
  'addon-state': errorText(200),
  'addon-action': 'Update to 10.20.300-beta.4',
  'feedback-status': errorText(300),
  report: JSON.stringify({ rows: 1234567, note: errorText(400) }, null, 2),
};

export const TALLY_LABELS = [
  'accepted uploads', 'NPCs recorded', 'NPCs on Quorvel', 'NPCs you sent first', 'zones',
  'kills for drop rates', 'chests and nodes', 'fish caught', 'quest givers and enders', 'bosses',
  'game cache records',
];

export const BUSIEST = {
  texts: LONGEST,
  tally: TALLY_LABELS.map((label) => ['123,456,789', label]),
  accounts: ['MISTWALKERSILVERPINE#1', 'THORNFIELDRAVENHOLDT#2'],
  copies: [
    ['/home/player/.wine/drive_c/Program Files (x86)/World of Warcraft/_forever_', 'WoW Forever (Program Files (x86))'],
    ['/home/player/Games/lutris/world-of-warcraft/drive_c/World of Warcraft/_forever_ptr_', 'WoW Forever PTR'],
    ['/somewhere/else/entirely', 'Another folder'],
  ],
  folder: '/home/player/Games/lutris/world-of-warcraft/drive_c/Program Files (x86)/World of Warcraft/_forever_',
  feedback: errorText(1000),
};

export const SHORT = {
  texts: Object.fromEntries(Object.keys(LONGEST).map((id) => [id, 'x'])),
  tally: TALLY_LABELS.map(() => ['1', 'x']),
  accounts: ['A', 'B'],
  copies: [['/a', 'a'], ['/b', 'b']],
  folder: '/a',
  feedback: 'x',
};

// Runs in the page: writes the given texts and shows every optional part. Self-contained, since
// playwright hands its source to the browser.
export function fillPage(fill) {
  const $ = (id) => document.getElementById(id);
  for (const [id, text] of Object.entries(fill.texts)) {
    $(id).textContent = text;
    $(id).title = text;
  }
  const replaceOptions = (select, rows) => {
    select.replaceChildren(...rows.map(([value, label]) => new Option(label, value)));
  };
  replaceOptions($('account'), fill.accounts.map((name) => [name, name]));
  replaceOptions($('game-select'), fill.copies);
  $('game-select').disabled = false;
  $('folder-input').value = fill.folder;
  $('feedback-text').value = fill.feedback;
  $('contribution-list').replaceChildren(
    ...fill.tally.map(([number, label]) => {
      const item = document.createElement('li');
      const bold = document.createElement('b');
      bold.textContent = number;
      const span = document.createElement('span');
      span.textContent = label;
      item.append(bold, span);
      return item;
    }),
  );
  for (const id of ['account', 'news', 'seal', 'played', 'rank', 'rank-badge', 'tab-badge', 'signout',
    'contribution', 'last-added', 'update-action', 'addon-action']) {
    $(id).hidden = false;
  }
  $('contribution-empty').hidden = true;
  $('rank-empty').hidden = true;
  $('rank-badge').src = 'pvp/rank-14.png';
  $('tab-badge').src = 'pvp/rank-14.png';
  $('rank-fill').setAttribute('width', '62.5');
  $('primary').disabled = false;
}

// Runs in the page: what of the shown screen (and the header) overflows, scrolls or leaves the
// window, and the box of every rendered element, keyed by a stable path.
export function measureFrame() {
  const problems = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const root = document.scrollingElement;
  if (root.scrollHeight > vh || root.scrollWidth > vw) {
    problems.push(`the document scrolls: ${root.scrollWidth}x${root.scrollHeight} in ${vw}x${vh}`);
  }
  if (document.body.scrollHeight > document.body.clientHeight) problems.push('the body overflows');
  const screen = document.querySelector('main.screen:not([hidden])');
  const region = [document.querySelector('header.bar'), screen];
  const keyOf = (node) => {
    if (node.id) return '#' + node.id;
    if (node === document.body) return 'body';
    const parent = node.parentElement;
    return keyOf(parent) + '>' + node.tagName.toLowerCase() + ':' + [...parent.children].indexOf(node);
  };
  const boxes = {};
  const inSlot = (node) => node.parentElement.closest('[data-slot]') !== null;
  for (const top of region) {
    for (const node of [top, ...top.querySelectorAll('*')]) {
      if (node.closest('.visually-hidden') || !node.getClientRects().length) continue;
      const r = node.getBoundingClientRect();
      const key = keyOf(node);
      if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) {
        problems.push(`${key} leaves the window: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
      const style = getComputedStyle(node);
      const isSlot = node.hasAttribute('data-slot');
      // Containers must hold their content; a slot cuts or clamps its own text instead.
      if (!isSlot && !inSlot(node) && !['svg', 'rect', 'img', 'select', 'input', 'textarea', 'option'].includes(node.tagName.toLowerCase())) {
        if (node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1) {
          problems.push(`${key} overflows: content ${node.scrollWidth}x${node.scrollHeight} in ${node.clientWidth}x${node.clientHeight}`);
        }
      }
      if (isSlot && style.visibility !== 'hidden') {
        const parent = node.parentElement.getBoundingClientRect();
        if (r.right > parent.right + 0.5 || r.left < parent.left - 0.5) problems.push(`${key} is wider than its container`);
      }
      if (!inSlot(node)) boxes[key] = { top: Math.round(r.top * 10) / 10, height: Math.round(r.height * 10) / 10 };
    }
  }
  return { problems, boxes };
}

// Runs in the page: the height and line height of every rendered slot of the shown screen, the
// header and the dialog, with how its text is cut.
export function measureSlots() {
  const out = [];
  for (const node of document.querySelectorAll('[data-slot]')) {
    if (!node.getClientRects().length) continue;
    if (node.closest('main.screen[hidden]')) continue;
    const style = getComputedStyle(node);
    const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const border = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    out.push({
      id: node.id,
      slot: node.dataset.slot,
      tag: node.tagName.toLowerCase(),
      lineHeight: parseFloat(style.lineHeight),
      contentHeight: node.getBoundingClientRect().height - padding - border,
      height: node.getBoundingClientRect().height,
      whiteSpace: style.whiteSpace,
      textOverflow: style.textOverflow,
      overflow: style.overflowX,
      clamp: style.webkitLineClamp,
      rows: node.children.length,
    });
  }
  return out;
}
