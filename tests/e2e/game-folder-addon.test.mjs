// The Settings screen's game folder and addon box in Chromium: the copy picker and the folder field,
// the account load, Use, Browse and the copy change, the addon texts, and installs by the button and
// by the watcher, against a scripted invoke.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests, startUploader } from './lib/harness.mjs';
import { scripted, settle } from './lib/scripted.mjs';

const withPage = pageTests();

const ROOT = '/games/World of Warcraft/_forever_';
const OTHER = '/games/World of Warcraft/_classic_';
const COPY = { path: ROOT, product: 'wowf', version: '1.15.7', label: 'WoW Forever (_forever_)' };
const CHOOSE = 'Choose your game folder: the folder that holds WTF and Interface (for example _forever_)';
const NO_ACCOUNTS = 'Error: No World of Warcraft accounts were found in the game folder.';
const NAME_IT = ' Name the game folder above.';
const STATUS = (installed, latest, outdated = false) => JSON.stringify({ installed, latest, outdated });

// Counts the interval timers the page starts, by their period.
function countIntervals() {
  window.__intervals = [];
  const start = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    window.__intervals.push(ms);
    return start(fn, ms, ...rest);
  };
}

// Attaches the module's flows to the real page, with stand-ins that record when the flows of other
// modules (render, the save check, the watcher) run.
function attach(page, watchMs = 0) {
  return page.evaluate(async (watchMs) => {
    const m = await import('/uploader.mjs');
    const f = await import('/game-folder.mjs');
    const el = m.elementMap(document);
    const ran = [];
    const flows = {
      invoke: window.__testInvoke,
      el,
      opts: { watchMs },
      state: m.newState(),
      showScreen: (name) => m.showScreenIn(el, name),
      log: m.reportLogger(window.__testInvoke),
      ...m.statusWriters(el),
      render: () => ran.push('render'),
      checkSave: async () => ran.push('checkSave'),
      forgetAccount: () => ran.push('forgetAccount'),
      showContribution: async () => ran.push('showContribution'),
      watch: async () => ran.push('watch'),
      // No upload runs.
      uploading: () => false,
      uploadsIdle: async () => {},
    };
    // The test's object is both the shared page and what the flow calls of others.
    Object.assign(flows, f.attachGameFolderAndAddon(flows, flows));
    window.__flows = flows;
    window.__ran = ran;
  }, watchMs);
}

const run = (page, flow, ...args) => page.evaluate(([flow, args]) => window.__flows[flow](...args), [flow, args]);

// What the folder row, the account select, the status lines and the addon box show.
function facts(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const select = $('game-select');
    return {
      copies: [...select.options].map((o) => [o.value, o.textContent]),
      selected: select.value,
      pickerDisabled: select.disabled,
      folder: $('folder-input').value,
      accounts: [...$('account').options].map((o) => o.value),
      account: $('account').value,
      screen: ['upload', 'account', 'settings'].filter((s) => !$('screen-' + s).hidden),
      focus: document.activeElement?.id ?? null,
      summary: [$('summary').textContent, $('summary').title],
      settings: [$('settings-status').textContent, $('settings-status').title],
      status: [$('status').textContent, $('status').className],
      addon: $('addon-state').textContent,
      button: { text: $('addon-action').textContent, hidden: $('addon-action').hidden, disabled: $('addon-action').disabled },
      ran: window.__ran ? [...window.__ran] : null,
      state: window.__flows ? { addon: window.__flows.state.addon, busy: window.__flows.state.addonBusy } : null,
    };
  });
}

// The Settings screen is hidden until a flow shows it; these act on its controls as a player would.
const type = (page, id, value) => page.evaluate(([id, value]) => { document.getElementById(id).value = value; }, [id, value]);
const press = (page, id) => page.evaluate((id) => document.getElementById(id).click(), id);
const choose = (page, value) =>
  page.evaluate((value) => {
    const select = document.getElementById('game-select');
    select.value = value;
    select.dispatchEvent(new Event('change'));
  }, value);
