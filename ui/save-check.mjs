// Save check and news: reads and checks the selected game account's save, shows the save box with
// what the service says is new, and names the next step on the primary button. It also owns the
// page's start sequence once that is built.
//
// attach(page) adds this flow's handlers to the page and gives the functions other flows call.

import { plural } from './uploader.mjs';

export const CHECKING_SIGN_IN = 'Checking sign-in…';

// The primary button's label and whether it may be clicked: the first state that applies.
export function primaryButton(page) {
  const { state } = page;
  if (state.pairing) return ['Waiting for approval…', false];
  // Until the service has said who is signed in, a click must not register another device.
  if (!state.signInKnown) return [CHECKING_SIGN_IN, false];
  if (!state.name) return ['Sign in to upload', !state.busy];
  if (state.busy) return ['Working…', false];
  const logs = page.newLogs();
  if (page.newSave()) {
    const report = state.report ?? {};
    let what;
    if (!page.known()) what = plural(report.rows ?? 0, 'entry', 'entries');
    else if (report.new_rows !== 0) what = plural(report.new_rows, 'new entry', 'new entries');
    else what = 'your save';
    const also = page.newCache() ? ' and the game cache' : logs.length > 0 ? ' and combat logs' : '';
    return ['Upload ' + what + also, true];
  }
  if (page.newCache()) return ['Share the game cache', true];
  if (logs.length > 0) return ['Share ' + plural(logs.length, 'combat log', 'combat logs'), true];
  if (typeof state.text !== 'string') return ['No save file yet', false];
  return ['Nothing new to upload', false];
}

export function attach(page) {
  const { el, state } = page;

  // The sign-in line, the account controls and the primary button, drawn from the state.
  function render() {
    if (!state.signInKnown) el.who.textContent = CHECKING_SIGN_IN;
    else el.who.textContent = state.name ? 'Signed in as ' + state.name : 'Not signed in';
    el.signout.hidden = !state.name;
    el.account.hidden = el.account.options.length < 2;
    el.save.hidden = state.pairing;
    el.refresh.disabled = state.busy;
    el.account.disabled = state.busy;
    const [label, enabled] = primaryButton(page);
    el.primary.textContent = label;
    el.primary.disabled = !enabled;
  }

  return {
    render,
    async checkSave() {
      throw new Error('The save check is not built yet.');
    },
  };
}
