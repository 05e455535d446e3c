// Feedback and the technical report in Chromium, against scripted command answers: the copy
// button's cases, the dialog, and the four outcomes of a send.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests } from './lib/harness.mjs';
import {
  GAME_FOLDER_STAND_IN, callsOf, scripted, settle, startControlled, startWithoutWaiting, until,
} from './lib/scripted.mjs';

// The start sequence's account listing is not these tests' subject: its messages would share the
// Settings line with the report's.
const open = pageTests();
const withPage = (options, body) => open({ modules: { '/game-folder.mjs': GAME_FOLDER_STAND_IN }, ...options }, body);

const DIGEST = 'c'.repeat(64);

const lines = (page) => page.evaluate(() => ({
  settings: document.getElementById('settings-status').textContent,
  account: document.getElementById('account-status').textContent,
  feedback: document.getElementById('feedback-status').textContent,
  open: document.getElementById('feedback-dialog').open,
  text: document.getElementById('feedback-text').value,
  sendEnabled: !document.getElementById('feedback-send').disabled,
}));

// Two game accounts in the select, the second chosen (the account listing would fill it).
const chooseAccount = (page, name) => page.evaluate((name) => {
  const select = document.getElementById('account');
  for (const account of ['Main', 'Alt']) select.append(new Option(account, account));
  select.value = name;
}, name);

describe('copy the report', () => {
  const cases = [
    ['an empty report copies the placeholder', 'recording', '', ['No report yet.'], 'The report is copied. Paste it into Send feedback or a message to Quorvel.'],
    ['the report is copied as it is', 'recording', '{\n  "rows": 3\n}', ['{\n  "rows": 3\n}'], 'The report is copied. Paste it into Send feedback or a message to Quorvel.'],
    ['no clipboard at all', 'missing', 'x', [], 'The report could not be copied. Send feedback includes your last upload instead.'],
    ['a clipboard without writeText', 'no-write', 'x', [], 'The report could not be copied. Send feedback includes your last upload instead.'],
    ['a clipboard that refuses', 'refusing', 'x', [], 'The report could not be copied. Send feedback includes your last upload instead.'],
  ];
  for (const [name, clipboard, report, copied, said] of cases) {
    test(name, async () => {
      await withPage({ shell: false, handler: scripted({ whoami: 'null' }) }, async ({ page }) => {
        await startControlled(page, { clipboard });
        await page.evaluate((report) => { document.getElementById('report').textContent = report; }, report);
        await page.click('#tab-settings');
        await page.click('#copy-report');
        await until(async () => (await lines(page)).settings !== '', 'the settings line');
        assert.deepEqual(await page.evaluate(() => window.__copied), copied);
        assert.equal((await lines(page)).settings, said);
        assert.equal(await page.getAttribute('#settings-status', 'title'), said);
      });
    });
  }
});

describe('the feedback dialog', () => {
  test('not signed in: only the Account line says so', async () => {
    await withPage({ shell: false, handler: scripted({ whoami: 'null' }) }, async ({ page }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#open-feedback');
      assert.deepEqual(await lines(page), {
        settings: '', account: 'Sign in first to send feedback.', feedback: '', open: false, text: '', sendEnabled: true,
      });
    });
  });

  test('opens modal with the focus in the text; Close and Escape keep the text and clear the line', async () => {
    await withPage({ shell: false, handler: scripted({ whoami: '"Ada"' }) }, async ({ page, calls }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#open-feedback');
      assert.equal((await lines(page)).open, true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'feedback-text');
      assert.equal(await page.evaluate(() => document.getElementById('feedback-dialog').matches(':modal')), true);
      await page.keyboard.type('The vendor in Goldshire is missing.');
      assert.equal((await lines(page)).text, 'The vendor in Goldshire is missing.');
      await page.fill('#feedback-text', '  \n\t ');
      await page.click('#feedback-send');
      assert.equal((await lines(page)).feedback, 'Write a message first.');
      assert.equal(callsOf(calls, 'send_feedback').length, 0);

      await page.fill('#feedback-text', 'keep me');
      await page.click('#feedback-cancel');
      assert.equal((await lines(page)).open, false);
      await page.click('#open-feedback');
      assert.deepEqual(await lines(page), {
        settings: '', account: '', feedback: '', open: true, text: 'keep me', sendEnabled: true,
      });
      await page.keyboard.press('Escape');
      assert.equal((await lines(page)).open, false);
      assert.equal(callsOf(calls, 'send_feedback').length, 0);
    });
  });
});