const until = async (done) => {
  while (!done()) await new Promise((resolve) => setTimeout(resolve, 10));
};
// The commands the page called, without the start sequence's sign-in check (the sign-in flow's).
const commands = (calls) => calls.map((c) => c.command).filter((c) => c !== 'whoami');
const reports = (calls) => calls.filter((c) => c.command === 'save_report').map((c) => JSON.parse(c.args.report));

describe('the copy picker and the folder field', () => {
  const cases = [
    {
      name: 'one copy, and it is the current folder: one option, the picker disabled',
      answers: { game_folder: ROOT, game_folders: [COPY] },
      copies: [[ROOT, COPY.label]], selected: ROOT, disabled: true, folder: ROOT,
    },
    {
      name: 'one copy, the current folder elsewhere: the copy and "Another folder", that one selected',
      answers: { game_folder: OTHER, game_folders: [COPY] },
      copies: [[ROOT, COPY.label], [OTHER, 'Another folder']], selected: OTHER, disabled: false, folder: OTHER,
    },
    {
      name: 'no copy and no game root: "No copy of WoW Forever found" and the field keeps its text',
      answers: { game_folder: new Error(CHOOSE), game_folders: [] },
      copies: [['', 'No copy of WoW Forever found']], selected: '', disabled: true, folder: 'typed by hand',
    },
    {
      name: 'a copy that differs only by letter case or a trailing separator is another folder',
      answers: { game_folder: ROOT.toUpperCase(), game_folders: [COPY, { ...COPY, path: OTHER + '/', label: 'Classic' }] },
      copies: [[ROOT, COPY.label], [OTHER + '/', 'Classic'], [ROOT.toUpperCase(), 'Another folder']],
      selected: ROOT.toUpperCase(), disabled: false, folder: ROOT.toUpperCase(),
    },
    {
      name: 'the copies cannot be listed: only the current folder',
      answers: { game_folder: ROOT, game_folders: new Error('no list') },
      copies: [[ROOT, 'Another folder']], selected: ROOT, disabled: true, folder: ROOT,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ shell: false, handler: scripted(c.answers) }, async ({ page }) => {
        await attach(page);
        await type(page, 'folder-input', 'typed by hand');
        await page.evaluate(() => document.getElementById('game-select').replaceChildren(new Option('stale', 'stale')));
        await run(page, 'showFolder', false);
        const got = await facts(page);
        assert.deepEqual(got.copies, c.copies);
        assert.equal(got.selected, c.selected);
        assert.equal(got.pickerDisabled, c.disabled);
        assert.equal(got.folder, c.folder);
        assert.deepEqual(got.screen, ['upload'], 'showFolder(false) opens nothing');
      });
    });
  }

  test('showFolder(true) opens Settings with the keyboard in the folder field', async () => {
    await withPage({ shell: false, handler: scripted({ game_folder: ROOT, game_folders: [COPY] }) }, async ({ page }) => {
      await attach(page);
      await run(page, 'showFolder', true);
      const got = await facts(page);
      assert.deepEqual(got.screen, ['settings']);
      assert.equal(got.focus, 'folder-input');
    });
  });
});

