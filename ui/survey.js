// The "Survey file" group: choosing the input and the output folder, describing the loaded
// file in the summary grid, and the suggested-settings banner for this computer and input.
'use strict';

function inputText() {
  const el = $('pipelineInput');
  return el ? el.value.trim() : '';
}

function folderText() {
  const el = $('outputFolder');
  return el ? el.value.trim() : '';
}

// Why the program would refuse the output folder, or '': "~" and "~/..." are the home folder
// and anything else must be a full path, since a relative one would land in whatever folder
// the program was started from.
function outputFolderProblem(text) {
  const folder = String(text || '').trim();
  if (!folder || folder.startsWith('/') || folder === '~' || folder.startsWith('~/')) return '';
  return 'Output folder ' + folder + ' is not a full path. Give a folder that starts with / (or with ~/ for your home folder).';
}

function showOutputFolderProblem() {
  const problem = outputFolderProblem(folderText());
  setText('outputFolderError', problem);
  const line = $('outputFolderError');
  if (line) line.classList.toggle('hidden', !problem);
}

function needInvoke() {
  if (!invoke) throw new Error('commands are not available in this build');
}

async function browseInput(inputId) {
  let path;
  try {
    needInvoke();
    path = await invoke('pick_input_file', {});
  } catch (e) {
    setConsole('pipelineOutput', 'Browse failed: ' + failureText(e));
    return;
  }
  if (path === null || path === undefined) return;
  setPathBox(inputId, path);
  await onInputChanged();
}

async function browseFolder() {
  let path;
  try {
    needInvoke();
    path = await invoke('pick_folder', {});
  } catch (e) {
    setConsole('pipelineOutput', 'Folder browse failed: ' + failureText(e));
    return;
  }
  if (path === null || path === undefined) return;
  setPathBox('outputFolder', path);
  showOutputFolderProblem();
  await refreshSuggestedSettings();
}

function setDisabled(id, disabled) {
  const el = $(id);
  if (el) el.disabled = disabled;
}

// Forgets the loaded file: no summary, empty views, nothing to check or tune.
function forgetLoadedFile() {
  state.info = null;
  state.loadedFile = null;
  callPart('updateRunButton');
  state.levels.map = null;
  state.levels.waterfall = null;
  // A preview of the forgotten file still in flight must not paint it back, nor its status.
  cancelPreviews();
  callPart('setPreviewStatus', '');
  renderSurveyInfo();
  callPart('drawMap');
  callPart('drawWaterfall');
  callPart('updateVireonButton');
  setText('vrMessage', '');
  setDisabled('tuneAutoBtn', true);
}

function showSurveyError(text) {
  setText('surveyError', text);
  const el = $('surveyError');
  if (el) el.classList.toggle('hidden', !text);
}

async function onInputChanged() {
  const text = inputText();
  state.suggestedOptions = null;
  state.resolved = null;
  callPart('forgetWaterColumnFindings');
  callPart('onLayoutInputChanged', text);
  callPart('updateFlipControls');
  callPart('updateRunButton');
  showSurveyError('');
  // The note describes what the old file's preview did; a file whose preview is refused would keep it.
  callPart('showWaterColumnNote', null);
  refreshSuggestedSettings();
  if (!text) {
    forgetLoadedFile();
    return;
  }
  callPart('setPreviewStatus', 'Reading file…');
  let info;
  try {
    needInvoke();
    info = await invoke('inspect_file', { fileName: text });
  } catch (e) {
    if (inputText() !== text) return;
    forgetLoadedFile();
    showSurveyError(failureText(e));
    return;
  }
  if (inputText() !== text) return;
  if (state.loadedFile !== text) {
    // The old file's mosaic bounds would otherwise be framed together with the new track, and
    // its waterfall would stay on show for a file whose preview is refused (NMEA, magnetometer).
    state.mapBounds = null;
    state.levels.map = null;
    state.levels.waterfall = null;
    callPart('drawWaterfall');
  }
  state.info = info;
  state.loadedFile = text;
  callPart('updateRunButton');
  renderSurveyInfo();
  callPart('updateVireonButton');
  setDisabled('tuneAutoBtn', false);
  setChip('vrChip', '');
  const vireonResult = $('vrResult');
  if (vireonResult) vireonResult.classList.add('hidden');
  setText('vrMessage', callPart('vireonUnavailableReason', info) || '');
  callPart('fitMap');
  await callPart('renderPreview');
}

