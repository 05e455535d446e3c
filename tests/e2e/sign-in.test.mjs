// The sign-in and the account actions in Chromium, against scripted command answers: the sign-in
// check at start with its retries, the device sign-in and its polling under the test's clock, the
// upload toggles, Sign out and Open my account.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests } from './lib/harness.mjs';
import {
  GAME_FOLDER_STAND_IN, RANK_STAND_IN, callsOf, refuse, scripted, settle, signInFacts, startControlled, startWithoutWaiting,
  until,
} from './lib/scripted.mjs';

const openPage = pageTests();
const withPage = (options, body) =>
  openPage({ modules: { '/rank.mjs': RANK_STAND_IN, '/game-folder.mjs': GAME_FOLDER_STAND_IN }, ...options }, body);
// The contribution views after the one of the start sequence.
const contributionViews = (page) => page.evaluate(() => (window.__contributionViews ?? 0) - 1);

const SECRET = 'ab'.repeat(32);
const START = JSON.stringify({
  code: 'HJKM-2345',
  device: 'Quorvel Uploader on box',
  device_secret: SECRET,
  url: 'https://quorvel.example/account/connect/?code=HJKM-2345',
});
const PENDING = '{"status":"pending"}';
const approved = (name) => JSON.stringify({ name, status: 'approved' });
const HELP =
  'Your browser opened Quorvel. Check that it shows this code, then click Approve. No browser? Go to ' +
  'https://quorvel.example/account/connect/?code=HJKM-2345';

// Clicks the primary button and waits until the code panel shows the code.
async function startSignIn(page) {
  await page.click('#primary');
  await until(async () => (await signInFacts(page)).code !== null, 'the code panel');
}

// Runs the page clock until the `n`th poll has been asked, exactly `ms` after the one before.
async function pollAfter(page, calls, n, ms = 3000) {
  await settle(page);
  await page.clock.runFor(ms - 1);
  await settle(page);
  assert.equal(callsOf(calls, 'sign_in_poll').length, n - 1, `poll ${n} came before ${ms} ms`);
  await page.clock.runFor(1);
  await until(() => callsOf(calls, 'sign_in_poll').length === n, `poll ${n}`);
  await settle(page);
}