describe('the account load', () => {
  const found = { game_folder: ROOT, game_folders: [COPY], list_accounts: ['ACC#1', 'Alt'], addon_status: STATUS('1.3', '1.3') };

  test('fills the accounts, then the folder, render, the save check, the addon box and one watcher pass', async () => {
    await withPage({ shell: false, handler: scripted(found), setup: countIntervals }, async ({ page, calls }) => {
      await attach(page, 250);
      assert.equal(await run(page, 'loadAccounts'), true);
      const got = await facts(page);
      assert.deepEqual(got.accounts, ['ACC#1', 'Alt']);
      assert.equal(got.account, 'ACC#1');
      assert.deepEqual(commands(calls), ['list_accounts', 'game_folder', 'game_folders', 'addon_status']);
      // The load's own watcher pass follows the save check; the timer's passes may follow it already
      // on a slow machine, and they are all watcher passes.
      assert.deepEqual(got.ran.slice(0, 3), ['render', 'checkSave', 'watch']);
      assert.deepEqual(got.ran.slice(3).filter((step) => step !== 'watch'), []);
      assert.equal(got.addon, 'Version 1.3 is installed and up to date.');
      // A second load starts no second timer.
      assert.equal(await run(page, 'loadAccounts'), true);
      assert.deepEqual(await page.evaluate(() => window.__intervals), [250]);
      await page.waitForFunction(() => window.__ran.filter((r) => r === 'watch').length >= 3);
    });
  });

  test('with watchMs 0 the watcher runs once after each load and no timer starts', async () => {
    await withPage({ shell: false, handler: scripted(found), setup: countIntervals }, async ({ page }) => {
      await attach(page, 0);
      assert.equal(await run(page, 'loadAccounts'), true);
      assert.deepEqual(await page.evaluate(() => window.__intervals), []);
      assert.deepEqual((await facts(page)).ran, ['render', 'checkSave', 'watch']);
    });
  });

  const failures = [
    {
      name: 'no game root: the resolver\'s message, Settings opens at the folder field',
      list: new Error(CHOOSE), shown: CHOOSE, accounts: ['Kept'], ran: ['render'],
    },
    {
      name: 'a game root without accounts: the page\'s own text, an empty account select, and the account forgotten',
      list: [], shown: NO_ACCOUNTS, accounts: [], ran: ['forgetAccount', 'render', 'showContribution'],
    },
    {
      name: 'a long message is cut to 200 characters',
      list: new Error('x'.repeat(250)), shown: 'x'.repeat(200), accounts: ['Kept'], ran: ['render'],
    },
  ];
  for (const f of failures) {
    test(f.name, async () => {
      const handler = scripted({ ...found, list_accounts: f.list, game_folder: new Error(CHOOSE), game_folders: [] });
      await withPage({ shell: false, handler, setup: countIntervals }, async ({ page, calls }) => {
        await attach(page, 250);
        await page.evaluate(() => document.getElementById('account').replaceChildren(new Option('Kept', 'Kept')));
        assert.equal(await run(page, 'loadAccounts'), false);
        const got = await facts(page);
        assert.deepEqual(got.summary, [f.shown, f.shown]);
        assert.deepEqual(got.settings, [f.shown + NAME_IT, f.shown + NAME_IT]);
        assert.deepEqual(got.screen, ['settings']);
        assert.equal(got.focus, 'folder-input');
        assert.deepEqual(got.accounts, f.accounts);
        assert.deepEqual(got.ran, f.ran, 'no save check, no watcher');
        assert.deepEqual(await page.evaluate(() => window.__intervals), []);
        assert.ok(!commands(calls).includes('addon_status'));
        assert.equal(got.addon, 'Checking the addon…', 'the addon box waits for a successful load');
      });
    });
  }
});

