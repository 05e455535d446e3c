// Browser test harness: Debian Chromium driven by playwright-core, the real page files served from a
// small static server on 127.0.0.1, and a scripted stand-in for the desktop shell's invoke function.

import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { before } from 'node:test';
import { chromium } from 'playwright-core';
import { SHELL_GLOBAL } from '../../../ui/uploader.mjs';
import { suiteCloser } from './closing.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const uiDir = path.join(repoRoot, 'ui');

export const CHROMIUM = process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium';

// The kinds the program's own envelope puts beside these messages: the native table, which a unit
// test of the program holds equal to this file.
export const NATIVE_KINDS = new Map(
  JSON.parse(readFileSync(path.join(repoRoot, 'tests/fixtures/error-kinds.json'), 'utf8')).map((row) => [row.message, row.kind]),
);

// The envelope of a refusal as the program writes it: the message, and its kind where it has one.
// An error the test gives a `kind` of its own keeps it, whatever its message.
export function refusalEnvelope(error) {
  const message = error instanceof Error ? error.message : String(error);
  const kind = error?.kind ?? NATIVE_KINDS.get(message);
  return kind === undefined ? { err: message } : { err: message, kind };
}

// Keeps Chromium off the network: nothing but the loopback servers of the tests is reached.
// playwright-core starts each browser with a fresh temporary --user-data-dir of its own.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const artifactsDir =
  process.env.QUORVEL_E2E_ARTIFACTS || path.join(os.tmpdir(), 'quorvel-e2e-artifacts');

export const SIZES = Object.freeze({
  smallest: { width: 800, height: 620 },
  large: { width: 1280, height: 900 },
});

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

// The page's content security policy as the desktop shell serves it: only the page's own files, the
// module also by its hash, and no address to connect to but the shell's IPC bridge.
export function pagePolicy(moduleBytes) {
  const hash = createHash('sha256').update(moduleBytes).digest('base64');
  return [
    "default-src 'self'",
    'connect-src ipc: http://ipc.localhost',
    "style-src 'self'",
    `script-src 'self' 'sha256-${hash}'`,
  ].join('; ');
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

// Serves the files of `root` (the real ui/ folder) read afresh on every request.
export async function startStaticServer(root = uiDir) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    try {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405).end();
        return;
      }
      let name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      if (name === '/') name = '/index.html';
      if (name === '/favicon.ico') {
        // The browser asks for it on its own; the page has none.
        res.writeHead(204).end();
        return;
      }
      const file = path.resolve(root, '.' + name);
      const type = CONTENT_TYPES[path.extname(file)];
      if (!file.startsWith(root + path.sep) || !type) {
        res.writeHead(404).end();
        return;
      }
      const body = await fs.readFile(file);
      const headers = { 'content-type': type, 'cache-control': 'no-store' };
      if (file.endsWith('.html')) {
        headers['content-security-policy'] = pagePolicy(await fs.readFile(path.join(root, 'uploader.mjs')));
      }
      res.writeHead(200, headers).end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => closeServer(server),
  };
}

// Stops `server` taking connections and ends the ones it has, idle or not: a connection left open
// would keep the test file's process alive.
export function closeServer(server) {
  return new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
}

// An invoke stand-in that refuses every command it was not scripted for.
export function refuseAll(command) {
  throw new Error(`${command} is not scripted in this test`);
}

// The default for pages that start themselves in the shell: the sign-in check at the start never
// answers, so the start sequence waits there and the page keeps what it shows as loaded; anything
// else is refused.
export function holdAtStart(command) {
  if (command === 'whoami') return new Promise(() => {});
  return refuseAll(command);
}

