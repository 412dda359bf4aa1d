// The Components page and the gate over a hand-answered bridge: what one report does to the
// gate, the lists, the chip and the run button, and the install and download flows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakePage, settle } from '../support/fake_page.mjs';
import { loadUiWith } from '../support/load_ui.mjs';

// A value made in the page's script context, as a plain value of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

const IDS = [
  'depsGate', 'depsGateSummary', 'depsList', 'depsGateMessage', 'dependencySummary', 'depsListInline',
  'depsInlineMessage', 'runPipelineBtn', 'depsChip', 'hostSummary', 'installAllDepsBtnInline',
];

function loadComponents({ opener } = {}) {
  const page = fakePage(IDS);
  if (opener) page.globals.window.__KESTRUNE__.opener = opener;
  page.element('depsGate').classList.add('hidden');
  page.element('runPipelineBtn').disabled = true;
  const ui = loadUiWith(page.globals, 'app.js', 'components.js');
  return { page, ui, el: page.element, state: ui.get('state') };
}

const WEBKIT = {
  id: 'webkitgtk', name: 'WebKitGTK 4.1 runtime', required: true, satisfied: false, version: null,
  message: 'WebKitGTK is required for the Kestrune window.',
  download_url: 'https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0',
  install_hint: 'sudo apt-get install libwebkit2gtk-4.1-0', can_auto_install: true,
};
const MISSING = { ready: false, summary: 'Install required components before running Kestrune: WebKitGTK 4.1 runtime', items: [WEBKIT] };
const READY = { ready: true, summary: 'All required dependencies are installed.', items: [{ ...WEBKIT, satisfied: true, message: 'present' }] };

// What a list shows: per item its class, bold line and action row (button texts, hint).
function listView(list) {
  return list.children.map((li) => ({
    className: li.className,
    head: li.children[0].textContent,
    message: li.children[1].textContent,
    actions: li.children[2].children.map((a) => (a.tagName === 'BUTTON' ? '[' + a.textContent + ']' : a.textContent)),
  }));
}

function pageState(el) {
  return {
    gateShown: !el('depsGate').classList.contains('hidden'),
    runEnabled: !el('runPipelineBtn').disabled,
    chip: el('depsChip').textContent + ' ' + el('depsChip').className,
    inline: el('depsInlineMessage').textContent,
    installOffered: !el('installAllDepsBtnInline').classList.contains('hidden'),
  };
}

test('a report drives the gate, both lists, the chip and the run button', () => {
  const { ui, el, state } = loadComponents();
  const apply = ui.get('applyPreflightUI');
  const optional = { ...WEBKIT, id: 'extra', name: 'Optional extra', required: false, download_url: null, can_auto_install: false };
  const cases = [
    {
      report: MISSING,
      view: { gateShown: true, runEnabled: false, chip: '! chip bad', inline: 'Pipeline is locked until required items are installed.', installOffered: true },
      list: [{ className: 'dep-missing', head: '✘ WebKitGTK 4.1 runtime', message: WEBKIT.message, actions: ['[Download page]', '[Auto-install]', WEBKIT.install_hint] }],
    },
    {
      // A missing optional item does not lock anything; it still offers what it has.
      report: { ...READY, items: [...READY.items, optional] },
      view: { gateShown: false, runEnabled: true, chip: 'OK chip ok', inline: '', installOffered: true },
      list: [
        { className: 'dep-ok', head: '✔ WebKitGTK 4.1 runtime', message: 'present', actions: [] },
        { className: 'dep-missing', head: '✘ Optional extra', message: WEBKIT.message, actions: [WEBKIT.install_hint] },
      ],
    },
    {
      // Everything there: nothing to install is offered.
      report: READY,
      view: { gateShown: false, runEnabled: true, chip: 'OK chip ok', inline: '', installOffered: false },
      list: [{ className: 'dep-ok', head: '✔ WebKitGTK 4.1 runtime', message: 'present', actions: [] }],
    },
    { report: { ready: false, summary: 'nothing listed', items: [] }, view: { gateShown: true, runEnabled: false, chip: '! chip bad', inline: 'Pipeline is locked until required items are installed.', installOffered: false }, list: [] },
    { report: { ready: true, summary: 'nothing listed', items: [] }, view: { gateShown: false, runEnabled: true, chip: 'OK chip ok', inline: '', installOffered: false }, list: [] },
  ];
  for (const c of cases) {
    el('depsGateMessage').textContent = 'old';
    apply(c.report);
    assert.equal(state.preflight, c.report);
    assert.deepEqual(pageState(el), c.view, c.report.summary);
    assert.equal(el('dependencySummary').textContent, c.report.summary);
    assert.equal(el('depsGateSummary').textContent, c.report.summary);
    assert.equal(el('depsGateMessage').textContent, '');
    assert.deepEqual(listView(el('depsList')), c.list);
    assert.deepEqual(listView(el('depsListInline')), c.list);
  }
  // A run in progress keeps its button disabled.
  state.running = true;
  apply(READY);
  assert.equal(el('runPipelineBtn').disabled, true);
});