describe('choosing a folder', () => {
  const base = { game_folder: ROOT, game_folders: [COPY], list_accounts: ['ACC'], addon_status: STATUS(null, null) };

  test('Use: the folder is sent as typed, saved, its accounts loaded, and the Upload screen shows', async () => {
    await withPage({ shell: false, handler: scripted({ ...base, set_game_root: (_, a) => a.path.trim() }) }, async ({ page, calls }) => {
      await attach(page);
            await type(page, 'folder-input', '  ' + ROOT + ' ');
      await press(page, 'folder-save');
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      const got = await facts(page);
      assert.deepEqual(calls[0], { command: 'set_game_root', args: { path: '  ' + ROOT + ' ' } });
      assert.deepEqual(got.settings, ['Game folder saved.', 'Game folder saved.']);
      assert.deepEqual(got.screen, ['upload']);
      assert.equal(got.folder, ROOT, 'the field shows the folder as saved');
    });
  });

  test('Use: a folder that is refused changes only the Settings line', async () => {
    const refused = 'That folder does not hold the game\'s WTF or Interface folder' + '!'.repeat(200);
    await withPage({ shell: false, handler: scripted({ ...base, set_game_root: new Error(refused) }) }, async ({ page, calls }) => {
      await attach(page);
      await type(page, 'folder-input', '/nowhere');
      await press(page, 'folder-save');
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      const got = await facts(page);
      assert.deepEqual(got.settings, [refused.slice(0, 200), refused.slice(0, 200)]);
      assert.deepEqual(commands(calls), ['set_game_root']);
      assert.deepEqual(got.screen, ['upload']);
      assert.equal(got.folder, '/nowhere');
    });
  });

  test('Use: a saved folder whose accounts cannot be listed says so and does not say it was saved', async () => {
    const handler = scripted({ ...base, set_game_root: ROOT, list_accounts: [] });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await attach(page);
      await type(page, 'folder-input', ROOT);
      assert.equal(await run(page, 'useFolder'), undefined);
      const got = await facts(page);
      assert.deepEqual(got.settings, [NO_ACCOUNTS + NAME_IT, NO_ACCOUNTS + NAME_IT]);
      assert.deepEqual(got.screen, ['settings']);
    });
  });

  test('Browse: a picked folder is put in the field and used at once', async () => {
    const handler = scripted({ ...base, browse_game_folder: OTHER, set_game_root: OTHER, game_folder: OTHER });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await press(page, 'folder-browse');
      await page.waitForFunction(() => document.getElementById('settings-status').textContent === 'Game folder saved.');
      assert.deepEqual(calls.slice(0, 2), [
        { command: 'browse_game_folder', args: {} },
        { command: 'set_game_root', args: { path: OTHER } },
      ]);
      const got = await facts(page);
      assert.equal(got.folder, OTHER);
      assert.deepEqual(got.screen, ['upload']);
    });
  });

  test('Browse: a cancelled picker changes nothing and says nothing', async () => {
    await withPage({ shell: false, handler: scripted({ ...base, browse_game_folder: null }) }, async ({ page, calls }) => {
      await attach(page);
      await type(page, 'folder-input', 'kept');
      await press(page, 'folder-browse');
      await until(() => calls.length > 0);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      const got = await facts(page);
      assert.deepEqual(commands(calls), ['browse_game_folder']);
      assert.equal(got.folder, 'kept');
      assert.deepEqual(got.settings, ['', '']);
    });
  });

  test('Browse: a failing picker shows its message', async () => {
    const handler = scripted({ ...base, browse_game_folder: new Error('The folder window closed unexpectedly') });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await attach(page);
      await press(page, 'folder-browse');
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      assert.deepEqual((await facts(page)).settings[0], 'The folder window closed unexpectedly');
    });
  });

  test('copy change: the chosen copy is saved and loaded, and the Settings screen stays', async () => {
    const handler = scripted({ ...base, game_folder: OTHER, game_folders: [COPY], set_game_root: (_, a) => a.path });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'showFolder', true);
      await choose(page, ROOT);
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      assert.deepEqual(calls.find((c) => c.command === 'set_game_root'), { command: 'set_game_root', args: { path: ROOT } });
      const got = await facts(page);
      assert.deepEqual(got.settings, ['Game folder saved.', 'Game folder saved.']);
      assert.deepEqual(got.screen, ['settings']);
    });
  });

  test('copy change to a copy whose accounts cannot be listed: saved, but the listing error shows', async () => {
    const handler = scripted({ ...base, game_folder: OTHER, set_game_root: ROOT, list_accounts: new Error('Permission denied') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'showFolder', false);
      await choose(page, ROOT);
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      assert.ok(commands(calls).includes('set_game_root'));
      assert.deepEqual((await facts(page)).settings[0], 'Permission denied' + NAME_IT);
    });
  });

  test('copy change refused: only the Settings line', async () => {
    const handler = scripted({ ...base, game_folder: OTHER, set_game_root: new Error('The folder could not be saved') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'showFolder', false);
      await choose(page, ROOT);
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      assert.deepEqual((await facts(page)).settings[0], 'The folder could not be saved');
      assert.ok(!commands(calls).includes('list_accounts'));
    });
  });
});

