// The headless host quorvel-page-host: the embedded page files, their policy and the real command
// dispatcher over loopback HTTP. Started on a free port with its own empty home and data folders.

import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { ended, HANG_LIMIT_MS, track } from './closing.mjs';

// Why the host tests cannot run here, or null when they can.
export function hostSkipReason() {
  const binary = process.env.QUORVEL_PAGE_HOST;
  if (!binary) return 'quorvel-page-host is not built (QUORVEL_PAGE_HOST is not set)';
  if (!existsSync(binary)) return `quorvel-page-host is not built (${binary} does not exist)`;
  return null;
}

// `args` are passed on to the host (such as its updater flags); what it prints after its first line
// is kept in `lines`.
// Starts a program that prints one line once it listens, and waits for that line (a program that
// has not printed it within the hang limit is killed).
// Gives the child, its exit as a promise of {code, signal}, its stdout lines and the first line.
export async function startAnnounced(name, binary, args, env = process.env, cwd = undefined) {
  const child = spawn(binary, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = track(child);
  const lines = readline.createInterface({ input: child.stdout });
  let timer;
  try {
    const first = await Promise.race([
      new Promise((resolve) => lines.once('line', resolve)),
      exited.then(({ code }) => { throw new Error(`${name} ended with ${code} before listening: ${stderr}`); }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${name} did not start in ${HANG_LIMIT_MS / 1000} s`)), HANG_LIMIT_MS);
      }),
    ]);
    return { child, exited, lines, first };
  } catch (error) {
    // A program that did not start as it should is no use to anyone and must not outlive the file.
    child.kill('SIGKILL');
    await exited;
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// A Windows host runs through QUORVEL_PAGE_HOST_RUNNER (scripts/wine-run), which sees the Linux
// folders under drive Z:.
const runner = process.env.QUORVEL_PAGE_HOST_RUNNER || null;
export const hostIsWindows = runner !== null;

// The platform name of the host's updates, which release signatures carry.
export const hostUpdatePlatform = hostIsWindows ? 'windows-x86_64' : 'linux-x86_64';

// A Linux path as the host names it.
export function hostPath(file) {
  return runner ? 'Z:' + file.replaceAll('/', '\\') : file;
}

export async function startPageHost(binary = process.env.QUORVEL_PAGE_HOST, extraEnv = {}, args = []) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'quorvel-host-'));
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => !key.startsWith('QUORVEL_')));
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    // Nothing here may reach the makers' site: an address where nothing listens.
    QUORVEL_SITE_URL: 'http://127.0.0.1:9',
    ...extraEnv,
  });
  // The host's data folder as the tests reach it.
  const dataDir = path.join(home, 'data', 'net.quorvel.uploader');
  let program = binary;
  let programArgs = ['--port', '0', ...args];
  let cwd;
  if (runner) {
    // Every Windows host shares the Wine prefix's per-user folder, so each gets a data folder of its
    // own. It starts in a folder of its own, and a folder it is told is the system folder holds the
    // stand-ins for tasklist (its process list is process-list.txt in the working folder) and
    // rundll32 (it adds what it opens to QUORVEL_OPENED_LOG).
    cwd = path.join(home, 'run');
    mkdirSync(cwd);
    const system = path.join(home, 'system');
    mkdirSync(system);
    const standIns = process.env.QUORVEL_WIN_STAND_INS;
    for (const name of ['tasklist', 'rundll32']) {
      copyFileSync(path.join(standIns, `quorvel-stand-in-${name}.exe`), path.join(system, `${name}.exe`));
    }
    env.QUORVEL_TEST_SYSTEM_FOLDER = hostPath(system);
    if (process.env.QUORVEL_WINEPREFIX) env.QUORVEL_WINEPREFIX = process.env.QUORVEL_WINEPREFIX;
    if (env.QUORVEL_OPENED_LOG) env.QUORVEL_OPENED_LOG = hostPath(env.QUORVEL_OPENED_LOG);
    program = runner;
    programArgs = [binary, ...programArgs, '--data-dir', hostPath(dataDir)];
  }
  const { child, exited, lines, first } = await startAnnounced('quorvel-page-host', program, programArgs, env, cwd);
  const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line from quorvel-page-host: ${first}`);
  const later = [];
  lines.on('line', (line) => later.push(line));
  let asked = false;
  return {
    url: match[1],
    home,
    dataDir,
    // The process list the Windows host's tasklist gives (CSV lines).
    processList: cwd && path.join(cwd, 'process-list.txt'),
    lines: later,
    // Asks the host to stop, by POST /_host/stop ('request') or SIGTERM ('signal'); gives the stop
    // request's answer, null when none came. A Windows host is asked over its own channel unless
    // told otherwise: Wine ends a program on SIGTERM without telling it, and a Ctrl+C from outside
    // is not dependable there.
    async ask(how = runner ? 'request' : 'signal') {
      asked = true;
      if (how === 'signal') {
        child.kill('SIGTERM');
        return null;
      }
      return fetch(`${match[1]}/_host/stop`, { method: 'POST' }).then((response) => response.text()).catch(() => null);
    },
    // Asks the host to stop, unless that was done, and waits until it has ended; gives its exit as
    // { code, signal }. It ends within seconds when it works. (Wine starts the host's own programs
    // apart from it; they end by themselves, and the Wine session's end ends any that do not.)
    async stop() {
      try {
        if (!asked) await this.ask();
        return await ended('quorvel-page-host', child, exited);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    },
  };
}

// The bridge from the page's invoke to the host: each call is one POST /ipc/<command>, answered with
// the shell's envelope, {"ok":reply} (200) or {"err":"message"} with "kind" where the page acts on it
// (400), or nothing (204) for a command that gives no reply. Every answer is kept for the test to
// look at.
export function hostBridge(url, answers = []) {
  return async (command, args) => {
    const response = await fetch(`${url}/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
    const text = await response.text();
    answers.push({ command, status: response.status, body: text });
    if (response.status === 204) return { ok: null };
    const envelope = JSON.parse(text);
    const members = response.status === 200 ? ['ok'] : ['err', 'err,kind'];
    if (!members.includes(Object.keys(envelope).join())) throw new Error(`${command}: answer ${response.status} with ${text}`);
    return envelope;
  };
}

// Waits until `check` holds, however long the programs take: a host test waits on the real host and
// service, whose pace is the machine's, so no time limit of its own can tell slow from stuck (the
// run's time limit ends a test that is stuck). While it waits it says every `noteMs` what for.
export async function untilShown(check, what, noteMs = 30000) {
  const start = Date.now();
  let noted = start;
  while (!(await check())) {
    if (Date.now() - noted >= noteMs) {
      noted = Date.now();
      console.error(`still waiting for ${what} after ${Math.round((noted - start) / 1000)} s`);
    }
    await sleep(5);
  }
}
