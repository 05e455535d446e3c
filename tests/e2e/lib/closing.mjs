// Closing what a browser test opened: every server, program and browser is closed even when the test
// or another close failed, and a test file that still holds something open once its tests are over
// says what and ends, so that a failure shows in seconds and never as the run's time limit.

import { after } from 'node:test';

// Closes what was added to it, the last added first; every close runs, whatever the others did.
export class Closer {
  #closes = [];

  // Keeps `close` (a function of the resource, which may be async) to run at the end; gives
  // `resource` back.
  add(resource, close) {
    this.#closes.push(() => close(resource));
    return resource;
  }

  async close() {
    const failures = [];
    while (this.#closes.length > 0) {
      const close = this.#closes.pop();
      try {
        await close();
      } catch (error) {
        failures.push(error);
      }
    }
    if (failures.length === 1) throw failures[0];
    if (failures.length > 1) throw new AggregateError(failures, failures.map((error) => error.message).join('; '));
  }
}

// Runs `body` with a closer and closes what it added, also when `body` failed; the body's failure
// is the one reported, a close's failure beside it is logged.
export async function closing(body) {
  const closer = new Closer();
  let result;
  try {
    result = await body(closer);
  } catch (error) {
    await closer.close().catch((closeError) => console.error('closing after the failure failed too:', closeError));
    throw error;
  }
  await closer.close();
  return result;
}

// A closer for the suite (or the file) it is made in: what is added is closed in its after hook.
export function suiteCloser() {
  const closer = new Closer();
  after(() => closer.close());
  return closer;
}

// The programs the tests started and that have not ended yet.
const running = new Set();

// Counts `child` among the programs to end if the file cannot end; gives the promise of its exit
// as { code, signal }.
export function track(child) {
  running.add(child);
  return new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    resolve({ code, signal });
  }));
}

// How long a test waits for a program to start or to end before it calls the wait a hang: the
// same generous bound as the C++ tests' (tests/support/hang_limit.hpp), as a loaded machine, and
// Wine above all, can be slow by many seconds.
export const HANG_LIMIT_MS = 120000;

// Waits for a program that was asked to end; one that has not ended `ms` after is stuck, not slow,
// and is killed so that it cannot hold up the run. Gives its exit, which then shows the kill.
export async function ended(name, child, exited, ms = HANG_LIMIT_MS) {
  let timer;
  const stuck = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  let end = await Promise.race([exited, stuck]);
  clearTimeout(timer);
  if (end === null) {
    console.error(`${name} did not end within ${Math.round(ms / 1000)} s of being asked to stop; killing it`);
    child.kill('SIGKILL');
    end = await exited;
  }
  return end;
}

// Once the file's tests and their after hooks are over, nothing of the tests may keep the process
// alive. The timer does not: it fires only when something else does, and then names what is open.
const LINGER_MS = 15000;
after(() => {
  setTimeout(() => {
    console.error(`the test file has not ended ${LINGER_MS / 1000} s after its tests; still open: ` +
      process.getActiveResourcesInfo().join(', '));
    for (const child of running) child.kill('SIGKILL');
    process.exit(1);
  }, LINGER_MS).unref();
});
