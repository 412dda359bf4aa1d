// The page's local storage (its saved tuning presets) survives closing and restarting the
// program, under the program's own page scheme.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, startKestrune, startXvfb } from '../support/engine.mjs';

const skip = displayStackProblem() || false;

test('saved presets are still there after a restart', { skip, timeout: 240000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-storage-'));
  const screen = await startXvfb(folder);
  try {
    const saved = JSON.stringify({ 'Harbour wall': { rangeFlatten: 0.6, waterColumn: 'remove' } });
    const first = await startKestrune({ folder, screen });
    try {
      assert.equal(await first.run('return localStorage.getItem("kestrune.tuningPresets")'), null);
      await first.run('localStorage.setItem("kestrune.tuningPresets", arguments[0])', saved);
      await first.closeWindow();
    } finally {
      await first.stop({ keepFolder: true });
    }
    const second = await startKestrune({ folder, screen });
    try {
      assert.equal(await second.run('return location.href'), 'kestrune://localhost/index.html');
      assert.equal(await second.run('return localStorage.getItem("kestrune.tuningPresets")'), saved);
    } finally {
      await second.stop({ keepFolder: true });
    }
  } finally {
    await screen.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