describe('the sign-in check at start', () => {
  test('signed out, signed in with a name, signed in without a usable name', async () => {
    const cases = [
      ['null', { who: 'Not signed in', signout: false, primary: 'Sign in to upload', enabled: true }],
      ['"Ada"', { who: 'Signed in as Ada', signout: true, primary: 'No save file yet', enabled: false }],
      ['""', { who: 'Signed in as your Quorvel account', signout: true, primary: 'No save file yet', enabled: false }],
      ['42', { who: 'Signed in as your Quorvel account', signout: true, primary: 'No save file yet', enabled: false }],
    ];
    for (const [reply, expected] of cases) {
      await withPage({ shell: false, handler: scripted({ whoami: reply }) }, async ({ page }) => {
        await startControlled(page);
        const facts = await signInFacts(page);
        assert.deepEqual(
          { who: facts.who, signout: facts.signout, primary: facts.primary, enabled: facts.enabled },
          expected,
          reply,
        );
      });
    }
  });

  test('until the first answer the sign-in is unknown and the button starts nothing', async () => {
    let answer;
    const handler = scripted({ whoami: () => new Promise((resolve) => { answer = resolve; }) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      const started = startWithoutWaiting(page);
      await until(() => callsOf(calls, 'whoami').length === 1, 'whoami');
      const facts = await signInFacts(page);
      assert.deepEqual([facts.who, facts.primary, facts.enabled], ['Checking sign-in…', 'Checking sign-in…', false]);
      await page.click('#primary', { force: true });
      answer('null');
      await started;
      assert.equal((await signInFacts(page)).who, 'Not signed in');
      assert.equal(callsOf(calls, 'sign_in_start').length, 0);
    });
  });

  test('a failed check keeps the sign-in unknown and asks again with back-off until it answers', async () => {
    const handler = scripted({
      whoami: (n) => {
        if (n < 8) throw new Error('Quorvel could not be reached');
        return '"Ada"';
      },
    });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      let facts = await signInFacts(page);
      assert.deepEqual(
        [facts.who, facts.signout, facts.primary, facts.enabled, facts.status],
        ['Checking sign-in…', false, 'Checking sign-in…', false, 'Quorvel could not be reached'],
      );
      // A click meanwhile does not start a device sign-in.
      await page.click('#primary', { force: true });
      await settle(page);
      assert.equal(callsOf(calls, 'sign_in_start').length, 0);

      // 30 s, then twice as long each time, never more than 15 minutes.
      const waits = [30, 60, 120, 240, 480, 900, 900].map((s) => s * 1000);
      for (const [i, ms] of waits.entries()) {
        await page.clock.runFor(ms - 1);
        await settle(page);
        assert.equal(callsOf(calls, 'whoami').length, i + 1, `no check before ${ms} ms`);
        await page.clock.runFor(1);
        await until(() => callsOf(calls, 'whoami').length === i + 2, `check ${i + 2}`);
        await settle(page);
      }
      facts = await signInFacts(page);
      assert.deepEqual([facts.who, facts.signout, facts.status], ['Signed in as Ada', true, '']);
      assert.equal(await contributionViews(page), 1);
      // Answered: no more checks.
      await page.clock.runFor(60 * 60 * 1000);
      await settle(page);
      assert.equal(callsOf(calls, 'whoami').length, 8);
    });
  });

  // The checks asked: 1 fails at start; 2 after 30 s fails, and the next is due 60 s later; 20 s on,
  // "Check again" asks 3 at once, which fails: the back-off starts over, so 4 comes 30 s after it
  // and 5, 60 s after that, answers. `hold`: "Check again" is clicked while 2 is on its way; no
  // second check starts, and once 2 has failed the back-off starts over: 3 after 30 s, 4 after 60 s,
  // 5 after 120 s.
  for (const [name, hold] of [['at once', false], ['while a check is on its way, after it', true]]) {
    test(`"Check again" while the sign-in is unknown asks ${name}, and the back-off starts over`, async () => {
      let release = null;
      const handler = scripted({
        whoami: (n) => {
          if (hold && n === 2) return new Promise((resolve) => { release = resolve; });
          if (n < 5) throw new Error('Quorvel could not be reached');
          return '"Ada"';
        },
      });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        const asked = (n) => until(() => callsOf(calls, 'whoami').length === n, `check ${n}`);
        // Runs the page clock `ms` on and checks that exactly the `n`th check has come by then, not before.
        const next = async (n, ms) => {
          await page.clock.runFor(ms - 1);
          await settle(page);
          assert.equal(callsOf(calls, 'whoami').length, n - 1, `no check ${n} before ${ms} ms`);
          await page.clock.runFor(1);
          await asked(n);
          await settle(page);
        };
        await startControlled(page);
        if (hold) {
          await page.clock.runFor(30 * 1000);
          await asked(2);
          await page.click('#refresh');
          await settle(page);
          assert.equal(callsOf(calls, 'whoami').length, 2, 'no second check while one is on its way');
          release(new Error('Quorvel could not be reached'));
          await settle(page);
          // The back-off starts over from 30 s, not 60 s.
          await next(3, 30 * 1000);
        } else {
          await next(2, 30 * 1000);
          await page.clock.runFor(20 * 1000);
          await settle(page);
          await page.click('#refresh');
          await asked(3);
          await settle(page);
        }
        assert.equal((await signInFacts(page)).who, 'Checking sign-in…');
        await next(4, (hold ? 60 : 30) * 1000);
        await next(5, (hold ? 120 : 60) * 1000);
        await until(async () => (await signInFacts(page)).who === 'Signed in as Ada', 'the signed-in line');
        assert.equal((await signInFacts(page)).status, '');
        await page.clock.runFor(60 * 60 * 1000);
        await settle(page);
        assert.equal(callsOf(calls, 'whoami').length, 5, 'answered: no more checks');
      });
    });
  }

  test('a long check error is cut to 200 characters', async () => {
    const long = 'x'.repeat(250);
    await withPage({ shell: false, handler: scripted({ whoami: refuse(long) }) }, async ({ page }) => {
      await startControlled(page);
      assert.equal((await signInFacts(page)).status, 'x'.repeat(200));
    });
  });
});

