// The stand-in service program quorvel-stand-in: the makers' web service on 127.0.0.1 with its
// control requests, and the stand-in URL opener that records what the program opens.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { ended, suiteCloser } from './closing.mjs';
import { hostBridge, hostPath, startAnnounced, startPageHost } from './host.mjs';
import { gameFolder } from './save.mjs';

// Why the stand-in program cannot run here, or null when it can.
export function standInSkipReason() {
  const binary = process.env.QUORVEL_STAND_IN;
  if (!binary) return 'quorvel-stand-in is not built (QUORVEL_STAND_IN is not set)';
  if (!existsSync(binary)) return `quorvel-stand-in is not built (${binary} does not exist)`;
  if (!process.env.QUORVEL_TEST_BIN_DIR) return 'QUORVEL_TEST_BIN_DIR does not name the stand-in xdg-open';
  return null;
}

export async function startStandIn(binary = process.env.QUORVEL_STAND_IN) {
  const { child, exited, first } = await startAnnounced('quorvel-stand-in', binary, []);
  const match = /^listening on (http:\/\/127\.0\.0\.1:\d+) recipient (age1[0-9a-z]+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line from quorvel-stand-in: ${first}`);
  const url = match[1];

  async function control(action, body) {
    const response = await fetch(`${url}/_stand-in/${action}`, body === undefined
      ? {}
      : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const value = await response.json();
    if (!response.ok) throw new Error(`control ${action} refused: ${value.error}`);
    return value;
  }

  return {
    url,
    recipient: match[2],
    control,
    requests: () => control('requests'),
    signIns: () => control('sign-ins'),
    async stop() {
      child.kill('SIGTERM');
      return ended('quorvel-stand-in', child, exited);
    },
  };
}

// A log file for the stand-in xdg-open and the environment that puts it first on PATH.
export function standInOpener() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorvel-opened-'));
  const log = path.join(dir, 'opened.txt');
  return {
    env: {
      PATH: `${process.env.QUORVEL_TEST_BIN_DIR}:${process.env.PATH}`,
      QUORVEL_OPENED_LOG: log,
    },
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((line) => line !== '') : []),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// For a suite against quorvel-page-host pointed at the stand-in service program: before its tests
// starts the service, the stand-in URL opener, the host and one browser; after them stops them all,
// each whatever became of the others, and checks that both programs ended cleanly. Gives
// { service, opener, host, browser }, filled in once the suite runs.
export function hostWithStandIn() {
  const world = {};
  const closer = suiteCloser();
  before(async () => {
    world.service = closer.add(await startStandIn(), async (service) => {
      assert.deepEqual(await service.stop(), { code: 0, signal: null });
    });
    world.opener = closer.add(standInOpener(), (opener) => opener.remove());
    world.host = closer.add(await startPageHost(undefined, {
      QUORVEL_API_URL: world.service.url,
      QUORVEL_SITE_URL: world.service.url + '/',
      QUORVEL_RECIPIENT: world.service.recipient,
      ...world.opener.env,
    }), async (host) => assert.deepEqual(await host.stop(), { code: 0, signal: null }));
    world.browser = closer.add(await launchBrowser(), (browser) => browser.close());
  });
  return world;
}

// Before the page starts: a device signed in as Ada at the service, its key saved in the host's
// data folder, and a game folder whose account holds the save, chosen through the host. Gives
// { key, folder, answers, bridge }; `answers` keeps every answer of the bridge.
export async function signedInWithGameFolder({ service, host }, account, save) {
  const { upload_key: key } = await service.control('sign-in', { name: 'Ada' });
  mkdirSync(host.dataDir, { recursive: true });
  writeFileSync(path.join(host.dataDir, 'upload-key'), key, { mode: 0o600 });
  const folder = gameFolder(path.join(host.home, 'game'), account, save);
  const answers = [];
  const bridge = hostBridge(host.url, answers);
  assert.deepEqual(await bridge('set_game_root', { path: hostPath(folder) }), { ok: hostPath(folder) });
  return { key, folder, answers, bridge };
}
