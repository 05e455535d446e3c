// The page as the headless host serves it: the embedded files under the program's own policy, the
// shell's global interface bridged to the host's real command dispatcher.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { SCREENS } from '../../ui/uploader.mjs';
import { closing, suiteCloser } from './lib/closing.mjs';
import { launchBrowser, screenshot, startStaticServer, uiDir, withOpenPage } from './lib/harness.mjs';
import { hostBridge, hostPath, hostSkipReason, startPageHost } from './lib/host.mjs';

const skip = hostSkipReason();

describe('the page served by quorvel-page-host', { skip: skip ?? false }, () => {
  let host;
  let browser;
  const closer = suiteCloser();

  before(async () => {
    host = closer.add(await startPageHost(), async (started) => assert.deepEqual(await started.stop(), { code: 0, signal: null }));
    browser = closer.add(await launchBrowser(), (launched) => launched.close());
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
    await withHostPage(async ({ page, answers }) => {
      assert.equal(await page.isChecked('#share-cache'), true);
      // The host has no game folder: the start sequence's account listing says so and opens Settings
      // at the folder field; the screens switch once it has.
      await page.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
      await page.waitForFunction(() => !document.getElementById('screen-settings').hidden);
      const listing = answers.find((a) => a.command === 'list_accounts');
      assert.equal(listing.status, 400);
      const message = JSON.parse(listing.body).err;
      assert.equal(await page.textContent('#summary'), message);
      assert.equal(await page.textContent('#settings-status'), message + ' Name the game folder above.');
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
        window.__QUORVEL__.core.invoke('no_such_command', {}).then(() => 'resolved',
          (error) => [error instanceof Error, error.message, error.kind]));
      // A refusal is an Error with the command's message; this one has no kind.
      assert.deepEqual(unknown, [true, 'Command no_such_command not found', null]);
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

  test('the game copies reach the page with their fields in the written order', async () => {
    const install = path.join(host.home, 'copies');
    mkdirSync(path.join(install, '_forever_', 'WTF'), { recursive: true });
    writeFileSync(path.join(install, '.build.info'), 'Product|Version\nwowf|1.60.7\n');
    writeFileSync(path.join(install, '_forever_', '.flavor.info'), 'Product Flavor!STRING:0\nwowf\n');
    await withHostPage(async ({ page }) => {
      const rows = await page.evaluate(async (folder) => {
        await window.__QUORVEL__.core.invoke('set_game_root', { path: folder });
        const copies = await window.__QUORVEL__.core.invoke('game_folders', {});
        return copies.map((row) => Object.entries(row));
      }, hostPath(path.join(install, '_forever_')));
      assert.deepEqual(rows, [[
        ['path', hostPath(path.join(install, '_forever_'))], ['product', 'wowf'], ['version', '1.60.7'],
        ['label', 'WoW Forever · 1.60.7'],
      ]]);
    });
  });

  test("a page of another origin cannot call the host's commands; the host's own page can", async () => {
    await closing(async (closer) => {
      const other = closer.add(await startStaticServer(), (server) => server.close());
      const context = closer.add(await browser.newContext(), (made) => made.close());
      const reports = path.join(host.dataDir, 'reports.jsonl');
      // A simple cross-origin POST: no preflight, so only the host's own check stands in its way.
      const post = (url, marker) => (page) => page.evaluate(async ([url, marker]) => {
        const report = JSON.stringify({ operation: 'load', error: marker });
        await fetch(url + '/ipc/save_report', {
          method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body: JSON.stringify({ report }),
        });
      }, [url, marker]);
      const logged = () => (existsSync(reports) ? readFileSync(reports, 'utf8') : '');
      const page = await context.newPage();
      await page.goto(other.url + '/uploader.css');
      await post(host.url, 'from another origin')(page);
      assert.doesNotMatch(logged(), /from another origin/, 'the call of the other origin was carried out');
      await page.goto(host.url + '/uploader.css');
      await post(host.url, 'from the host page')(page);
      assert.match(logged(), /"error":"from the host page"/);
    });
  });
});
