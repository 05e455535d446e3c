// The app update from end to end: the page in Chromium, the headless host's real update commands
// with its updater pointed at a local site, and a package signed per run with the real minisign.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { closing, suiteCloser } from './lib/closing.mjs';
import { closeServer, launchBrowser, withOpenPage } from './lib/harness.mjs';
import { hostBridge, hostIsWindows, hostPath, hostSkipReason, hostUpdatePlatform, startPageHost, untilShown } from './lib/host.mjs';

const skip = hostSkipReason();
const PLATFORM = hostUpdatePlatform;
// A Windows host's update is an installer, written into a folder and started with its arguments
// while the program ends; elsewhere the package replaces the program file and the program restarts.
const INSTALLER = hostIsWindows;
const MANIFEST = '/downloads/quorvel-uploader/updater.json';

// The makers' site as far as updates go: the manifest and one package, whose served bytes the
// test may change after signing.
async function startSite(release) {
  const server = http.createServer((req, res) => {
    if (req.url === MANIFEST) {
      const url = `http://127.0.0.1:${server.address().port}/downloads/quorvel-uploader/${release.version}/quorvel-uploader`;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: release.version, platforms: { [PLATFORM]: { url, signature: release.signature } } }));
    } else if (req.url === `/downloads/quorvel-uploader/${release.version}/quorvel-uploader`) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(release.served);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => closeServer(server) };
}

describe('an app update through quorvel-page-host', { skip: skip ?? false }, () => {
  let folder;
  let keySetting;
  let browser;
  const closer = suiteCloser();

  before(async () => {
    folder = closer.add(mkdtempSync(path.join(os.tmpdir(), 'quorvel-update-e2e-')),
      (made) => rmSync(made, { recursive: true, force: true }));
    const pub = path.join(folder, 'release.pub');
    execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', path.join(folder, 'release.key')], { stdio: 'ignore' });
    keySetting = readFileSync(pub).toString('base64');
    browser = closer.add(await launchBrowser(), (launched) => launched.close());
  });

  function signed(bytes, version) {
    const file = path.join(folder, `package-${version}`);
    writeFileSync(file, bytes);
    execFileSync('minisign', ['-S', '-s', path.join(folder, 'release.key'), '-m', file,
      '-t', `quorvel-uploader ${version} ${PLATFORM}`], { stdio: 'ignore' });
    return readFileSync(file + '.minisig', 'utf8');
  }

  // The host with its updater on `site`, installing over a copy of a program (or into an empty
  // folder of installers, the installer's start recorded in `record`); the page runs with every
  // update box ticked.
  async function withUpdatingHost(release, body) {
    await closing(async (closer) => {
      const site = closer.add(await startSite(release), (started) => started.close());
      let target;
      if (INSTALLER) {
        target = path.join(folder, 'installers');
        rmSync(target, { recursive: true, force: true });
        mkdirSync(target);
      } else {
        target = path.join(folder, 'bin', 'quorvel-uploader');
        mkdirSync(path.dirname(target), { recursive: true });
        copyFileSync('/usr/bin/true', target);
      }
      const record = path.join(folder, 'installer-started.txt');
      rmSync(record, { force: true });
      const host = closer.add(await startPageHost(undefined, INSTALLER ? { QUORVEL_INSTALLER_RECORD: hostPath(record) } : {}, [
        '--updater-endpoint', site.url + MANIFEST, '--updater-key', keySetting, '--updater-install', hostPath(target),
      ]), async (started) => assert.deepEqual(await started.stop(), { code: 0, signal: null }));
      const answers = [];
      const options = {
        bridge: hostBridge(host.url, answers), pagePath: '/', storage: { 'quorvel.update.restart': 'on' },
      };
      await withOpenPage(browser, host.url, options, (opened) => body({ ...opened, answers, host, target, record }));
    });
  }

  // The host's answers without the start sequence's sign-in check (the sign-in flow's).
  // The start sequence's other commands (sign-in check, accounts) come first and are beside the point.
  const updateAnswers = (answers) => answers.filter((a) => a.command.startsWith('update_'));

  async function until(page, text) {
    await page.waitForFunction((text) => document.getElementById('update-state').textContent === text, text,
      { timeout: 10000 });
  }

  // The package: a program; for Windows the stand-in installer, which writes its own path and its
  // arguments to the file named by QUORVEL_INSTALLER_RECORD.
  const packageBytes = () => readFileSync(INSTALLER ? process.env.QUORVEL_WIN_STAND_IN_INSTALLER : '/usr/bin/false');

  test('a signed newer release is checked, downloaded, installed over the program and restarted', async () => {
    const bytes = packageBytes();
    const release = { version: '0.17.0', signature: signed(bytes, '0.17.0'), served: bytes };
    await withUpdatingHost(release, async ({ page, answers, host, target, record }) => {
      await until(page, 'Restarting to update to 0.17.0…');
      for (let i = 0; i < 500 && !answers.some((a) => a.command === 'update_install'); ++i) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const check = answers.find((a) => a.command === 'update_check');
      assert.deepEqual(JSON.parse(JSON.parse(check.body).ok), { available: true, current: '0.16.0', version: '0.17.0' });
      assert.deepEqual(updateAnswers(answers).map((a) => [a.command, a.status]),
        [['update_check', 200], ['update_download', 200], ['update_install', 204]]);
      if (INSTALLER) {
        // Written into a new folder of its own, the only thing in the folder of installers.
        const made = readdirSync(target);
        assert.equal(made.length, 1);
        assert.match(made[0], /^quorvel-update-[a-z0-9]{16}$/);
        const installer = path.join(target, made[0], 'quorvel-uploader-0.17.0-setup.exe');
        assert.deepEqual(readFileSync(installer), bytes);
        await untilShown(() => existsSync(record), 'the installer to start');
        assert.equal(readFileSync(record, 'utf8'), `${hostPath(installer)}\n/passive\n`);
        assert.deepEqual(host.lines, ['end 0']);
      } else {
        assert.deepEqual(readFileSync(target), bytes);
        assert.deepEqual(host.lines, ['restart ' + target]);
      }
    });
  });

  test('a package that is not the one signed is refused and nothing is written', async () => {
    const bytes = packageBytes();
    const served = Buffer.from(bytes);
    served[served.length >> 1] ^= 0x01;
    const release = { version: '0.17.0', signature: signed(bytes, '0.17.0'), served };
    await withUpdatingHost(release, async ({ page, answers, host, target }) => {
      await until(page, 'The update could not be downloaded or its signature is invalid');
      assert.equal(await page.textContent('#update-action'), 'Try again');
      assert.deepEqual(updateAnswers(answers).map((a) => a.command), ['update_check', 'update_download']);
      if (INSTALLER) {
        assert.deepEqual(readdirSync(target), []);
      } else {
        assert.deepEqual(readFileSync(target), readFileSync('/usr/bin/true'));
      }
      assert.deepEqual(host.lines, []);
    });
  });
});
