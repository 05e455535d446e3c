// What the page holds as loaded, element by element, in document order: every id with its element,
// class, text slot, first visibility, first text (null: not checked, the element holds other
// elements) and attributes. A `label` is the text of the toggle that wraps a checkbox.

const polite = { role: 'status', 'aria-live': 'polite' };
const tab = (controls, selected) => ({ role: 'tab', 'aria-selected': selected, 'aria-controls': controls });
const panel = (tabId) => ({ role: 'tabpanel', 'aria-labelledby': tabId });

export const ELEMENTS = [
  // header and tabs
  { id: 'tab-upload', tag: 'button', cls: 'tab', text: 'Upload', attrs: tab('screen-upload', 'true') },
  { id: 'tab-account', tag: 'button', cls: 'tab', text: null, attrs: { ...tab('screen-account', 'false'), title: 'Your rank and account' } },
  { id: 'tab-badge', tag: 'img', cls: 'tab-badge', hidden: true, text: '', attrs: { alt: '', width: '20', height: '20', src: null } },
  { id: 'tab-label', tag: 'span', slot: 'line', text: 'Account' },
  { id: 'tab-settings', tag: 'button', cls: 'tab', text: 'Settings', attrs: tab('screen-settings', 'false') },

  // Upload screen
  { id: 'screen-upload', tag: 'main', cls: 'screen', text: null, attrs: panel('tab-upload') },
  { id: 'main-heading', tag: 'h1', text: 'Share what you discovered' },
  { id: 'save', tag: 'div', cls: 'save', text: null },
  { id: 'account', tag: 'select', slot: 'line', hidden: true, text: '' },
  { id: 'refresh', tag: 'button', cls: 'button-secondary', text: 'Check again' },
  { id: 'summary', tag: 'p', cls: 'summary', slot: 'line', text: 'Looking for your save file…' },
  { id: 'news', tag: 'dl', cls: 'news', hidden: true, text: null },
  { id: 'new-you', tag: 'dd', slot: 'line', text: '' },
  { id: 'new-quorvel', tag: 'dd', slot: 'line', text: '' },
  { id: 'new-note', tag: 'dd', cls: 'note', slot: 'line', text: 'nobody has sent these yet' },
  { id: 'seal', tag: 'span', cls: 'chip', slot: 'line', hidden: true, text: '' },
  { id: 'played', tag: 'span', cls: 'muted', slot: 'line', hidden: true, text: '' },
  { id: 'game', tag: 'p', cls: 'muted', slot: '2', text: '' },
  { id: 'code-panel', tag: 'div', cls: 'code-panel', hidden: true, text: null },
  { id: 'code', tag: 'p', cls: 'code', slot: 'line', text: '— — — —' },
  {
    id: 'code-help', tag: 'p', cls: 'muted', slot: '3',
    text: 'Your browser opened Quorvel. Check that it shows this code, then click Approve. This window continues by itself.',
  },
  { id: 'primary', tag: 'button', cls: 'button-primary', slot: 'line', text: 'Upload to Quorvel', attrs: { disabled: '' } },
  { id: 'status', tag: 'p', cls: 'status', slot: '3', text: '', attrs: polite },
  { id: 'how', tag: 'section', cls: 'side-part', text: null, attrs: { 'aria-labelledby': 'how-heading' } },
  { id: 'how-heading', tag: 'h2', text: 'How it works' },

  // Account screen
  { id: 'screen-account', tag: 'main', cls: 'screen', hidden: true, text: null, attrs: panel('tab-account') },
  { id: 'rank-heading', tag: 'h1', text: 'Your rank' },
  { id: 'rank', tag: 'div', cls: 'rank-card', hidden: true, text: null },
  { id: 'rank-badge', tag: 'img', cls: 'rank-badge', text: '', attrs: { alt: '', width: '64', height: '64', src: null } },
  { id: 'rank-name', tag: 'p', cls: 'summary', slot: 'line', text: '' },
  { id: 'rank-names', tag: 'p', cls: 'muted', slot: 'line', text: '' },
  { id: 'rank-fill', tag: 'rect', cls: 'meter-fill', text: '', attrs: { width: '0', height: '4' } },
  { id: 'rank-next', tag: 'p', cls: 'rank-next', slot: 'line', text: '' },
  { id: 'rank-detail', tag: 'p', cls: 'muted', slot: '3', text: '' },
  { id: 'rank-empty', tag: 'p', cls: 'muted', slot: '3', text: 'Sign in on the Upload screen to see your rank.' },
  { id: 'who', tag: 'span', slot: 'line', text: 'Checking sign-in…' },
  { id: 'signout', tag: 'button', cls: 'link-button', hidden: true, text: 'Sign out' },
  { id: 'open-account', tag: 'button', cls: 'button-secondary', text: 'Open my account' },
  { id: 'open-feedback', tag: 'button', cls: 'button-secondary', text: 'Send feedback' },
  { id: 'account-status', tag: 'p', cls: 'status', slot: '2', text: '', attrs: polite },
  { id: 'contribution', tag: 'section', cls: 'side-part', hidden: true, text: null, attrs: { 'aria-labelledby': 'contribution-heading' } },
  { id: 'contribution-heading', tag: 'h2', text: 'Your contribution' },
  { id: 'contribution-list', tag: 'ul', cls: 'tally', slot: 'list', text: '', attrs: { 'data-rows': '11' } },
  { id: 'last-added', tag: 'p', cls: 'muted', slot: '3', hidden: true, text: '' },
  { id: 'contribution-empty', tag: 'section', cls: 'side-part', text: null, attrs: { 'aria-labelledby': 'contribution-empty-heading' } },
  { id: 'contribution-empty-heading', tag: 'h2', text: 'Your contribution' },

  // Settings screen
  { id: 'screen-settings', tag: 'main', cls: 'screen', hidden: true, text: null, attrs: panel('tab-settings') },
  { id: 'settings-heading', tag: 'h1', text: 'Settings' },
  { id: 'auto', tag: 'input', text: '', label: 'Upload automatically after playing', attrs: { type: 'checkbox' } },
  { id: 'share-cache', tag: 'input', text: '', label: "Share the game's caches", attrs: { type: 'checkbox' } },
  { id: 'share-logs', tag: 'input', text: '', label: 'Share my combat logs', attrs: { type: 'checkbox' } },
  { id: 'update-check', tag: 'input', text: '', label: 'Check for new versions', attrs: { type: 'checkbox' } },
  { id: 'update-install', tag: 'input', text: '', label: 'Install automatically', attrs: { type: 'checkbox' } },
  { id: 'update-restart', tag: 'input', text: '', label: 'Restart automatically', attrs: { type: 'checkbox' } },
  { id: 'update-state', tag: 'span', slot: 'line', text: 'Checking for a new version…' },
  { id: 'update-action', tag: 'button', cls: 'link-button', slot: 'line', hidden: true, text: 'Update now' },
  { id: 'update-now', tag: 'button', cls: 'link-button', text: 'Check now' },
  { id: 'folder-row', tag: 'div', cls: 'folder-row', text: null },
  { id: 'game-select', tag: 'select', text: '', attrs: { disabled: '' } },
  {
    id: 'folder-input', tag: 'input', text: '',
    attrs: { type: 'text', spellcheck: 'false', autocomplete: 'off', placeholder: '/Applications/World of Warcraft/_forever_' },
  },
  { id: 'folder-browse', tag: 'button', cls: 'button-secondary', text: 'Browse…' },
  { id: 'folder-save', tag: 'button', cls: 'button-secondary', text: 'Use this folder' },
  { id: 'settings-status', tag: 'p', cls: 'status', slot: '2', text: '', attrs: polite },
  { id: 'addon-state', tag: 'p', cls: 'muted', slot: '2', text: 'Checking the addon…' },
  { id: 'addon-action', tag: 'button', cls: 'button-secondary', slot: 'line', hidden: true, text: 'Install the addon' },
  { id: 'copy-report', tag: 'button', cls: 'button-secondary', text: 'Copy the report' },
  { id: 'report', tag: 'pre', slot: 'none', text: '' },

  // feedback dialog
  { id: 'feedback-dialog', tag: 'dialog', cls: 'dialog', text: null, attrs: { 'aria-labelledby': 'feedback-heading', open: null } },
  { id: 'feedback-heading', tag: 'h2', text: 'Send feedback' },
  { id: 'feedback-text', tag: 'textarea', text: '', attrs: { maxlength: '1000', rows: '15' } },
  { id: 'feedback-status', tag: 'p', cls: 'status', slot: '2', text: '', attrs: polite },
  { id: 'feedback-cancel', tag: 'button', cls: 'button-secondary', text: 'Close' },
  { id: 'feedback-send', tag: 'button', cls: 'button-primary', text: 'Send' },
];

