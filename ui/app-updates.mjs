// App updates on the Settings screen: the three update boxes, the status line with its action
// button and "Check now", and the flow that checks at start and every six hours, downloads a found
// update and installs it at once or when the player says so.
//
// attachUpdates(page) wires the controls and hands back the flow; `page` is the shared object of
// createUploader (invoke, el, opts, state, remember, updateSay).

import { UPDATE_EVERY_MS, UPDATE_KEYS, errorText } from './common.mjs';

// Longest error text the update line shows.
export const UPDATE_ERROR_LIMIT = 200;
// How often a restart the player asked for looks again whether an addon install has finished.
export const ADDON_WAIT_MS = 250;

// A failed command's message (the shell rejects with an Error holding the plain text), cut to what
// the line shows.
const cut = (error) => errorText(error).slice(0, UPDATE_ERROR_LIMIT);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function attachUpdates(page) {
  const { invoke, el, opts, state, remember, updateSay } = page;
  const boxes = { check: el['update-check'], install: el['update-install'], restart: el['update-restart'] };

  function updateBoxes() {
    boxes.install.disabled = !boxes.check.checked;
    boxes.restart.disabled = !boxes.check.checked || !boxes.install.checked;
  }

  // The answer of update_check; a refusal rejects with its message.
  async function askForUpdate() {
    const answer = JSON.parse(await invoke('update_check'));
    return { available: answer?.available === true, current: answer?.current, version: answer?.version };
  }

  // A save check, an upload, a sign-in or an addon install runs: an unasked restart waits for it.
  // An addon install cut off between its two folder renames would leave no collector addon.
  const somethingRuns = () => state.busy || state.pairing || state.addonBusy;

  async function applyUpdate(force = false) {
    const update = state.update;
    if (!update.ready || update.busy) return;
    if (!force && (!boxes.restart.checked || somethingRuns())) {
      updateSay(`Version ${update.version} is ready.`, 'Restart to update');
      return;
    }
    update.busy = true;
    updateSay(`Restarting to update to ${update.version}…`);
    try {
      // Even when the player asks, a running addon install is let finish first.
      while (state.addonBusy) await pause(ADDON_WAIT_MS);
      await invoke('update_install');
      // On success the program restarts and this page goes with it.
    } catch (error) {
      // The native side has dropped the failed update, so the page forgets it too: "Try again" and
      // the next checks then check and download afresh instead of asking to install nothing.
      update.ready = false;
      update.version = null;
      updateSay(cut(error), 'Try again');
    } finally {
      update.busy = false;
    }
  }

  async function downloadUpdate(version) {
    const update = state.update;
    update.busy = true;
    updateSay(`Downloading version ${version}…`);
    try {
      update.version = String(await invoke('update_download'));
      update.ready = true;
    } catch (error) {
      updateSay(cut(error), 'Try again');
    } finally {
      update.busy = false;
    }
  }

  async function checkUpdates(manual = false) {
    updateBoxes();
    if (state.update.busy) return;
    if (state.update.ready) {
      await applyUpdate(false);
      return;
    }
    if (!manual && !boxes.check.checked) {
      updateSay('Checking for new versions is off.');
      return;
    }
    if (manual) updateSay('Checking for a new version…');
    let answer;
    try {
      answer = await askForUpdate();
    } catch (error) {
      updateSay(cut(error));
      return;
    }
    if (!answer.available) {
      updateSay(`Version ${answer.current} is up to date.`);
      return;
    }
    if (!boxes.install.checked) {
      updateSay(`Version ${answer.version} is available.`, 'Update now');
      return;
    }
    await downloadUpdate(answer.version);
    await applyUpdate(false);
  }

  // The action button, whatever it says: check and download when nothing is ready, then install now.
  async function act() {
    if (state.update.busy) return;
    if (!state.update.ready) {
      let answer;
      try {
        answer = await askForUpdate();
      } catch (error) {
        updateSay(cut(error), 'Try again');
        return;
      }
      if (!answer.available) {
        updateSay(`Version ${answer.current} is up to date.`);
        return;
      }
      await downloadUpdate(answer.version);
    }
    await applyUpdate(true);
  }

  el['update-action'].addEventListener('click', () => {
    act();
  });
  el['update-now'].addEventListener('click', async () => {
    const button = el['update-now'];
    button.disabled = true;
    try {
      await checkUpdates(true);
    } finally {
      button.disabled = false;
    }
  });
  for (const [name, box] of Object.entries(boxes)) {
    box.addEventListener('change', () => {
      remember(UPDATE_KEYS[name], box.checked ? 'on' : 'off');
      checkUpdates(false);
    });
  }

  // The last step of the start sequence: one check, then one every six hours while the page runs
  // its timers at all.
  async function start() {
    await checkUpdates(false);
    if (opts.watchMs > 0) setInterval(() => checkUpdates(false), UPDATE_EVERY_MS);
  }

  return { updateBoxes, checkUpdates, downloadUpdate, applyUpdate, start };
}

export function attach(page) {
  const updates = attachUpdates(page);
  return {
    updateBoxes: updates.updateBoxes,
    checkUpdates: updates.checkUpdates,
    downloadUpdate: updates.downloadUpdate,
    applyUpdate: updates.applyUpdate,
    startUpdates: updates.start,
  };
}
