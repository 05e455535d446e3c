// The game folder and the collector addon, on the Settings screen: the picker of installed game
// copies, the folder field with Browse and Use, the account load that starts the page's work, and
// the addon box with its install button (which the watcher also uses, by itself, while the game is
// closed).

import { errorText, present, writeSlot } from './common.mjs';

export const NO_ACCOUNTS = 'Error: No World of Warcraft accounts were found in the game folder.';
export const NAME_THE_FOLDER = ' Name the game folder above.';
export const FOLDER_SAVED = 'Game folder saved.';
export const ANOTHER_FOLDER = 'Another folder';
export const NO_COPY = 'No copy of WoW Forever found';
export const INSTALLING = 'Downloading and checking the addon…';

const cut = (error, length) => errorText(error).slice(0, length);

function addOption(select, value, text) {
  const option = select.ownerDocument.createElement('option');
  option.value = value;
  option.textContent = text;
  select.append(option);
}

// Attaches the handlers of the Settings screen's folder row and addon box. `page` holds what the flows
// share (invoke, el, opts, state, showScreen, say, settingsSay, log) and `calls` the functions of
// the flows that this one calls (render, checkSave, forgetAccount, showContribution, watch,
// uploading, uploadsIdle). Gives the flows other modules call.
export function attachGameFolderAndAddon(page, calls) {
  const { invoke, el, opts, state } = page;

  // The watcher's interval runs from the first successful account load for the life of the page.
  let watching = false;
  // Published versions that an automatic install has been tried for in this run. A failing install,
  // or a release whose table of contents names a lower version than its manifest (1.2 against
  // 1.2.0), would otherwise be tried again at every watcher pass; the button always tries.
  const triedAutomatically = new Set();

  async function showFolder(ask) {
    let current = '';
    try {
      const answer = await invoke('game_folder');
      if (typeof answer === 'string') current = answer;
    } catch {
      // No game root yet: the field keeps what the player typed.
    }
    let copies = [];
    try {
      const answer = await invoke('game_folders');
      if (Array.isArray(answer)) copies = answer;
    } catch {
      // No copies to offer.
    }
    const select = el['game-select'];
    select.replaceChildren();
    for (const copy of copies) addOption(select, String(copy?.path), String(copy?.label));
    if (!copies.some((copy) => copy?.path === current)) {
      addOption(select, current, current !== '' ? ANOTHER_FOLDER : NO_COPY);
    }
    select.value = current;
    select.disabled = select.options.length < 2;
    if (current !== '') el['folder-input'].value = current;
    if (ask) {
      page.showScreen('settings');
      el['folder-input'].focus();
    }
  }

  async function loadAccounts() {
    // Set when this load took the selected account away: a folder that lists none.
    let emptied = false;
    try {
      const answer = await invoke('list_accounts');
      const names = Array.isArray(answer) ? answer.map(String) : [];
      // An upload files what it sent under the account selected when it began: the list is
      // replaced only once no upload runs (a folder may be chosen while one does).
      while (calls.uploading()) await calls.uploadsIdle();
      const account = el.account;
      emptied = names.length === 0 && account.value !== '';
      account.replaceChildren();
      for (const name of names) addOption(account, name, name);
      if (names.length === 0) throw new Error(NO_ACCOUNTS);
      account.value = names[0];
      await showFolder(false);
      calls.render();
      await calls.checkSave();
      await addonStatus();
      if (!watching && opts.watchMs > 0) {
        watching = true;
        // A pass that fails ends there; the next one comes on time.
        setInterval(() => {
          Promise.resolve()
            .then(() => calls.watch())
            .catch(() => {});
        }, opts.watchMs);
      }
      await calls.watch();
      return true;
    } catch (error) {
      if (emptied) calls.forgetAccount();
      const text = cut(error, 200);
      writeSlot(el.summary, text);
      page.settingsSay(text + NAME_THE_FOLDER);
      await showFolder(true);
      calls.render();
      // The Account screen's last upload was that account's.
      if (emptied) await calls.showContribution();
      return false;
    }
  }

  async function useFolder() {
    try {
      await invoke('set_game_root', { path: el['folder-input'].value });
    } catch (error) {
      page.settingsSay(cut(error, 200));
      return;
    }
    if (await loadAccounts()) {
      page.settingsSay(FOLDER_SAVED);
      page.showScreen('upload');
    }
  }

  async function browse() {
    let picked;
    try {
      picked = await invoke('browse_game_folder');
    } catch (error) {
      page.settingsSay(cut(error, 200));
      return;
    }
    if (!present(picked) || picked === '') return;
    el['folder-input'].value = String(picked);
    await useFolder();
  }

  async function changeCopy() {
    try {
      await invoke('set_game_root', { path: el['game-select'].value });
    } catch (error) {
      page.settingsSay(cut(error, 200));
      return;
    }
    if (await loadAccounts()) page.settingsSay(FOLDER_SAVED);
  }

  async function addonStatus() {
    let status;
    try {
      status = JSON.parse(await invoke('addon_status'));
    } catch (error) {
      writeSlot(el['addon-state'], cut(error, 200));
      return;
    }
    state.addon = status;
    const action = el['addon-action'];
    action.hidden = true;
    const installed = status?.installed;
    const latest = status?.latest;
    let text;
    if (!present(installed)) {
      if (present(latest)) {
        text = 'The Quorvel addon is not installed in WoW Forever.';
        writeSlot(action, 'Install the addon');
        action.hidden = false;
      } else {
        text = 'The Quorvel addon is not installed. It is not available for download yet.';
      }
    } else if (status.outdated === true) {
      text = `Version ${installed} is installed; ${latest} is available.`;
      writeSlot(action, `Update to ${latest}`);
      action.hidden = false;
    } else if (present(latest)) {
      text = `Version ${installed} is installed and up to date.`;
    } else {
      text = `Version ${installed} is installed.`;
    }
    writeSlot(el['addon-state'], text);
  }

  async function installAddon(auto) {
    if (state.addonBusy) return;
    if (auto) {
      const version = state.addon?.latest;
      if (triedAutomatically.has(version)) return;
      triedAutomatically.add(version);
    }
    state.addonBusy = true;
    el['addon-action'].disabled = true;
    writeSlot(el['addon-state'], INSTALLING);
    const tell = auto ? (text, good) => page.say(text, good) : (text) => page.settingsSay(text);
    try {
      const result = JSON.parse(await invoke('install_addon'));
      const installed = result?.installed;
      if (auto) {
        tell(`The Quorvel addon was updated to ${installed} while the game was closed; it loads at your next login.`, true);
      } else {
        tell(`Quorvel addon ${installed} is installed. Type /reload in the game, or log in, to load it.`);
      }
      await page.log('addon', result);
    } catch (error) {
      tell(cut(error, 300), false);
      await page.log('addon', undefined, errorText(error));
    }
    el['addon-action'].disabled = false;
    state.addonBusy = false;
    await addonStatus();
  }

  el['folder-save'].addEventListener('click', () => useFolder());
  el['folder-browse'].addEventListener('click', () => browse());
  el['game-select'].addEventListener('change', () => changeCopy());
  el['addon-action'].addEventListener('click', () => installAddon(false));

  return { showFolder, loadAccounts, useFolder, addonStatus, installAddon };
}

export function attach(page, calls) {
  return attachGameFolderAndAddon(page, calls);
}