// Ids that the script never looks up.
export const UNUSED_BY_SCRIPT = [
  'how', 'folder-row', 'main-heading', 'how-heading', 'rank-heading', 'contribution-heading',
  'contribution-empty-heading', 'settings-heading', 'feedback-heading',
];

// Fixed texts without ids: [selector, expected texts of every match, in order].
export const FIXED_TEXTS = [
  ['.brand', ['QQuorvel Uploader']],
  ['.brand > .mark[aria-hidden="true"]', ['Q']],
  ['nav.tabs[role="tablist"][aria-label="Screens"] > [role="tab"]', ['Upload', 'Account', 'Settings']],
  ['.save-head > .caps', ['Your save file']],
  ['.save-actions > label.visually-hidden[for="account"]', ['Game account']],
  ['#news > dt', ['New for you', 'New to Quorvel', '']],
  ['.save-meta > *', ['', '']],
  ['#code-panel > .caps', ['Confirm in your browser']],
  [
    '.steps > li',
    [
      '1Play WoW Forever with the Quorvel addon enabled. It records what you discover.',
      '2Finish your session: log out or type /reload. The game saves the file then.',
      '3Upload here, or let the app do it; minimize it to keep it running in the system tray.',
    ],
  ],
  ['.steps > li > .num', ['1', '2', '3']],
  ['.steps > li strong', ['Play WoW Forever', 'Finish your session', 'Upload']],
  ['#screen-upload .side > .fine', ['Files are encrypted and tied to your account, and Quorvel checks every file.']],
  ['#screen-account .card > p.muted', ['Your uploads, their review state, and connected PCs are on your account page.']],
  ['#contribution-empty > p.muted', ['Your totals appear here once Quorvel accepts an upload of yours.']],
  ['.option-group > .caps', ['Uploads', 'App updates']],
  [
    '.toggle[title]',
    ['Share my combat logs'],
  ],
  ['#folder-row > label.caps[for="game-select"]', ['Game']],
  ['#folder-row > label.visually-hidden[for="folder-input"]', ['Game folder']],
  [
    '#folder-row > p.muted',
    [
      "The app finds WoW Forever by itself; with a PTR or beta installed too, pick it above. Elsewhere, browse to the folder that holds the game's WTF and Interface folders (on Linux, inside your Wine or Lutris prefix).",
    ],
  ],
  ['#screen-settings .side > .side-box > h2', ['Quorvel addon', 'Technical report']],
  [
    '#screen-settings .side > .side-box > p.muted:not([id])',
    ['What the app found in your save and the result of the last step, to paste into a message to Quorvel.'],
  ],
  [
    '#feedback-dialog > p.muted',
    [
      "Wrong data, a bug, or an idea. It goes privately to the people who run Quorvel, with this app's version and your last upload's fingerprint.",
    ],
  ],
  ['#feedback-dialog > label.visually-hidden[for="feedback-text"]', ['Your message']],
  ['#feedback-dialog > .dialog-actions > button', ['Close', 'Send']],
];

