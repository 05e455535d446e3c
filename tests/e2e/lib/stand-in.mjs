// The stand-in service program quorvel-stand-in: the makers' web service on 127.0.0.1 with its
// control requests, and the stand-in URL opener that records what the program opens.

import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startAnnounced } from './host.mjs';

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
      return exited;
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
