// The opener's "never start a program" rule through the page's bridge in the real window:
// spellings of a program's path ("/x/.", "/x/y/..", "x.desktop/") are refused, the folder a
// reveal opens is checked too, and what is opened is the resolved path. The program records
// what it would open instead of launching anything.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { displayStackProblem, startKestrune } from '../support/engine.mjs';

const skip = displayStackProblem() || false;
let app;
let folder;

before(async () => {
  if (skip) return;
  folder = mkdtempSync(join(tmpdir(), 'kestrune-opener-'));
  writeFileSync(join(folder, 'tool'), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]));
  writeFileSync(join(folder, 'evil.desktop'), '[Desktop Entry]\nExec=xterm\n');
  writeFileSync(join(folder, 'data.png'), 'png');
  mkdirSync(join(folder, 'sub'));
  symlinkSync(join(folder, 'evil.desktop'), join(folder, 'notes.txt'));
  // Launchers, runners and installers by their content type, whatever rule of names they miss.
  writeFileSync(join(folder, 'evil.kdelnk'), '[Desktop Entry]\nType=Application\nExec=xterm\n');
  writeFileSync(join(folder, 'app.jar'), Buffer.from([0x50, 0x4b, 3, 4, 0x14, 0]));
  writeFileSync(join(folder, 'tool.deb'), '!<arch>\ndebian-binary   ');
  writeFileSync(join(folder, 'app.flatpakref'), '[Flatpak Ref]\nName=org.example.App\n');
  writeFileSync(join(folder, 'setup.msi'), Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]));
  app = await startKestrune({ env: { KESTRUNE_TEST_OPENER_LOG: join(folder, 'opened.log') } });
}, { timeout: 120000 });

after(async () => {
  if (app) await app.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
}, { timeout: 60000 });

const opened = () => (existsSync(join(folder, 'opened.log')) ? readFileSync(join(folder, 'opened.log'), 'utf8') : '');

// Each row: [operation, arguments, the path or address as refused, or null when it opens].
function cases() {
  const at = (name) => folder + '/' + name;
  const refusedPath = (path) => ['opener.open_path', { path }, 'Not allowed to open path ' + path];
  const refusedReveal = (path) => ['opener.reveal_item_in_dir', { paths: [path] }, 'Not allowed to open path ' + path];
  const refusedUrl = (url) => ['opener.open_url', { url }, 'Not allowed to open url ' + url];
  return [
    refusedPath(at('tool')),
    refusedPath(at('tool/.')),
    refusedPath(at('tool/x/..')),
    refusedPath(at('tool/')),
    refusedPath(at('evil.desktop/')),
    refusedPath(at('evil.desktop/x/..')),
    refusedPath(at('notes.txt')),
    refusedPath('/bin/ls/.'),
    refusedPath('/bin/ls/x/..'),
    refusedReveal(at('tool/x')),
    refusedReveal(at('evil.desktop/x')),
    refusedReveal('/bin/ls/x'),
    ...['evil.kdelnk', 'app.jar', 'tool.deb', 'app.flatpakref', 'setup.msi'].flatMap((name) => [
      refusedPath(at(name)),
      refusedReveal(at(name + '/x')),
    ]),
    ['opener.reveal_item_in_dir', { paths: Array(200).fill(at('data.png')) }, 'Not allowed to reveal 200 items in one call: at most 20'],
    refusedUrl('https://example.org/a\nb'),
    refusedUrl('https://example.org/\u0007'),
    refusedUrl('mailto:survey@example.org?attach=/etc/passwd'),
    refusedUrl('mailto:survey@example.org?subject=x&%41ttachment=/etc/passwd'),
    refusedUrl('mailto:a@b.c&attach=/etc/passwd'),
    refusedUrl('mailto:a@b.c?%2561ttach=/etc/passwd'),
    refusedUrl('https://example.org/a\u0085b'),
    refusedUrl('https://example.org/a\u2028b'),
    ['opener.open_path', { path: at('sub/../data.png') }, null],
    ['opener.open_path', { path: at('sub/./') }, null],
    ['opener.reveal_item_in_dir', { paths: [at('sub/../data.png')] }, null],
    ['opener.reveal_item_in_dir', { paths: Array(20).fill(at('data.png')) }, null],
    ['opener.open_url', { url: 'mailto:survey@example.org?subject=attach%20notes' }, null],
  ];
}

test('spellings of a program, a launcher or an unsafe address are refused', { skip, timeout: 120000 }, async () => {
  const answers = [];
  for (const [name, args] of cases()) answers.push(await app.invoke(name, args));
  const expected = cases().map(([, , refusal]) => (refusal === null ? { ok: true, value: null } : { ok: false, error: refusal }));
  assert.deepEqual(answers, expected);
  // Exactly the resolved paths reached the launcher.
  assert.equal(opened(), [
    'open_path ' + folder + '/data.png',
    'open_path ' + folder + '/sub',
    'reveal ' + folder + '/data.png',
    'reveal ' + folder + '/data.png',
    'open_url mailto:survey@example.org?subject=attach%20notes',
    '',
  ].join('\n'));
});

test('a refused long path comes back by its beginning only', { skip, timeout: 60000 }, async () => {
  const path = folder + '/' + 'a'.repeat(1024 * 1024) + '.desktop';
  const answer = await app.invoke('opener.open_path', { path });
  assert.equal(answer.ok, false);
  assert.equal(answer.error, 'Not allowed to open path ' + path.slice(0, 300) + '\u2026 (' + path.length + ' bytes)');
});

test('the page shows why a product cannot be opened', { skip, timeout: 60000 }, async () => {
  const target = folder + '/tool/x/..';
  const text = await app.runAsync('await openTarget(a[0]); return document.getElementById("pipelineOutput").textContent;', [target]);
  assert.equal(text.value, 'Could not open ' + target + ': Not allowed to open path ' + target);
  if (process.env.KESTRUNE_UI_SCREENSHOTS) {
    mkdirSync(process.env.KESTRUNE_UI_SCREENSHOTS, { recursive: true });
    await app.screenshot(join(process.env.KESTRUNE_UI_SCREENSHOTS, 'opener-refused.png'));
  }
});