export const SHARE_LOGS_TITLE =
  "Only when you ticked the box in the addon's panel. Only your own fights go; every player's name is removed first.";

// How each region is put together: [selector of the parent, the signature of each child in order].
// A signature is the tag, then #id or .class names as the page has them.
export const STRUCTURE = [
  ['body', ['header.bar', 'main#screen-upload.screen', 'main#screen-account.screen', 'main#screen-settings.screen', 'dialog#feedback-dialog.dialog', 'script']],
  ['header.bar', ['div.brand', 'nav.tabs']],
  ['#screen-upload', ['div.card', 'div.side']],
  ['#screen-upload > .card', ['h1#main-heading', 'div.stack', 'button#primary.button-primary', 'p#status.status']],
  ['#screen-upload .stack', ['div#save.save', 'div#code-panel.code-panel']],
  ['#save', ['div.save-head', 'p#summary.summary', 'dl#news.news', 'div.save-meta', 'p#game.muted']],
  ['.save-head', ['span.caps', 'div.save-actions']],
  ['.save-actions', ['label.visually-hidden', 'select#account', 'button#refresh.button-secondary']],
  ['.save-meta', ['span#seal.chip', 'span#played.muted']],
  ['#code-panel', ['span.caps', 'p#code.code', 'p#code-help.muted']],
  ['#screen-upload > .side', ['section#how.side-part', 'p.fine']],
  ['#how', ['h2#how-heading', 'ol.steps']],
  ['#screen-account', ['div.card', 'div.side']],
  ['#screen-account > .card', ['h1#rank-heading', 'div.stack', 'hr', 'div.account-row', 'p.muted', 'div.actions', 'p#account-status.status']],
  ['#screen-account > .card > .stack', ['div#rank.rank-card', 'p#rank-empty.muted']],
  ['#rank', ['img#rank-badge.rank-badge', 'div.rank-title', 'svg.rank-meter', 'p#rank-next.rank-next', 'p#rank-detail.muted']],
  ['.rank-title', ['p#rank-name.summary', 'p#rank-names.muted']],
  ['.rank-meter', ['rect.meter-back', 'rect#rank-fill.meter-fill']],
  ['.account-row', ['span#who', 'button#signout.link-button']],
  ['#screen-account .actions', ['button#open-account.button-secondary', 'button#open-feedback.button-secondary']],
  ['#screen-account > .side', ['div.stack']],
  ['#screen-account > .side > .stack', ['section#contribution.side-part', 'section#contribution-empty.side-part']],
  ['#contribution', ['h2#contribution-heading', 'ul#contribution-list.tally', 'p#last-added.muted']],
  ['#contribution-empty', ['h2#contribution-empty-heading', 'p.muted']],
  ['#screen-settings', ['div.card', 'div.side']],
  ['#screen-settings > .card', ['h1#settings-heading', 'div.options', 'div#folder-row.folder-row', 'p#settings-status.status']],
  ['.options', ['div.option-group', 'div.option-group', 'div.updates-head']],
  ['.updates-head', ['span#update-state', 'button#update-action.link-button', 'button#update-now.link-button']],
  [
    '#folder-row',
    ['label.caps', 'select#game-select', 'label.visually-hidden', 'input#folder-input', 'button#folder-browse.button-secondary', 'button#folder-save.button-secondary', 'p.muted'],
  ],
  ['#screen-settings > .side', ['div.side-box', 'div.side-box']],
  ['#feedback-dialog', ['h2#feedback-heading', 'p.muted', 'label.visually-hidden', 'textarea#feedback-text', 'p#feedback-status.status', 'div.dialog-actions']],
];
