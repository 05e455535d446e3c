// The automatic upload after playing, as a signed-in player with the toggle on sees it:
// quorvel-page-host pointed at the stand-in service program, a game folder with a small collector
// save, and a real process named like the game. While the game runs a changed save is checked but
// not sent; once the game ends the next watcher passes send it, once.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { track } from './lib/closing.mjs';
import { screenshot, withOpenPage } from './lib/harness.mjs';
import { hostSkipReason } from './lib/host.mjs';
import { v4Save } from './lib/save.mjs';
import { until } from './lib/scripted.mjs';
import { hostWithStandIn, signedInWithGameFolder, standInSkipReason } from './lib/stand-in.mjs';

const skip = hostSkipReason() ?? standInSkipReason();

const ACCOUNT = 'ACC#1';
const INSTALL = '1734-55-0192';
// The watcher looks every five seconds; a step may wait for a few of its passes on a busy machine.
const PASSES = 45000;

const RUNNING = 'WoW Forever is running. The game saves your data when you log out or type /reload.';
const CLOSED = 'WoW Forever is closed.';
const UPLOADED = 'Uploaded. A person checks this file first; it counts once accepted.';

// `count` observations an hour ago, one NPC each, in two zones.
function rows(count) {
  const start = Math.floor(Date.now() / 1000) - 3600;
  return Array.from({ length: count }, (_, i) => ({
    seq: i + 1,
    serverTime: start + i,
    target: { guid: `Creature-0-1-0-1-${1001 + i}-0000ABCD`, name: 'Wolf' },
    zone: { zone: i % 2 === 0 ? 'Elwynn Forest' : 'Westfall' },
  }));
}

// A copy of `sleep` named like the game's program, running until stopped; the process list shows
// it by that name (its short name and its argv[0]). A Windows host lists processes through its
// stand-in tasklist, so there the game is a line of that list, in the system's CSV form, until it
// ends the way a killed process does.
async function startGame(image, host) {
  if (host.processList) {
    const listed = (text) => {
      writeFileSync(host.processList + '.new', text);
      renameSync(host.processList + '.new', host.processList);
    };
    listed(`"${image}","4242","Console","1","10,240 K"\r\n`);
    return {
      async stop() {
        listed('');
        return { code: null, signal: 'SIGKILL' };
      },
    };
  }
  const sleep = ['/usr/bin/sleep', '/bin/sleep'].find((candidate) => existsSync(candidate));
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorvel-game-'));
  const file = path.join(dir, image);
  copyFileSync(sleep, file);
  const child = spawn(file, ['600'], { stdio: 'ignore' });
  const exited = track(child);
  const comm = `/proc/${child.pid}/comm`;
  try {
    await until(() => existsSync(comm) && readFileSync(comm, 'utf8') === image + '\n', 'the game to take its name');
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    throw error;
  }
  return {
    pid: child.pid,
    // Kills it and waits until it is reaped, so that no zombie of it lingers in the process list.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      const end = await exited;
      rmSync(dir, { recursive: true, force: true });
      return end;
    },
  };
}

// Replaces the save as the game does when it logs out, in one step, and makes sure its write time
// differs from the one before.
function rewriteSave(file, text) {
  const before = statSync(file).mtimeMs;
  const fresh = file + '.new';
  writeFileSync(fresh, text);
  renameSync(fresh, file);
  if (statSync(file).mtimeMs === before) {
    const later = new Date(before + 2000);
    utimesSync(file, later, later);
  }
}

describe('the automatic upload after playing through quorvel-page-host', { skip: skip ?? false }, () => {
  const world = hostWithStandIn();

  test('a save changed while the game runs goes up once, after the game ends', async () => {
    const { service, host, browser } = world;
    const { key, folder, answers, bridge } = await signedInWithGameFolder(world, ACCOUNT, v4Save(rows(5), INSTALL));
    const saveFile = path.join(folder, 'WTF', 'Account', ACCOUNT, 'SavedVariables', 'QuorvelCollector.lua');
    const uploads = async () => (await service.requests()).filter((r) => r.path === '/v1/uploads');
    // Each watcher pass asks save_status once (and so does each save check).
    const statusCalls = () => answers.filter((a) => a.command === 'save_status').length;
    const passes = async (count, what) => {
      const seen = statusCalls();
      await until(() => statusCalls() >= seen + count, what, PASSES);
    };

    const game = await startGame('Wow.exe', host);
    try {
      // The host sees the game by its process.
      const { ok: status } = await bridge('save_status', { account: ACCOUNT });
      assert.equal(JSON.parse(status).game_running, true);
      await withOpenPage(browser, host.url, { bridge, pagePath: '/', storage: { 'quorvel.autoUpload': 'on' } }, async ({ page }) => {
        const text = (id) => page.textContent('#' + id);

        // The start: the save as it is, and the game seen running by the first watcher pass.
        await until(async () => (await text('game')) === RUNNING, 'the running game', PASSES);
        assert.equal(await text('who'), 'Signed in as Ada');
        assert.equal(await text('summary'), '5 entries to upload');
        assert.equal(await text('primary'), 'Upload 5 entries');
        assert.equal(await page.isChecked('#auto'), true);
        await passes(1, 'a watcher pass');
        assert.deepEqual(await uploads(), []);
        await screenshot(page, 'host-auto-upload-start');

        // The game writes a longer save: the page checks it again and sends nothing.
        rewriteSave(saveFile, v4Save(rows(8), INSTALL));
        await until(async () => (await text('summary')) === '8 entries to upload', 'the changed save', PASSES);
        // The pass that saw the change has offered the automatic upload by now; one more pass
        // finds the game still running.
        await passes(2, 'two more watcher passes');
        assert.equal(await text('primary'), 'Upload 8 entries');
        assert.equal(await text('game'), RUNNING);
        assert.equal(await text('status'), '');
        assert.deepEqual(await uploads(), []);
        await screenshot(page, 'host-auto-upload-playing');

        // The game ends: the next pass uploads the save.
        assert.deepEqual(await game.stop(), { code: null, signal: 'SIGKILL' });
        await until(async () => (await text('status')) === UPLOADED, 'the automatic upload', PASSES);
        assert.equal(await text('game'), CLOSED);
        assert.equal(await text('summary'), 'Nothing new since your last upload');
        await until(async () => (await text('primary')) === 'Nothing new to upload', 'the upload to end', PASSES);
        assert.equal(await page.isDisabled('#primary'), true);

        // Later passes find nothing new and send nothing more.
        await passes(2, 'two passes after the upload');
        assert.equal(await text('status'), UPLOADED);
        assert.equal(await text('primary'), 'Nothing new to upload');
        const saveText = readFileSync(saveFile, 'utf8');
        const stored = await page.evaluate((account) => [
          localStorage.getItem('quorvel.sent.save.' + account),
          localStorage.getItem('quorvel.sent.seq.' + account),
        ], ACCOUNT);
        assert.deepEqual(stored, [createHash('sha256').update(saveText).digest('hex'), '8']);
        await screenshot(page, 'host-auto-upload-sent');
      });

      // One upload, under the key, carrying the save exactly as it is on disk.
      const sent = await uploads();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].method, 'POST');
      assert.equal(sent[0].headers.authorization, 'Bearer ' + key);
      assert.equal(sent[0].headers['content-type'], 'application/age');
      assert.equal(sent[0].plaintext, readFileSync(saveFile, 'utf8'));
      assert.ok(answers.some((a) => a.command === 'upload_saved_variables' && a.status === 200));
    } finally {
      await game.stop();
    }
  });
});
