// The prerequisite gate in the real window: a component marked missing by the test switch
// closes the gate over the whole page and locks the run button until an install (recorded by
// the program's fake package manager, never run) brings it back; without the switch the
// Components page lists this machine's own WebKitGTK.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, shoot, startKestrune, waitFor } from '../support/engine.mjs';

const skip = displayStackProblem() || false;

const PAGE = 'https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Clicks as a user does, through the driver: an element under something else is not clickable.
async function click(app, selector) {
  const found = await app.session.call('POST', '/element', { using: 'css selector', value: selector });
  return app.session.call('POST', '/element/' + found[ELEMENT] + '/click', {});
}

function readText(file) {
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
}

const pageState = (app) =>
  app.run(`return {
    gate: !document.getElementById('depsGate').classList.contains('hidden'),
    run: !document.getElementById('runPipelineBtn').disabled,
    chip: document.getElementById('depsChip').textContent,
    gateList: [...document.querySelectorAll('#depsList li')].map((li) => li.innerText.trimEnd()),
    inline: document.getElementById('depsInlineMessage').textContent,
  }`);

test('a component marked missing closes the gate until it is installed', { skip, timeout: 300000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-gate-'));
  const packageLog = join(folder, 'packages.log');
  const openerLog = join(folder, 'opener.log');
  const app = await startKestrune({
    env: { KESTRUNE_TEST_MISSING_COMPONENTS: 'webkitgtk', KESTRUNE_TEST_PACKAGE_LOG: packageLog, KESTRUNE_TEST_OPENER_LOG: openerLog },
  });
  try {
    const closed = await pageState(app);
    assert.equal(closed.gate, true);
    assert.equal(closed.run, false);
    assert.equal(closed.chip, '!');
    assert.equal(closed.gateList.length, 1);
    assert.match(closed.gateList[0], /^✘ WebKitGTK 4\.1 runtime\nWebKitGTK is required for the Kestrune window\./);
    assert.match(closed.gateList[0], /Download page\s+Auto-install\s+sudo apt-get install libwebkit2gtk-4\.1-0/);
    assert.equal(await app.run('return document.getElementById("depsGateSummary").textContent'),
      'Install required components before running Kestrune: WebKitGTK 4.1 runtime');
    await shoot(app, 'gate-closed.png');

    // The gate lies over the navigation too: the Components button cannot be reached.
    await assert.rejects(click(app, '.nav-item[data-section="deps"]'), /intercepted|not interactable/);

    await click(app, '#depsList .dep-actions button');
    await waitFor('download page opened', 10000, () => readText(openerLog).includes('open_url ' + PAGE));

    await click(app, '#installAllDepsBtn');
    await waitFor('gate opened', 20000, async () => !(await pageState(app)).gate);
    const open = await pageState(app);
    assert.equal(open.run, false, 'Run also waits for an input that was read');
    await app.run('document.getElementById("loadDemoBtn").click()');
    await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
    assert.equal((await pageState(app)).run, true);
    assert.equal(open.chip, 'OK');
    assert.equal(open.inline, '', 'the ready report replaces the install text');
    const asRoot = process.getuid && process.getuid() === 0;
    assert.equal(readText(packageLog), (asRoot ? '' : 'pkexec ') + '/usr/bin/apt-get install -y libwebkit2gtk-4.1-0\n');

    await click(app, '.nav-item[data-section="deps"]');
    await shoot(app, 'gate-after-install-components.png');
  } finally {
    await app.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the Components page lists this machine's own runtime", { skip, timeout: 240000 }, async () => {
  const app = await startKestrune();
  try {
    const state = await pageState(app);
    assert.equal(state.gate, false);
    assert.equal(state.run, false, 'no input yet');
    assert.equal(state.chip, 'OK');
    const report = await app.invoke('check_dependencies', {});
    assert.equal(report.ok, true);
    assert.equal(report.value.platform, 'linux');
    const [item] = report.value.items;
    assert.equal(item.satisfied, true);
    assert.match(item.version, /^2\.\d+\.\d+$/);

    await click(app, '.nav-item[data-section="deps"]');
    const shown = await app.run(`return {
      summary: document.getElementById('dependencySummary').textContent,
      list: [...document.querySelectorAll('#depsListInline li')].map((li) => li.innerText.trimEnd()),
      host: document.getElementById('hostSummary').textContent,
    }`);
    assert.equal(shown.summary, 'All required dependencies are installed.');
    assert.deepEqual(shown.list, ['✔ WebKitGTK 4.1 runtime\nWebKitGTK runtime present (required for the desktop UI).']);
    assert.match(shown.host, /^\d+ logical cores · \d+ GB RAM$/);
    await shoot(app, 'components-page.png');
  } finally {
    await app.stop();
  }
});