describe('the device sign-in', () => {
  test('approval at the first poll: about three seconds after the code shows', async () => {
    const handler = scripted({ whoami: 'null', sign_in_start: START, sign_in_poll: approved('Ada') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      let facts = await signInFacts(page);
      assert.deepEqual([facts.primary, facts.enabled], ['Sign in to upload', true]);
      await page.evaluate(() => { document.getElementById('status').textContent = 'an earlier message'; });

      await startSignIn(page);
      facts = await signInFacts(page);
      assert.deepEqual(facts, {
        who: 'Not signed in', signout: false, primary: 'Waiting for approval…', enabled: false,
        status: '', good: false, save: false, code: 'HJKM-2345',
      });
      assert.equal(await page.textContent('#code-help'), HELP);

      await pollAfter(page, calls, 1);
      assert.deepEqual(callsOf(calls, 'sign_in_poll')[0].args, { deviceSecret: SECRET });
      assert.deepEqual(callsOf(calls, 'sign_in_start')[0].args, {});
      facts = await signInFacts(page);
      assert.deepEqual(facts, {
        who: 'Signed in as Ada', signout: true, primary: 'No save file yet', enabled: false,
        status: 'Signed in. This PC can now upload to your account.', good: true, save: true, code: null,
      });
      assert.equal(await contributionViews(page), 1);
    });
  });

  test('an approval without a usable name still signs in, and the button starts no second sign-in', async () => {
    for (const name of [null, '', '   ']) {
      const handler = scripted({ whoami: 'null', sign_in_start: START, sign_in_poll: approved(name) });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await startControlled(page);
        await startSignIn(page);
        await pollAfter(page, calls, 1);
        const facts = await signInFacts(page);
        assert.deepEqual([facts.who, facts.signout], ['Signed in as your Quorvel account', true], String(name));
        await page.click('#primary', { force: true });
        await settle(page);
        assert.equal(callsOf(calls, 'sign_in_start').length, 1);
      });
    }
  });

  test('no approval: the page gives up after the 200th poll', async () => {
    const handler = scripted({ whoami: 'null', sign_in_start: START, sign_in_poll: PENDING });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      await startSignIn(page);
      for (let n = 1; n <= 199; n++) {
        await page.clock.runFor(3000);
        await until(() => callsOf(calls, 'sign_in_poll').length === n, `poll ${n}`);
        await settle(page);
      }
      let facts = await signInFacts(page);
      assert.deepEqual([facts.code, facts.primary, facts.enabled], ['HJKM-2345', 'Waiting for approval…', false]);
      await pollAfter(page, calls, 200);
      facts = await signInFacts(page);
      assert.deepEqual(facts, {
        who: 'Not signed in', signout: false, primary: 'Sign in to upload', enabled: true,
        status: 'Error: The sign-in code expired. Click Sign in to upload again.', good: false, save: true, code: null,
      });
      await page.clock.runFor(60 * 1000);
      await settle(page);
      assert.equal(callsOf(calls, 'sign_in_poll').length, 200);
    });
  });

  test('a failed poll ends the sign-in at once with its message', async () => {
    const cases = [
      'Quorvel could not be reached',
      'This sign-in expired. Click Sign in again.',
      'The sign-in could not be saved',
      'y'.repeat(400),
    ];
    for (const message of cases) {
      const handler = scripted({
        whoami: 'null',
        sign_in_start: START,
        sign_in_poll: (n) => {
          if (n < 3) return PENDING;
          throw new Error(message);
        },
      });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await startControlled(page);
        await startSignIn(page);
        await pollAfter(page, calls, 1);
        await pollAfter(page, calls, 2);
        await pollAfter(page, calls, 3);
        const facts = await signInFacts(page);
        assert.deepEqual(facts, {
          who: 'Not signed in', signout: false, primary: 'Sign in to upload', enabled: true,
          status: message.slice(0, 300), good: false, save: true, code: null,
        });
        await page.clock.runFor(30 * 1000);
        await settle(page);
        assert.equal(callsOf(calls, 'sign_in_poll').length, 3);
      });
    }
  });

  test('a refused start never shows the code panel', async () => {
    const handler = scripted({ whoami: 'null', sign_in_start: refuse('Sign-in could not start (HTTP 503)') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      const shown = [];
      await page.exposeFunction('__panelShown', (hidden) => shown.push(hidden));
      await page.evaluate(() => {
        new MutationObserver(() => window.__panelShown(document.getElementById('code-panel').hidden))
          .observe(document.getElementById('code-panel'), { attributes: true });
      });
      await page.click('#primary');
      await until(async () => (await signInFacts(page)).status !== '', 'the failure');
      const facts = await signInFacts(page);
      assert.deepEqual(facts, {
        who: 'Not signed in', signout: false, primary: 'Sign in to upload', enabled: true,
        status: 'Sign-in could not start (HTTP 503)', good: false, save: true, code: null,
      });
      assert.ok(shown.every((hidden) => hidden), 'the code panel stayed hidden');
      await page.clock.runFor(10 * 1000);
      await settle(page);
      assert.equal(callsOf(calls, 'sign_in_poll').length, 0);
    });
  });

  test('the poll period is the pollMs option', async () => {
    const handler = scripted({ whoami: 'null', sign_in_start: START, sign_in_poll: (n) => (n < 2 ? PENDING : approved('Ada')) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page, { pollMs: 50 });
      await startSignIn(page);
      await pollAfter(page, calls, 1, 50);
      await pollAfter(page, calls, 2, 50);
      assert.equal((await signInFacts(page)).who, 'Signed in as Ada');
    });
  });
});