test('a failed check changes nothing but the summary line', async () => {
  const { page, ui, el, state } = loadComponents();
  const before = pageState(el);
  const done = ui.get('refreshDependencies')();
  page.bridge.calls[0].reject('check_dependencies: the program is busy');
  assert.equal(await done, false);
  assert.equal(el('dependencySummary').textContent, 'Dependency check failed: check_dependencies: the program is busy');
  assert.deepEqual(pageState(el), before);
  assert.equal(state.preflight, null);
  assert.equal(el('depsChip').textContent, '');
});

test('install all: progress texts, then the new report, a failure kept on its own line', async () => {
  const cases = [
    { answer: { resolve: 'All required dependencies installed.\napt-get installed WebKitGTK.' }, report: READY, inline: '', gate: '' },
    {
      answer: { resolve: 'All required dependencies installed.\n' },
      report: MISSING,
      inline: 'Pipeline is locked until required items are installed.',
      gate: '',
    },
    {
      answer: { reject: 'Some dependencies are still missing.\nwebkitgtk: refused' },
      report: MISSING,
      inline: 'Pipeline is locked until required items are installed.\nSome dependencies are still missing.\nwebkitgtk: refused',
      gate: 'Some dependencies are still missing.\nwebkitgtk: refused',
    },
  ];
  for (const c of cases) {
    const { page, ui, el } = loadComponents();
    const done = ui.get('installAll')();
    assert.equal(el('depsInlineMessage').textContent, 'Installing… (apt-get may prompt for Administrator)');
    assert.equal(el('depsGateMessage').textContent, 'Installing…');
    const install = page.bridge.calls[0];
    assert.equal(install.name, 'install_all_dependencies');
    if (c.answer.resolve) install.resolve(c.answer.resolve);
    else install.reject(c.answer.reject);
    await settle();
    const outcome = c.answer.resolve || c.answer.reject;
    // While the check runs the outcome alone shows.
    assert.equal(el('depsInlineMessage').textContent, outcome);
    assert.equal(page.bridge.calls[1].name, 'check_dependencies');
    page.bridge.calls[1].resolve(c.report);
    await done;
    assert.equal(el('depsInlineMessage').textContent, c.inline);
    assert.equal(el('depsGateMessage').textContent, c.gate);
  }
});

test('install one names the item, and a failed re-check keeps the install text', async () => {
  const { page, ui, el } = loadComponents();
  const done = ui.get('installOne')('webkitgtk');
  assert.equal(el('depsInlineMessage').textContent, 'Installing webkitgtk…');
  assert.deepEqual([page.bridge.calls[0].name, plain(page.bridge.calls[0].args)], ['install_dependency', { id: 'webkitgtk' }]);
  page.bridge.calls[0].reject('apt-get install WebKitGTK failed (exit 100).');
  await settle();
  page.bridge.calls[1].reject('busy');
  await done;
  assert.equal(el('depsInlineMessage').textContent, 'apt-get install WebKitGTK failed (exit 100).');
  assert.equal(el('dependencySummary').textContent, 'Dependency check failed: busy');
});

test('download page: through the opener by the newest report, else through the program', async () => {
  const opened = [];
  const withOpener = loadComponents({ opener: { openUrl: async (url) => opened.push(url) } });
  withOpener.ui.get('applyPreflightUI')(MISSING);
  await withOpener.ui.get('openDependency')('webkitgtk');
  assert.deepEqual(opened, [WEBKIT.download_url]);
  withOpener.ui.get('applyPreflightUI')({ ...MISSING, items: [{ ...WEBKIT, download_url: null }] });
  await withOpener.ui.get('openDependency')('webkitgtk');
  assert.deepEqual(opened, [WEBKIT.download_url]);
  assert.deepEqual(withOpener.page.bridge.calls, []);
  assert.equal(withOpener.el('depsInlineMessage').textContent, 'Pipeline is locked until required items are installed.');

  const { page, ui, el } = loadComponents();
  for (const [settleCall, text] of [
    [(call) => call.resolve('Opened ' + WEBKIT.download_url), 'Opened ' + WEBKIT.download_url],
    [(call) => call.reject('Failed to open browser: no default browser'), 'Failed to open browser: no default browser'],
  ]) {
    const done = ui.get('openDependency')('webkitgtk');
    const call = page.bridge.calls.at(-1);
    assert.deepEqual([call.name, plain(call.args)], ['open_dependency_url', { id: 'webkitgtk' }]);
    settleCall(call);
    await done;
    assert.equal(el('depsInlineMessage').textContent, text);
  }
});

test('the host line rounds the memory and counts a missing figure as 0', async () => {
  const text = loadComponents().ui.get('hostSummaryText');
  assert.equal(text({ logicalCores: 8, totalRamGb: 15.6 }), '8 logical cores · 16 GB RAM');
  assert.equal(text({ logicalCores: 2 }), '2 logical cores · 0 GB RAM');
  const { page, ui, el } = loadComponents();
  el('hostSummary').textContent = '—';
  const done = ui.get('showHost')();
  page.bridge.calls[0].reject('no profile');
  await done;
  assert.equal(el('hostSummary').textContent, '');
});