describe('the addon box', () => {
  const cases = [
    [STATUS(null, null), 'The Quorvel addon is not installed. It is not available for download yet.', null],
    [STATUS(null, '1.3.0'), 'The Quorvel addon is not installed in WoW Forever.', 'Install the addon'],
    [STATUS('1.2', '1.2.0', true), 'Version 1.2 is installed; 1.2.0 is available.', 'Update to 1.2.0'],
    [STATUS('1.3.0', '1.3.0'), 'Version 1.3.0 is installed and up to date.', null],
    [STATUS('1.10', '1.9'), 'Version 1.10 is installed and up to date.', null],
    [STATUS('1.3.0', null), 'Version 1.3.0 is installed.', null],
  ];
  test('shows each state with its button', async () => {
    let answer;
    await withPage({ shell: false, handler: scripted({ addon_status: () => answer }) }, async ({ page }) => {
      await attach(page);
      for (const [status, text, button] of cases) {
        answer = status;
        await run(page, 'addonStatus');
        const got = await facts(page);
        assert.equal(got.addon, text, status);
        assert.equal(got.button.hidden, button === null, status);
        if (button) assert.equal(got.button.text, button, status);
        assert.deepEqual(got.state.addon, JSON.parse(status));
      }
    });
  });

  test('a failed status check shows its message and keeps the last state and button', async () => {
    let answer = STATUS(null, '1.3.0');
    await withPage({ shell: false, handler: scripted({ addon_status: () => answer }) }, async ({ page }) => {
      await attach(page);
      await run(page, 'addonStatus');
      for (const failure of [new Error(CHOOSE + ' '.repeat(10) + 'x'.repeat(200)), 'not JSON']) {
        answer = failure;
        await run(page, 'addonStatus');
        const got = await facts(page);
        if (failure instanceof Error) assert.equal(got.addon, failure.message.slice(0, 200));
        else assert.match(got.addon, /JSON/);
        assert.deepEqual(got.state.addon, { installed: null, latest: '1.3.0', outdated: false });
        assert.deepEqual(got.button, { text: 'Install the addon', hidden: false, disabled: false });
      }
    });
  });
});

// An install_addon that answers only when the test lets it.
function gatedInstall() {
  const gate = {};
  gate.answers = [];
  gate.next = () =>
    new Promise((resolve) => {
      gate.answers.push(resolve);
    });
  gate.release = async (answer) => {
    while (gate.answers.length === 0) await new Promise((r) => setTimeout(r, 10));
    gate.answers.shift()(answer);
  };
  return gate;
}

