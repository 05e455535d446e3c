// Sign-in and account actions: the sign-in check at start, the device sign-in behind the primary
// button with its polling, the upload toggles, Sign out and Open my account.
//
// attach(page, calls) adds this flow's handlers to the page and gives the functions other flows
// call; `calls` holds the functions of the flows it calls.

import { AUTO_KEY, CACHE_KEY, LOGS_KEY, POLL_LIMIT, SIGNED_OUT, failureText, writeSlot } from './common.mjs';

// Shown for a device that is signed in when the service gives no usable display name: the page
// must still count it as signed in, or every click would register one more device.
export const UNNAMED_ACCOUNT = 'your Quorvel account';

// A failed sign-in check is asked again after 30 seconds, then twice as long each time, at most
// every 15 minutes, until the service answers. "Check again" asks at once and starts this over.
export const SIGN_IN_RETRY_MS = 30 * 1000;
export const SIGN_IN_RETRY_MAX_MS = 15 * 60 * 1000;

const STATUS_LIMIT = 300;
const CHECK_STATUS_LIMIT = 200;

export const EXPIRED = 'The sign-in code expired. Click Sign in to upload again.';

// The name to hold for a signed-in device.
export function displayName(name) {
  return typeof name === 'string' && name.trim() !== '' ? name : UNNAMED_ACCOUNT;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function attach(page, calls) {
  const { invoke, el, opts, state, remember, say, accountSay, settingsSay } = page;
  const render = () => calls.render();

  // Once the device is known to be signed in (or not): what the page shows for an account.
  async function showAccount() {
    await calls.loadPreview();
    calls.showSave();
    await calls.showContribution();
  }

  // --- the sign-in check -----------------------------------------------------------------------

  let checkError = null;
  // The next check after a failure, while one is due; never more than one.
  let retryTimer = null;
  // A `whoami` is on its way.
  let asking = false;
  // "Check again" was clicked while one was on its way: the back-off starts over after it.
  let startOver = false;

  // One `whoami`: true once the service has answered (a name, or nobody); on failure the error
  // shows and the sign-in stays unknown.
  async function askWhoami() {
    asking = true;
    startOver = false;
    try {
      const name = JSON.parse(await invoke('whoami'));
      state.name = name === null ? null : displayName(name);
      state.signInKnown = true;
      return true;
    } catch (error) {
      checkError = failureText(error).slice(0, CHECK_STATUS_LIMIT);
      say(checkError);
      return false;
    } finally {
      asking = false;
    }
  }

  // Asks after `delay`, and after a failure again twice as late.
  function retryLater(delay) {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      void askAgain(Math.min(delay * 2, SIGN_IN_RETRY_MAX_MS));
    }, delay);
  }

  // A check after a failed one: on failure the next comes after `next`; once answered, the page
  // shows the account as the sign-in left it.
  async function askAgain(next) {
    if (!(await askWhoami())) {
      retryLater(startOver ? SIGN_IN_RETRY_MS : next);
      return;
    }
    // The failed check's error is over; a message written since by another flow stays.
    if (el.status.textContent === checkError) say('');
    render();
    try {
      await showAccount();
    } catch (error) {
      // Nobody waits for this check: what failed shows instead of vanishing.
      say(failureText(error).slice(0, STATUS_LIMIT));
    }
    render();
  }

  // The sign-in check of the start sequence; resolves after the first answer or failure.
  async function checkSignIn() {
    if (!(await askWhoami())) retryLater(SIGN_IN_RETRY_MS);
  }

  // "Check again" while the sign-in is unknown: ask now rather than at the end of the back-off.
  el.refresh.addEventListener('click', () => {
    if (state.signInKnown) return;
    if (asking) {
      startOver = true;
      return;
    }
    clearTimeout(retryTimer);
    retryTimer = null;
    void askAgain(SIGN_IN_RETRY_MS);
  });

  // What the Upload status line falls back to when a flow empties it: while the sign-in is unknown,
  // the failed check's reason, or the button would read "Checking sign-in…" with nothing saying why.
  function standingStatus() {
    return !state.signInKnown && checkError !== null ? checkError : '';
  }

  // --- the device sign-in ---------------------------------------------------------------------

  async function signIn() {
    if (state.pairing || !state.signInKnown) return;
    state.pairing = true;
    render();
    say('');
    try {
      const start = JSON.parse(await invoke('sign_in_start'));
      el['code-panel'].hidden = false;
      writeSlot(el.code, start.code);
      writeSlot(el['code-help'],
        'Your browser opened Quorvel. Check that it shows this code, then click Approve. No browser? Go to ' +
        start.url);
      let approved = false;
      for (let poll = 0; poll < POLL_LIMIT && !approved; poll++) {
        await wait(opts.pollMs);
        const reply = JSON.parse(await invoke('sign_in_poll', { deviceSecret: start.device_secret }));
        if (reply?.status === 'approved') {
          // The key is saved: signed in, whatever name the service gave.
          state.name = displayName(reply.name);
          say('Signed in. This PC can now upload to your account.', true);
          await showAccount();
          approved = true;
        }
      }
      if (!approved) throw new Error(EXPIRED);
    } catch (error) {
      // The page's own expiry error keeps its name: "Error: The sign-in code expired…".
      say(failureText(error).slice(0, STATUS_LIMIT));
    } finally {
      el['code-panel'].hidden = true;
      state.pairing = false;
      render();
    }
  }

  el.primary.addEventListener('click', () => {
    if (state.name) void calls.upload();
    else void signIn();
  });

  // --- toggles ----------------------------------------------------------------------------------

  // Each change stores the box's value and says what it means, then runs what the box governs.
  function toggle(id, key, onText, offText, then) {
    el[id].addEventListener('change', async () => {
      const on = el[id].checked;
      remember(key, on ? 'on' : 'off');
      settingsSay(on ? onText : offText);
      await then();
    });
  }

  toggle('auto', AUTO_KEY, 'Automatic upload is on: the app uploads after you finish playing.', 'Automatic upload is off.',
    () => {
      // An upload that this starts runs on by itself.
      void calls.maybeAutoUpload();
    });
  toggle('share-cache', CACHE_KEY, 'The game cache will be shared when it changes.', 'The game cache will not be shared.',
    async () => {
      await calls.checkCache();
      render();
    });
  toggle('share-logs', LOGS_KEY, 'Your combat logs will be shared if the box in the addon is ticked too.',
    'Your combat logs will not be shared.', async () => {
      await calls.checkLogs();
      render();
    });

  // --- account actions --------------------------------------------------------------------------

  el.signout.addEventListener('click', async () => {
    try {
      await invoke('sign_out');
    } catch (error) {
      // The key may still work: keep the name and say what failed rather than claim a sign-out.
      accountSay(failureText(error));
      return;
    }
    state.name = null;
    render();
    await calls.showContribution();
    accountSay(SIGNED_OUT);
  });

  el['open-account'].addEventListener('click', async () => {
    try {
      await invoke('open_page', { page: 'account' });
    } catch (error) {
      accountSay(failureText(error));
    }
  });

  return { checkSignIn, signIn, standingStatus };
}
