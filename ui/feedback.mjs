// Feedback and the technical report: the feedback dialog of the Account screen with its message,
// and the report that the Settings screen's "Copy the report" button puts on the clipboard.
//
// attach(page) adds this flow's handlers to the page; it calls no other flow's functions.

import { SENT_SAVE, SIGN_IN_FIRST, errorText } from './common.mjs';

export { SIGN_IN_FIRST };
export const NO_REPORT = 'No report yet.';
const STATUS_LIMIT = 300;

export function attach(page) {
  const { invoke, el, opts, state, recall, log, accountSay, settingsSay, feedbackSay } = page;
  const dialog = el['feedback-dialog'];
  const text = el['feedback-text'];
  const send = el['feedback-send'];

  el['copy-report'].addEventListener('click', async () => {
    const report = el.report.textContent || NO_REPORT;
    const clipboard = opts.clipboard;
    try {
      if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('No clipboard');
      await clipboard.writeText(report);
      settingsSay('The report is copied. Paste it into Send feedback or a message to Quorvel.');
    } catch {
      settingsSay('The report could not be copied. Send feedback includes your last upload instead.');
    }
  });

  el['open-feedback'].addEventListener('click', () => {
    if (!state.name) {
      accountSay(SIGN_IN_FIRST);
      return;
    }
    feedbackSay('');
    dialog.showModal();
    text.focus();
  });

  el['feedback-cancel'].addEventListener('click', () => dialog.close());

  send.addEventListener('click', async () => {
    const message = text.value.trim();
    if (message === '') {
      feedbackSay('Write a message first.');
      return;
    }
    send.disabled = true;
    feedbackSay('Sending…');
    const upload = recall(SENT_SAVE + el.account.value) ?? undefined;
    const build = state.cache?.build;
    const gameBuild = build !== undefined && build !== null && build !== '' && Number(build) !== 0 ? String(build) : undefined;
    try {
      const answer = await invoke('send_feedback', { message, upload, gameBuild });
      feedbackSay(answer);
      text.value = '';
      await log('feedback', { sent: true });
    } catch (error) {
      const message = errorText(error);
      feedbackSay(message.slice(0, STATUS_LIMIT));
      await log('feedback', null, message);
    }
    send.disabled = false;
  });

  return {};
}
