// What the page reaches through the program: the opener (recorded here instead of launching
// applications), the dialogs (answered by script), and the limits the page lives within.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { displayStackProblem, startKestrune } from '../support/engine.mjs';

const skip = displayStackProblem() || false;
let app;
let folder;

before(async () => {
  if (skip) return;
  folder = mkdtempSync(join(tmpdir(), 'kestrune-services-'));
  writeFileSync(join(folder, 'answers'), join(folder, 'Øresund', 'Sonar_0001.RSD') + '\ncancel\n' + folder + '\n');
  app = await startKestrune({
    env: { KESTRUNE_TEST_DIALOG_ANSWERS: join(folder, 'answers'), KESTRUNE_TEST_OPENER_LOG: join(folder, 'opened.log') },
  });
}, { timeout: 120000 });

after(async () => {
  if (app) await app.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
}, { timeout: 60000 });

const opened = () => (existsSync(join(folder, 'opened.log')) ? readFileSync(join(folder, 'opened.log'), 'utf8') : '');

test('openTarget opens products and reports what cannot be opened', { skip, timeout: 60000 }, async () => {
  const product = join(folder, 'mosaic_geographic.png');
  const program = join(folder, 'helper.sh');
  writeFileSync(product, 'png');
  writeFileSync(program, '#!/bin/sh\n');
  chmodSync(program, 0o755);
  assert.equal((await app.runAsync('await openTarget(a[0]); return document.getElementById("pipelineOutput").textContent;', [product])).value, '');
  const refused = await app.runAsync('await openTarget(a[0]); return document.getElementById("pipelineOutput").textContent;', [program]);
  assert.equal(refused.value, 'Could not open ' + program + ': Not allowed to open path ' + program);
  assert.equal(opened(), 'open_path ' + product + '\n');
  assert.deepEqual(await app.invoke('opener.open_url', { url: 'https://example.org/kestrune' }), { ok: true, value: null });
  assert.equal(opened(), 'open_path ' + product + '\nopen_url https://example.org/kestrune\n');
});

test('links that leave the page open in the default application', { skip, timeout: 60000 }, async () => {
  const before = opened();
  await app.run(`
    const add = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = 'link';
      document.body.appendChild(a);
      return a;
    };
    add('https://example.org/new-tab', '_blank').click();
    add('mailto:survey@example.org', '_blank').click();
    add('file:///etc/hosts', '_blank').click();
    const cancelled = add('https://example.org/cancelled', '_blank');
    cancelled.addEventListener('click', (e) => e.preventDefault());
    cancelled.click();
    for (const a of document.querySelectorAll('body > a')) a.remove();`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(opened().slice(before.length), 'open_url https://example.org/new-tab\nopen_url mailto:survey@example.org\n');
  assert.equal(await app.run('return location.href'), 'kestrune://localhost/index.html');
});

test('the dialogs answer a path or null, in the order asked', { skip, timeout: 60000 }, async () => {
  assert.deepEqual(await app.invoke('pick_input_file'), { ok: true, value: join(folder, 'Øresund', 'Sonar_0001.RSD') });
  assert.deepEqual(await app.invoke('pick_folder'), { ok: true, value: null });
  assert.deepEqual(await app.invoke('pick_folder'), { ok: true, value: folder });
});

test('the page runs only its own scripts and reads no local files', { skip, timeout: 60000 }, async () => {
  const result = await app.runAsync(`
    const script = document.createElement('script');
    script.textContent = 'window.injected = true';
    document.body.appendChild(script);
    const picture = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = 'file://' + a[0];
    });
    const data = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.width);
      img.onerror = () => resolve('refused');
      img.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="7" height="3"/>');
    });
    return { injected: window.injected === true, picture, data };`, [join(folder, 'mosaic_geographic.png')]);
  assert.deepEqual(result.value, { injected: false, picture: 'refused', data: 7 });
  // Navigation away from the program's page is refused; the page stays.
  await app.run('location.href = "https://example.org/"');
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await app.run('return location.href'), 'kestrune://localhost/index.html');
  assert.equal(await app.run('return typeof state'), 'object');
});
