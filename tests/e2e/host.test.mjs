// The page as the headless host serves it: the embedded files under the program's own policy, the
// shell's global interface bridged to the host's real command dispatcher.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { SCREENS } from '../../ui/uploader.mjs';
import { launchBrowser, screenshot, uiDir, withOpenPage } from './lib/harness.mjs';
import { hostBridge, hostSkipReason, startPageHost } from './lib/host.mjs';

const skip = hostSkipReason();

describe('the page served by quorvel-page-host', { skip: skip ?? false }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startPageHost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  function withHostPage(body) {
    const answers = [];
    const options = { bridge: hostBridge(host.url, answers), pagePath: '/' };
    return withOpenPage(browser, host.url, options, (opened) => body({ ...opened, answers }));
  }

  test('the page comes with the policy that admits this module by its hash and nothing inline', async () => {
    const response = await fetch(host.url + '/');
    const policy = response.headers.get('content-security-policy') ?? '';
    const hash = createHash('sha256').update(readFileSync(path.join(uiDir, 'uploader.mjs'))).digest('base64');
    assert.match(policy, /default-src 'self'/);
    assert.ok(policy.includes(`'sha256-${hash}'`), `the policy names this module's hash: ${policy}`);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/);
    assert.equal(await response.text(), readFileSync(path.join(uiDir, 'index.html'), 'utf8'));
  });

  test('the page starts under that policy with the shell interface and switches its screens', async () => {
    await withHostPage(async ({ page }) => {
      assert.equal(await page.textContent('#summary'), 'Looking for your save file…');
      assert.equal(await page.isChecked('#share-cache'), true);
      for (const screen of SCREENS) {
        await page.click('#tab-' + screen);
        assert.equal(await page.isVisible('#screen-' + screen), true);
        await screenshot(page, `host-${screen}-800x620`);
      }
      const badge = await page.evaluate(async () => {
        const img = document.getElementById('tab-badge');
        img.src = 'pvp/rank-14.png';
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      });
      assert.deepEqual(badge, [150, 150]);
    });
  });

  test("the page's invoke reaches the real dispatcher, and its records reach save_report", async () => {
    await withHostPage(async ({ page, answers }) => {
      const unknown = await page.evaluate(() =>
        window.__QUORVEL__.core.invoke('no_such_command', {}).then(() => 'resolved', (error) => error));
      assert.equal(unknown, 'Command no_such_command not found');
      const resolved = await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        await m.reportLogger(window.__QUORVEL__.core.invoke)('load', null, 'Collector save is unavailable');
        return true;
      });
      assert.equal(resolved, true);
      const record = answers.find((a) => a.command === 'save_report');
      assert.ok(record, 'save_report was called');
      assert.ok([200, 400].includes(record.status), `save_report answered: ${record.status} ${record.body}`);
    });
  });
});