describe('the upload toggles', () => {
  const TOGGLES = [
    ['auto', 'quorvel.autoUpload', 'Automatic upload is on: the app uploads after you finish playing.', 'Automatic upload is off.'],
    ['share-cache', 'quorvel.shareCache', 'The game cache will be shared when it changes.', 'The game cache will not be shared.'],
    ['share-logs', 'quorvel.shareLogs', 'Your combat logs will be shared if the box in the addon is ticked too.', 'Your combat logs will not be shared.'],
  ];

  test('each change stores on or off and says what it means', async () => {
    await withPage({ shell: false, handler: scripted({ whoami: 'null' }) }, async ({ page }) => {
      await startControlled(page);
      await page.click('#tab-settings');
      for (const [id, key, onText, offText] of TOGGLES) {
        for (const _ of [1, 2]) {
          await page.click('#' + id);
          const got = await page.evaluate(({ id, key }) => ({
            ticked: document.getElementById(id).checked,
            stored: localStorage.getItem(key),
            said: document.getElementById('settings-status').textContent,
            title: document.getElementById('settings-status').title,
          }), { id, key });
          const text = got.ticked ? onText : offText;
          assert.deepEqual(got, { ticked: got.ticked, stored: got.ticked ? 'on' : 'off', said: text, title: text }, id);
        }
      }
    });
  });

  test('a store that refuses writes still takes the change and says so', async () => {
    const setup = () => {
      Storage.prototype.setItem = () => {
        throw new DOMException('full', 'QuotaExceededError');
      };
    };
    await withPage({ shell: false, setup, handler: scripted({ whoami: 'null' }) }, async ({ page }) => {
      await startControlled(page);
      await page.click('#tab-settings');
      await page.click('#auto');
      assert.equal(await page.isChecked('#auto'), true);
      assert.equal(await page.textContent('#settings-status'), TOGGLES[0][2]);
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvel.autoUpload')), null);
    });
  });
});

describe('the account actions', () => {
  test('Sign out forgets the name and says how to disconnect completely', async () => {
    const handler = scripted({ whoami: '"Ada"', sign_out: null });
    await withPage({ shell: false, handler, storage: { 'quorvel.sent.save.Main': 'a'.repeat(64) } }, async ({ page, calls }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#signout');
      await until(async () => (await page.textContent('#account-status')) !== '', 'the account line');
      const facts = await signInFacts(page);
      assert.deepEqual([facts.who, facts.signout, facts.primary, facts.enabled], ['Not signed in', false, 'Sign in to upload', true]);
      assert.equal(await page.textContent('#account-status'), 'Signed out on this PC. To disconnect it completely, use Open my account.');
      assert.deepEqual(callsOf(calls, 'sign_out')[0].args, {});
      assert.equal(await contributionViews(page), 1);
      // What was sent from this computer stays remembered.
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvel.sent.save.Main')), 'a'.repeat(64));
    });
  });

  test('signed in again after Sign out: the sign-out sentence is gone', async () => {
    const handler = scripted({ whoami: '"Ada"', sign_out: null, sign_in_start: START, sign_in_poll: approved('Ada') });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#signout');
      await until(async () => (await page.textContent('#account-status')) !== '', 'the account line');
      await page.click('#tab-upload');
      await startSignIn(page);
      await pollAfter(page, calls, 1);
      await until(async () => (await signInFacts(page)).code === null, 'the end of the sign-in');
      assert.equal((await signInFacts(page)).who, 'Signed in as Ada');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('account-status').textContent,
        document.getElementById('account-status').title]), ['', '']);
    });
  });

  test('a failed Sign out shows the failure and keeps the name', async () => {
    const handler = scripted({ whoami: '"Ada"', sign_out: refuse('The sign-in could not be removed') });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#signout');
      await until(async () => (await page.textContent('#account-status')) !== '', 'the account line');
      assert.equal(await page.textContent('#account-status'), 'The sign-in could not be removed');
      const facts = await signInFacts(page);
      assert.deepEqual([facts.who, facts.signout], ['Signed in as Ada', true]);
    });
  });

  test('Open my account opens the account page and shows a failure whole', async () => {
    const long = 'The browser could not be opened' + '.'.repeat(400);
    const handler = scripted({ whoami: '"Ada"', open_page: (n) => { if (n === 2) throw new Error(long); return null; } });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#open-account');
      await until(() => callsOf(calls, 'open_page').length === 1, 'open_page');
      await settle(page);
      assert.deepEqual(callsOf(calls, 'open_page')[0].args, { page: 'account' });
      assert.equal(await page.textContent('#account-status'), '');
      await page.click('#open-account');
      await until(async () => (await page.textContent('#account-status')) !== '', 'the failure');
      assert.equal(await page.textContent('#account-status'), long);
    });
  });
});