describe('installing the addon', () => {
  test('by the button: the box says so while it runs, a second click does nothing, the result is logged', async () => {
    const gate = gatedInstall();
    let status = STATUS(null, '1.3.0');
    const handler = scripted({ addon_status: () => status, install_addon: () => gate.next() });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'addonStatus');
      await press(page, 'addon-action');
      await page.waitForFunction(() => document.getElementById('addon-state').textContent === 'Downloading and checking the addon…');
      let got = await facts(page);
      assert.equal(got.button.disabled, true);
      assert.equal(got.state.busy, true);
      await page.evaluate(() => document.getElementById('addon-action').click());  // disabled: nothing
      await run(page, 'installAddon', false);  // busy: returns at once
      status = STATUS('1.3.0', '1.3.0');
      await gate.release(JSON.stringify({ installed: '1.3.0' }));
      await page.waitForFunction(() => document.getElementById('addon-state').textContent.startsWith('Version'));
      got = await facts(page);
      assert.equal(commands(calls).filter((c) => c === 'install_addon').length, 1);
      const text = 'Quorvel addon 1.3.0 is installed. Type /reload in the game, or log in, to load it.';
      assert.deepEqual(got.settings, [text, text]);
      assert.deepEqual(got.status, ['', 'status'], 'the Upload line is not used by the button');
      assert.equal(got.addon, 'Version 1.3.0 is installed and up to date.');
      assert.deepEqual(got.button, { text: 'Install the addon', hidden: true, disabled: false });
      assert.equal(got.state.busy, false);
      assert.deepEqual(reports(calls), [{ operation: 'addon', result: { installed: '1.3.0' } }]);
      assert.deepEqual(commands(calls).slice(-3), ['install_addon', 'save_report', 'addon_status']);
    });
  });

  test('by the button, failing: the message on the Settings line, logged, the box asked again', async () => {
    const message = 'The addon download did not match its published checksum; nothing was installed' + '.'.repeat(300);
    const handler = scripted({ addon_status: STATUS(null, '1.3.0'), install_addon: new Error(message) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'addonStatus');
      await run(page, 'installAddon', false);
      const got = await facts(page);
      assert.deepEqual(got.settings, [message.slice(0, 300), message.slice(0, 300)]);
      assert.deepEqual(reports(calls), [{ operation: 'addon', error: message.slice(0, 512) }]);
      assert.equal(got.addon, 'The Quorvel addon is not installed in WoW Forever.');
      assert.deepEqual(got.button, { text: 'Install the addon', hidden: false, disabled: false });
      // The button always tries again.
      await press(page, 'addon-action');
      await page.waitForFunction(() => document.getElementById('addon-state').textContent.startsWith('The Quorvel'));
      await page.waitForFunction(() => !window.__flows.state.addonBusy);
      assert.equal(commands(calls).filter((c) => c === 'install_addon').length, 2);
    });
  });

  test('by the watcher: good news on the Upload screen', async () => {
    let status = STATUS('1.2', '1.3', true);
    const handler = scripted({ addon_status: () => status, install_addon: () => ((status = STATUS('1.3', '1.3')), '{"installed":"1.3"}') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'addonStatus');
      await run(page, 'installAddon', true);
      const got = await facts(page);
      assert.deepEqual(got.status, [
        'The Quorvel addon was updated to 1.3 while the game was closed; it loads at your next login.',
        'status good',
      ]);
      assert.deepEqual(got.settings, ['', '']);
      assert.equal(got.addon, 'Version 1.3 is installed and up to date.');
      assert.deepEqual(reports(calls), [{ operation: 'addon', result: { installed: '1.3' } }]);
    });
  });

  test('by the watcher: one attempt per published version in a run, failed or not', async () => {
    let status = STATUS('1.2', '1.2.0', true);
    let install = new Error('The installed addon is in use; close the game and try again');
    const handler = scripted({ addon_status: () => status, install_addon: () => install });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await attach(page);
      await run(page, 'addonStatus');
      await run(page, 'installAddon', true);
      let got = await facts(page);
      assert.deepEqual(got.status, ['The installed addon is in use; close the game and try again', 'status']);
      // The next watcher passes find it still outdated and leave it alone, and say nothing more.
      await page.evaluate(() => document.getElementById('status').textContent = '');
      await run(page, 'installAddon', true);
      await run(page, 'installAddon', true);
      got = await facts(page);
      assert.equal(commands(calls).filter((c) => c === 'install_addon').length, 1);
      assert.equal(got.status[0], '');
      // A release whose table of contents says 1.2 while its manifest says 1.2.0 stays "outdated"
      // after a successful install: still no second automatic attempt.
      install = '{"installed":"1.2.0"}';
      status = STATUS('1.2', '1.2.1', true);
      await run(page, 'addonStatus');
      await run(page, 'installAddon', true);
      await run(page, 'installAddon', true);
      assert.equal(commands(calls).filter((c) => c === 'install_addon').length, 2);
      // The button still works for the same version.
      await run(page, 'installAddon', false);
      assert.equal(commands(calls).filter((c) => c === 'install_addon').length, 3);
    });
  });
});

