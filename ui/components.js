// The Components page and the full-window gate: the program's prerequisite report decides
// whether anything can run. The gate covers the whole window, navigation included, while a
// report says a required item is missing; the run button follows the same report.
'use strict';

const DEPS_LOCKED_MESSAGE = 'Pipeline is locked until required items are installed.';

// The bridge's commands, or a rejection like the program's when the page runs without it.
function componentsInvoke(name, args) {
  return invoke ? invoke(name, args) : Promise.reject('the program bridge is not available');
}

// One list item: name and message, and for a missing item its actions.
function depsListItem(item) {
  const li = document.createElement('li');
  li.className = item.satisfied ? 'dep-ok' : 'dep-missing';
  const head = document.createElement('b');
  head.textContent = (item.satisfied ? '✔' : '✘') + ' ' + item.name;
  const message = document.createElement('div');
  message.className = 'small dim';
  message.textContent = item.message === undefined || item.message === null ? '' : String(item.message);
  const actions = document.createElement('div');
  actions.className = 'dep-actions';
  if (!item.satisfied) {
    if (item.download_url) {
      const page = document.createElement('button');
      page.type = 'button';
      page.textContent = 'Download page';
      page.addEventListener('click', () => openDependency(item.id));
      actions.append(page);
    }
    if (item.can_auto_install) {
      const install = document.createElement('button');
      install.type = 'button';
      install.className = 'primary';
      install.textContent = 'Auto-install';
      install.addEventListener('click', () => installOne(item.id));
      actions.append(install);
    }
    if (item.install_hint) {
      const hint = document.createElement('code');
      hint.className = 'install-hint';
      hint.textContent = String(item.install_hint);
      actions.append(hint);
    }
  }
  li.append(head, message, actions);
  return li;
}

function renderDepsList(listId, report) {
  const list = $(listId);
  if (!list) return;
  list.replaceChildren();
  for (const item of (report && report.items) || []) list.append(depsListItem(item));
}

function applyPreflightUI(report) {
  const ready = Boolean(report && report.ready);
  state.preflight = report;
  setText('dependencySummary', report.summary);
  setText('depsGateSummary', report.summary);
  setText('depsInlineMessage', ready ? '' : DEPS_LOCKED_MESSAGE);
  setText('depsGateMessage', '');
  renderDepsList('depsList', report);
  renderDepsList('depsListInline', report);
  // Nothing to install when every item is there.
  const missing = ((report && report.items) || []).some((item) => !item.satisfied);
  const install = $('installAllDepsBtnInline');
  if (install) install.classList.toggle('hidden', !missing);
  const gate = $('depsGate');
  if (gate) gate.classList.toggle('hidden', ready);
  // A run in progress keeps its button disabled whatever the report says.
  const run = $('runPipelineBtn');
  if (run) run.disabled = !ready || Boolean(state.running);
  callPart('updateRunButton');
  setChip('depsChip', ready ? 'OK' : '!', ready ? 'ok' : 'bad');
}

// True when a report was applied.
async function refreshDependencies() {
  try {
    applyPreflightUI(await componentsInvoke('check_dependencies', {}));
    return true;
  } catch (e) {
    setText('dependencySummary', 'Dependency check failed: ' + errorText(e));
    return false;
  }
}

// A failed install's text stays readable on a line of its own under the new report's message:
// the re-check answers at once, and the reason would be gone before anyone could read it.
function showInstallOutcome(outcome) {
  for (const id of ['depsInlineMessage', 'depsGateMessage']) {
    const el = $(id);
    if (!el) continue;
    el.textContent = el.textContent ? el.textContent + '\n' + outcome : outcome;
  }
}

async function installThenRecheck(command, args) {
  let outcome;
  let failed = false;
  try {
    outcome = String(await componentsInvoke(command, args));
  } catch (e) {
    outcome = errorText(e);
    failed = true;
  }
  setText('depsInlineMessage', outcome);
  setText('depsGateMessage', outcome);
  if ((await refreshDependencies()) && failed) showInstallOutcome(outcome);
}

async function installAll() {
  setText('depsInlineMessage', 'Installing… (apt-get may prompt for Administrator)');
  setText('depsGateMessage', 'Installing…');
  await installThenRecheck('install_all_dependencies', {});
}

async function installOne(id) {
  setText('depsInlineMessage', 'Installing ' + id + '…');
  await installThenRecheck('install_dependency', { id });
}

async function openDependency(id) {
  try {
    if (openUrl) {
      const items = (state.preflight && state.preflight.items) || [];
      const item = items.find((i) => i.id === id);
      if (item && item.download_url) await openUrl(item.download_url);
      return;
    }
    setText('depsInlineMessage', await componentsInvoke('open_dependency_url', { id }));
  } catch (e) {
    setText('depsInlineMessage', errorText(e));
  }
}

function hostSummaryText(host) {
  const ram = Number(host && host.totalRamGb);
  return host.logicalCores + ' logical cores · ' + Math.round(Number.isFinite(ram) ? ram : 0) + ' GB RAM';
}

async function showHost() {
  try {
    setText('hostSummary', hostSummaryText(await componentsInvoke('get_host_profile', {})));
  } catch (e) {
    setText('hostSummary', '');
  }
}
