// The program as a user starts it (no automation): its window appears, and a request to close
// (the session's end, SIGTERM) closes it and ends the process with status 0.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { displayStackProblem, startXvfb, spawnKestrune, programEnv, waitFor, within, endGroup } from '../support/engine.mjs';

const skip = displayStackProblem() || false;

function kestruneWindow(env) {
  const out = spawnSync('xwininfo', ['-root', '-children'], { env, encoding: 'utf8', timeout: 10000 }).stdout || '';
  return /"Kestrune": \("kestrune" "Kestrune"\)\s+1400x880\+/.test(out);
}

test('a close request ends the program with status 0', { skip, timeout: 120000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-close-'));
  const screen = await startXvfb(folder);
  let child;
  try {
    child = spawnKestrune(folder, screen);
    const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const env = programEnv(folder, screen.display);
    await waitFor('the Kestrune window', 60000, () => kestruneWindow(env), 250);
    process.kill(child.pid, 'SIGTERM');
    assert.deepEqual(await within(ended, 30000, 'program end'), { code: 0, signal: null });
    assert.equal(kestruneWindow(env), false);
  } finally {
    await endGroup(child);
    await screen.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