// The summary grid's cells: caption, value text and whether it spans both columns.
function surveyCells(info, system = units()) {
  const channels = Array.isArray(info.channels) ? info.channels : [];
  const depthMax = Number(info.depthMaxM) || 0;
  return [
    { caption: 'Format', value: String(info.format ?? ''), wide: true },
    { caption: 'Pings', value: Number(info.pingCount || 0).toLocaleString(), wide: false },
    { caption: 'Duration', value: info.durationS ? fmtDur(info.durationS) : '—', wide: false },
    { caption: 'Track length', value: info.hasGps ? fmtLen(Number(info.lengthM) || 0, system) : 'no GPS', wide: false },
    {
      caption: 'Depth',
      value: depthMax > 0 ? fmtDepth(Number(info.depthMinM) || 0, system) + ' – ' + fmtDepth(depthMax, system) : '—',
      wide: false,
    },
    {
      caption: 'Channels',
      value: channels.length ? channels.map((c) => 'ch' + c.id + ' ' + String(c.label ?? '').replace(/_/g, ' ')).join(' · ') : '—',
      wide: true,
    },
  ];
}

function renderSurveyInfo() {
  callPart('renderSurveyNotes');
  const grid = $('surveyInfo');
  if (!grid) return;
  grid.classList.toggle('hidden', !state.info);
  if (!state.info) return;
  const cells = surveyCells(state.info).map(({ caption, value, wide }) => {
    const cell = document.createElement('div');
    cell.className = wide ? 'cell wide' : 'cell';
    const b = document.createElement('b');
    b.textContent = value;
    const span = document.createElement('span');
    span.textContent = caption;
    cell.append(b, span);
    return cell;
  });
  grid.replaceChildren(...cells);
}

function suggestedTierText(suggested) {
  const host = suggested.host || {};
  return (
    'Suggested: ' +
    (suggested.resolvedTier || 'auto') +
    ' tier (' +
    (host.logicalCores || '?') +
    ' cores, ' +
    Math.round(Number(host.totalRamGb) || 0) +
    ' GB RAM)'
  );
}

function hideSuggestedBanner() {
  const banner = $('suggestedSettingsBanner');
  if (banner) banner.classList.add('hidden');
}

async function refreshSuggestedSettings() {
  if (!invoke) return;
  const file = inputText();
  const folder = folderText();
  if (!file && !folder) {
    hideSuggestedBanner();
    return;
  }
  let suggested;
  try {
    suggested = await invoke('get_suggested_settings', { fileName: file || null, outputDir: folder || null, tier: 'auto' });
  } catch (e) {
    hideSuggestedBanner();
    return;
  }
  state.suggested = suggested;
  setText('suggestedTierLabel', suggestedTierText(suggested));
  setText('suggestedNotes', Array.isArray(suggested.notes) ? suggested.notes.join(' ') : '');
  setText('suggestedApply', suggestedApplyText(suggested.options));
  const banner = $('suggestedSettingsBanner');
  if (banner) banner.classList.remove('hidden');
}

// The boxes a suggestion sets, each with its key in the suggested options: the products the
// tier decides and the denoising it can afford.
const SUGGESTED_BOXES = Object.freeze([
  ['enableMosaic', 'mosaic'],
  ['enableWaterfall', 'waterfall'],
  ['enableKmz', 'kmz'],
  ['enableKml', 'kml'],
  ['enableViewer', 'webViewer'],
  ['enableMbtiles', 'mbtiles'],
  ['enableArcgis', 'arcgis'],
  ['enableVideo', 'video'],
  ['enableCurvelet', 'curveletDenoise'],
]);

// "A, B and C".
function listText(names) {
  return names.length < 2 ? names.join('') : names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
}

function suggestedBoxes(options) {
  return SUGGESTED_BOXES.filter(([, key]) => options && typeof options[key] === 'boolean').map(([id, key]) => ({
    id,
    label: callPart('controlLabel', id) || id,
    ticked: options[key],
  }));
}

// What Apply sets, said on the banner before it is pressed.
function suggestedApplyText(options) {
  const boxes = suggestedBoxes(options);
  const on = boxes.filter((b) => b.ticked).map((b) => b.label);
  const off = boxes.filter((b) => !b.ticked).map((b) => b.label);
  const parts = [];
  if (on.length) parts.push('ticks ' + listText(on));
  if (off.length) parts.push('unticks ' + listText(off));
  return parts.length ? 'Apply ' + parts.join(', and ') + '.' : '';
}

function applySuggestedSettings() {
  const suggested = state.suggested;
  if (!suggested || !suggested.options) return;
  const options = suggested.options;
  const ticked = [];
  const unticked = [];
  for (const { id, label, ticked: wanted } of suggestedBoxes(options)) {
    const box = $(id);
    if (!box || box.checked === wanted) continue;
    box.checked = wanted;
    (wanted ? ticked : unticked).push(label);
  }
  state.suggestedOptions = JSON.parse(JSON.stringify(options));
  hideSuggestedBanner();
  const changes = [];
  if (ticked.length) changes.push('ticked ' + listText(ticked));
  if (unticked.length) changes.push('unticked ' + listText(unticked));
  setConsole(
    'pipelineOutput',
    'Applied ' + (suggested.resolvedTier || 'suggested') + ' settings: ' + (changes.length ? changes.join('; ') : 'no box changed') + '.',
  );
  callPart('checkExportPreset', 'Apply suggested');
  callPart('schedulePreview');
}
