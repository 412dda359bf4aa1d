// One program under the driver for all the tests of a file: started before them with a scratch
// folder of its own, stopped and the folder removed after them.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { screenshotFolder, startKestrune } from './engine.mjs';

// `envOf(folder)` gives the program's extra environment; `started(app, folder)` hands both to
// the file once the program is up.
export function programPerFile(skip, prefix, envOf, started) {
  let app;
  let folder;
  before(async () => {
    if (skip) return;
    folder = mkdtempSync(join(tmpdir(), prefix));
    app = await startKestrune({ env: envOf(folder) });
    mkdirSync(screenshotFolder(), { recursive: true });
    started(app, folder);
  }, { timeout: 120000 });

  after(async () => {
    if (app) await app.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  }, { timeout: 60000 });
}

// The environment that has the program log what it would open, in the scratch folder.
export const openerLogEnv = (folder) => ({ KESTRUNE_TEST_OPENER_LOG: join(folder, 'opened.log') });