describe('in the page', () => {
  test('createUploader attaches the Settings handlers; a browsed folder is loaded through the whole account load', async () => {
    const handler = scripted({
      browse_game_folder: ROOT, set_game_root: ROOT, list_accounts: ['ACC'], game_folder: ROOT, game_folders: [COPY],
      whoami: () => new Promise(() => {}),
    });
    await withPage({ handler }, async ({ page, calls }) => {
      await page.click('#tab-settings');
      await page.click('#folder-browse');
      // The load ends with the addon box and the watcher's pass, whose status call is refused here.
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      await until(() => commands(calls).filter((c) => c === 'save_status').length === 2);
      const got = await facts(page);
      // The save cannot be read here: the summary is the save check's, not an account-load failure.
      assert.deepEqual(got.settings, ['Game folder saved.', 'Game folder saved.']);
      assert.deepEqual(got.screen, ['upload']);
      assert.equal(got.status[0], 'This save file could not be read: read_saved_variables is not scripted in this test');
      assert.deepEqual(got.accounts, ['ACC']);
      assert.deepEqual(got.copies, [[ROOT, COPY.label]]);
      // The start sequence waits for the sign-in check, which never answers here; the account load
      // runs the save check (the save cannot be read), the cache check, the addon box and one
      // watcher pass, which ends at its refused status call.
      assert.equal(calls[0].command, 'whoami');
      assert.deepEqual(commands(calls), ['browse_game_folder', 'set_game_root', 'list_accounts',
        'game_folder', 'game_folders', 'save_status', 'read_saved_variables', 'save_report', 'game_cache_status',
        'addon_status', 'save_status']);
    });
  });

  test('a folder without accounts leaves nothing of the account before it, and nothing to upload', async () => {
    const handler = scripted({
      whoami: '"Ada"',
      list_accounts: (call) => (call === 1 ? ['ACC#1'] : []),
      game_folder: ROOT, game_folders: [COPY],
      set_game_root: (_, args) => args.path,
      save_status: JSON.stringify({ game_running: false, modified: 1762030000000 }),
      read_saved_variables: 'QuorvelDB = { version = 4 }\n',
      parse_saved_variables: JSON.stringify({
        rows: 1234, new_rows: null, max_seq: 48, latest_time: '2026-11-01 21:45:10', hash_chain_verified: true,
        held_for_review: false, combat_log_since: 1762000000,
      }),
      preview: 'null',
      game_cache_status: JSON.stringify({ sha256: 'c'.repeat(64) }),
      combat_logs_status: JSON.stringify([{ name: 'WoWCombatLog-111125_201500.txt', size: 1200 }]),
      addon_status: STATUS('1.3', '1.3'),
      contribution: 'null',
      update_check: JSON.stringify({ available: false, current: '0.16.0', version: null }),
      upload_saved_variables: new Error('The daily upload limit is reached; try again tomorrow'),
    });
    const upload = (page) => page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        seal: $('seal').hidden ? null : $('seal').textContent,
        played: $('played').hidden ? null : $('played').textContent,
        news: !$('news').hidden,
        summary: $('summary').textContent,
        status: $('status').textContent,
        primary: [$('primary').textContent, $('primary').disabled],
      };
    });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startUploader(page, { watchMs: 0 });
      // The account's upload is refused: its message stays, and so does the offer to upload.
      await page.click('#primary');
      await page.waitForFunction(() => document.getElementById('status').textContent.endsWith('again when ready.'));
      await page.waitForFunction(() => !document.getElementById('primary').disabled);
      const before = await upload(page);
      assert.deepEqual([before.seal, before.played, before.primary],
        ['Seal intact', 'Last played 2026-11-01 21:45 (game time)', ['Upload 1,234 entries and the game cache', false]]);

      await page.click('#tab-settings');
      await page.fill('#folder-input', OTHER);
      await page.click('#folder-save');
      await page.waitForFunction((text) => document.getElementById('settings-status').textContent === text, NO_ACCOUNTS + NAME_IT);
      await page.click('#tab-upload');
      assert.deepEqual(await upload(page), {
        seal: null, played: null, news: false, summary: NO_ACCOUNTS, status: '', primary: ['No save file yet', true],
      });
      await press(page, 'primary');
      await settle(page);
      assert.equal(commands(calls).filter((c) => c.startsWith('upload_')).length, 1, 'only the refused upload went');
    });
  });
});