// Opens the page in a fresh browser context (its own local storage) of the given size.
//   shell:   put the shell's global interface in place before the page runs (default true);
//   handler: (command, args) => result, or throws to refuse with the error's message (and the kind
//            the program gives that message, or the error's own `kind`); may be async
//            (default: holdAtStart with the shell, where the page starts itself; else refuseAll);
//   storage: local-storage entries present before the page runs;
//   setup:   a function run in the page before its own scripts (plain source, no closure);
//   bridge:  (command, args) => {ok} | {err}: replaces handler for a real peer such as the host;
//   modules: { '/name.mjs': source }: served in place of the page's own modules, so that a test of
//            one flow can stand in for another flow's functions.
export async function openPage(browser, base, options = {}) {
  const {
    viewport = SIZES.smallest,
    shell = true,
    handler = shell ? holdAtStart : refuseAll,
    storage = {},
    setup = null,
    bridge = null,
    reducedMotion = 'no-preference',
    pagePath = '/index.html',
    modules = {},
  } = options;
  const context = await browser.newContext({ viewport, reducedMotion });
  for (const [modulePath, source] of Object.entries(modules)) {
    await context.route(new URL(modulePath, base).href, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: source }),
    );
  }
  const calls = [];
  await context.exposeBinding('__quorvelTestInvoke', async (_source, command, args) => {
    calls.push({ command, args });
    if (bridge) return bridge(command, args);
    try {
      const value = await handler(command, args);
      return { ok: value === undefined ? null : value };
    } catch (error) {
      return refusalEnvelope(error);
    }
  });
  await context.addInitScript(
    ({ global, shell, storage, setup }) => {
      if (location.protocol !== 'http:') return;
      window.__cspViolations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        window.__cspViolations.push({
          directive: event.violatedDirective,
          blocked: event.blockedURI,
          sample: event.sample,
        });
      });
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
      // Like the shell's invoke: the arguments travel as JSON, so undefined members are left out,
      // and a refusal rejects with an Error whose message is the plain message and whose kind is the
      // envelope's (null without one).
      const refusal = (reply) => Object.assign(new Error(reply.err), { kind: 'kind' in reply ? reply.kind : null });
      window.__testInvoke = (command, args) =>
        window
          .__quorvelTestInvoke(command, args === undefined ? {} : JSON.parse(JSON.stringify(args)))
          .then((reply) => ('err' in reply ? Promise.reject(refusal(reply)) : reply.ok));
      if (shell) window[global] = { core: { invoke: window.__testInvoke } };
      if (setup) new Function(setup)();
    },
    { global: SHELL_GLOBAL, shell, storage, setup: setup ? `(${setup})()` : null },
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(base + pagePath);
  return {
    context,
    page,
    calls,
    errors,
    violations: () => page.evaluate(() => window.__cspViolations),
    close: () => context.close(),
  };
}

// Runs createUploader in the page with the scripted invoke and the given options, for pages opened
// with shell: false. `storage` may be null (no store), 'throwing' or 'memory'; timers are plain numbers.
export function startUploader(page, options = {}) {
  return page.evaluate(async (options) => {
    const module = await import('/uploader.mjs');
    const stores = {
      throwing: {
        getItem() { throw new Error('storage is broken'); },
        setItem() { throw new Error('storage is broken'); },
      },
      memory: (() => {
        const map = new Map();
        return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
      })(),
    };
    const resolved = { ...options };
    if (typeof options.storage === 'string') resolved.storage = stores[options.storage];
    const uploader = await module.createUploader(window.__testInvoke, document, resolved);
    window.__uploader = uploader;
    return Object.keys(uploader);
  }, options);
}

// Opens the page, runs `body` with it, then checks that the page reported no error and broke no
// rule of its content security policy.
export async function withOpenPage(browser, base, options, body) {
  const opened = await openPage(browser, base, options);
  try {
    await body(opened);
    assert.deepEqual(opened.errors, [], 'the page reported errors');
    assert.deepEqual(await opened.violations(), [], 'the content security policy was violated');
  } finally {
    await opened.close();
  }
}

// For a test file of page tests: one static server and one browser for the file, and the function
// that opens the served page for each test.
export function pageTests() {
  let server;
  let browser;
  const closer = suiteCloser();
  before(async () => {
    server = closer.add(await startStaticServer(), (opened) => opened.close());
    browser = closer.add(await launchBrowser(), (launched) => launched.close());
  });
  return (options, body) => withOpenPage(browser, server.url, options, body);
}