describe('signing in answers the request to sign in first', () => {
  const SIGN_IN_FIRST = 'Sign in first to send feedback.';
  const askForFeedback = async (page) => {
    await page.click('#tab-account');
    await page.click('#open-feedback');
    assert.equal((await lines(page)).account, SIGN_IN_FIRST);
  };

  test('the sign-in check answers with a name after the request', async () => {
    let answer;
    const handler = scripted({ whoami: () => new Promise((resolve) => { answer = resolve; }) });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      const started = startWithoutWaiting(page);
      await until(() => callsOf(calls, 'whoami').length === 1, 'whoami');
      await askForFeedback(page);
      answer('"Ada"');
      await started;
      assert.equal(await page.textContent('#who'), 'Signed in as Ada');
      assert.equal((await lines(page)).account, '');
    });
  });

  test('a device sign-in is approved after the request', async () => {
    const handler = scripted({
      whoami: 'null',
      sign_in_start: JSON.stringify({ code: 'HJKM-2345', device: 'box', device_secret: 'ab'.repeat(32), url: 'https://q.example/c' }),
      sign_in_poll: JSON.stringify({ status: 'approved', name: 'Ada' }),
    });
    await withPage({ shell: false, handler }, async ({ page, calls }) => {
      await startControlled(page);
      await askForFeedback(page);
      await page.click('#tab-upload');
      await page.click('#primary');
      await until(() => callsOf(calls, 'sign_in_start').length === 1, 'the sign-in');
      await settle(page);
      await page.clock.runFor(3000);
      await until(async () => (await page.textContent('#who')) === 'Signed in as Ada', 'the signed-in line');
      assert.equal((await lines(page)).account, '');
    });
  });

  test('another Account message stays', async () => {
    const handler = scripted({ whoami: '"Ada"', open_page: new Error('The browser could not be opened') });
    await withPage({ shell: false, handler }, async ({ page }) => {
      await startControlled(page);
      await page.click('#tab-account');
      await page.click('#open-account');
      await until(async () => (await lines(page)).account !== '', 'the failure');
      // Ticking a box draws the page again.
      await page.click('#tab-settings');
      await page.click('#share-cache');
      await until(async () => (await lines(page)).settings === 'The game cache will not be shared.', 'the box');
      await settle(page);
      assert.equal((await lines(page)).account, 'The browser could not be opened');
    });
  });
});

describe('sending feedback', () => {
  test('sent: the answer shows, the text empties, the dialog stays open', async () => {
    let release;
    const handler = scripted({
      whoami: '"Ada"',
      send_feedback: () => new Promise((resolve) => { release = () => resolve('Thank you, sent.'); }),
    });
    const storage = { 'quorvel.sent.save.Alt': DIGEST, 'quorvel.sent.save.Main': 'd'.repeat(64) };
    await withPage({ shell: false, handler, storage }, async ({ page, calls }) => {
      await startControlled(page);
      await chooseAccount(page, 'Alt');
      await page.click('#tab-account');
      await page.click('#open-feedback');
      await page.fill('#feedback-text', '\n  Wrong drop rate on the Defias chest.  \n');
      await page.click('#feedback-send');
      await until(() => callsOf(calls, 'send_feedback').length === 1, 'send_feedback');
      assert.deepEqual(await lines(page), {
        settings: '', account: '', feedback: 'Sending…', open: true,
        text: '\n  Wrong drop rate on the Defias chest.  \n', sendEnabled: false,
      });
      // A click while it sends sends nothing more.
      await page.click('#feedback-send', { force: true });
      release();
      await until(async () => (await lines(page)).feedback === 'Thank you, sent.', 'the answer');
      await settle(page);
      assert.deepEqual(await lines(page), {
        settings: '', account: '', feedback: 'Thank you, sent.', open: true, text: '', sendEnabled: true,
      });
      // The digest of the chosen account; no cache status held, so no game build.
      assert.deepEqual(callsOf(calls, 'send_feedback').map((c) => c.args), [
        { message: 'Wrong drop rate on the Defias chest.', upload: DIGEST },
      ]);
      const records = callsOf(calls, 'save_report').map((c) => JSON.parse(c.args.report));
      assert.deepEqual(records, [{ operation: 'feedback', result: { sent: true } }]);
    });
  });

  test('not sent: the message shows cut to 300 characters and the text stays', async () => {
    const cases = [
      'This device is not signed in any more. Sign in again.',
      'Quorvel could not be reached; the message was not sent.',
      'Sending failed (HTTP 500).',
      'z'.repeat(350),
    ];
    for (const message of cases) {
      const handler = scripted({
        whoami: '"Ada"',
        send_feedback: () => {
          throw new Error(message);
        },
      });
      await withPage({ shell: false, handler }, async ({ page, calls }) => {
        await startControlled(page);
        await page.click('#tab-account');
        await page.click('#open-feedback');
        await page.fill('#feedback-text', 'Hello');
        await page.click('#feedback-send');
        await until(async () => (await lines(page)).sendEnabled && callsOf(calls, 'send_feedback').length === 1, 'the send');
        await settle(page);
        assert.deepEqual(await lines(page), {
          settings: '', account: '', feedback: message.slice(0, 300), open: true, text: 'Hello', sendEnabled: true,
        });
        // Neither the name nor the sign-in changes here.
        assert.equal(await page.textContent('#who'), 'Signed in as Ada');
        assert.deepEqual(callsOf(calls, 'send_feedback')[0].args, { message: 'Hello' });
        const records = callsOf(calls, 'save_report').map((c) => JSON.parse(c.args.report));
        assert.deepEqual(records, [{ operation: 'feedback', error: message }]);
      });
    }
  });
});
