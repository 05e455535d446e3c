// One whole sign-in as a person does it: quorvel-page-host pointed at the stand-in service program,
// the page in Chromium, the code approved at the service, then feedback, the account page, a fresh
// start that is still signed in, and Sign out.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { repoRoot, screenshot, withOpenPage } from './lib/harness.mjs';
import { hostBridge, hostIsWindows, hostSkipReason } from './lib/host.mjs';
import { GAME_FOLDER_STAND_IN, RANK_STAND_IN, until } from './lib/scripted.mjs';
import { hostWithStandIn, standInSkipReason } from './lib/stand-in.mjs';

const skip = hostSkipReason() ?? standInSkipReason();
const VERSION = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'app.json'), 'utf8')).version;

describe('signing in through quorvel-page-host against the stand-in service', { skip: skip ?? false }, () => {
  const world = hostWithStandIn();

  // The rank flow and the account listing (with no game folder it opens Settings) are not this
  // test's subject.
  const modules = { '/rank.mjs': RANK_STAND_IN, '/game-folder.mjs': GAME_FOLDER_STAND_IN };
  const withHostPage = (body) =>
    withOpenPage(world.browser, world.host.url, { bridge: hostBridge(world.host.url), pagePath: '/', modules }, body);
  const text = (page, id) => page.textContent('#' + id);

  test('sign in with the code, send feedback, open the account page, start again, sign out', async () => {
    const { service, opener, host } = world;
    const keyFile = path.join(host.dataDir, 'upload-key');

    await withHostPage(async ({ page }) => {
      await until(async () => (await text(page, 'who')) === 'Not signed in', 'the sign-in check');
      assert.equal(await text(page, 'primary'), 'Sign in to upload');
      await page.click('#primary');
      await until(async () => await page.isVisible('#code-panel'), 'the code', 15000);
      const code = await text(page, 'code');
      const connect = `${service.url}/account/connect/?code=${code}`;
      assert.equal(await text(page, 'code-help'),
        'Your browser opened Quorvel. Check that it shows this code, then click Approve. No browser? Go to ' + connect);
      await until(() => opener.opened().length === 1, 'the browser');
      assert.deepEqual(opener.opened(), [connect]);
      const [pending] = await service.signIns();
      assert.equal(pending.stage, 'pending');
      assert.match(pending.name, /^Quorvel Uploader on /);
      await screenshot(page, 'host-sign-in-code');

      await service.control('approve', { code, name: 'Ada' });
      await until(async () => (await text(page, 'who')) === 'Signed in as Ada', 'the approval', 15000);
      assert.equal(await text(page, 'status'), 'Signed in. This PC can now upload to your account.');
      assert.equal(await page.isVisible('#code-panel'), false);
      const [approved] = await service.signIns();
      assert.equal(readFileSync(keyFile, 'utf8'), approved.upload_key);
      // A Windows host's files have no POSIX mode: there the key is private by the user's own data
      // folder it is kept in.
      if (!hostIsWindows) assert.equal(statSync(keyFile).mode & 0o777, 0o600);

      await page.click('#tab-account');
      await page.click('#open-feedback');
      await page.fill('#feedback-text', '  The quest giver in Goldshire is missing.  ');
      await page.click('#feedback-send');
      await until(async () => (await text(page, 'feedback-status')) === 'Thank you, sent.', 'the feedback', 15000);
      await page.click('#feedback-cancel');
      const feedback = (await service.requests()).filter((r) => r.path === '/v1/feedback/client');
      assert.equal(feedback.length, 1);
      assert.equal(feedback[0].headers.authorization, 'Bearer ' + approved.upload_key);
      assert.deepEqual(JSON.parse(feedback[0].body), {
        context: { client: VERSION, game_build: null, os: hostIsWindows ? 'windows' : 'linux', upload: null },
        message: 'The quest giver in Goldshire is missing.',
      });

      await page.click('#open-account');
      await until(() => opener.opened().length === 2, 'the account page');
      assert.equal(opener.opened()[1], service.url + '/account/');
      assert.equal(await text(page, 'account-status'), '');
    });

    // A new start of the page asks the service who is signed in.
    await withHostPage(async ({ page }) => {
      await until(async () => (await text(page, 'who')) === 'Signed in as Ada', 'the sign-in check');
      await page.click('#tab-account');
      await page.click('#signout');
      await until(async () => (await text(page, 'who')) === 'Not signed in', 'the sign-out');
      assert.equal(await text(page, 'account-status'),
        'Signed out on this PC. To disconnect it completely, use Open my account.');
      assert.equal(existsSync(keyFile), false);
    });

    // A revoked key is forgotten at the next start.
    const key = (await service.control('sign-in', { name: 'Bea' })).upload_key;
    writeFileSync(keyFile, key, { mode: 0o600 });
    await withHostPage(async ({ page }) => {
      await until(async () => (await text(page, 'who')) === 'Signed in as Bea', 'the saved sign-in');
    });
    await service.control('revoke', { upload_key: key });
    await withHostPage(async ({ page }) => {
      await until(async () => (await text(page, 'who')) === 'Not signed in', 'the refused key');
      assert.equal(existsSync(keyFile), false);
    });
  });
});
