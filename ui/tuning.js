// The Tuning group: seven sliders and the water-column select make one picture-tuning record
// for every run and preview. The sliders are the only store of the current tuning; presets are
// built in or saved by the user in the page's local storage.
'use strict';

const TUNE_KEY = 'kestrune.tuningPresets';

const TUNE_DEFAULT = Object.freeze({
  rangeFlatten: 0,
  brightness: 0,
  contrast: 0,
  gamma: 1,
  equalize: 1,
  centreTrim: 0,
  detail: 0,
  waterColumn: 'keep',
});

const TUNE_BUILTIN = Object.freeze({
  'Neutral (as recorded)': TUNE_DEFAULT,
  'Objects pop': { rangeFlatten: 0.6, brightness: -0.04, contrast: 0.35, gamma: 0.95, equalize: 0.55, centreTrim: 0, detail: 0.55 },
  'Shadow hunter': { rangeFlatten: 0.8, brightness: 0.06, contrast: 0.25, gamma: 1.35, equalize: 0.35, centreTrim: 0, detail: 0.35 },
  'Fine detail': { rangeFlatten: 0.4, brightness: 0, contrast: 0.15, gamma: 1, equalize: 0.7, centreTrim: 0, detail: 0.9 },
  'Smooth survey': { rangeFlatten: 0.9, brightness: 0.02, contrast: -0.1, gamma: 1.2, equalize: 0.25, centreTrim: 0, detail: 0 },
  'Hard contrast': { rangeFlatten: 0.7, brightness: -0.05, contrast: 0.45, gamma: 0.9, equalize: 0.6, centreTrim: 0, detail: 0.2 },
  'Deep water / long range': { rangeFlatten: 1, brightness: 0, contrast: 0.1, gamma: 1.15, equalize: 0.8, centreTrim: 0.35, detail: 0.2 },
  'Shallow, soft bottom': { rangeFlatten: 0.5, brightness: 0.05, contrast: 0.2, gamma: 1, equalize: 1, centreTrim: 0, detail: 0.3 },
});

const WATER_COLUMN_HELP = Object.freeze({
  keep: 'Keep: the image as recorded.',
  remove: 'Remove: the first bottom returns of port and starboard meet at the centre line, and distance across the picture is ground distance.',
  downscanFill:
    "Fill with downscan: the gap is filled with the down-looking beam's picture of the same pings (without a downscan channel the file stays as Keep). The map, KMZ and viewer show Remove: the beam is a vertical slice, not seabed.",
});

const WATER_COLUMN_MODES = ['keep', 'remove', 'downscanFill'];

// The user's water-column choice and what the program's previews found it does to the loaded
// file. The select shows the mode a run will apply: a choice this file turns into another (a
// format whose defaults remove the water column wherever the bottom can be tracked, a removal
// that cannot find the bottom) shows the mode that applies instead and is no longer offered.
// Runs and previews send the choice itself, so that the program decides as it always does.
const waterColumnChoice = { chosen: 'keep', unavailable: {} };

function isWaterColumnMode(value) {
  return WATER_COLUMN_MODES.includes(value);
}

// The choice as runs and previews send it.
function chosenWaterColumn() {
  return waterColumnChoice.chosen;
}

// What the select shows for the choice: the choice, or the mode this file applies instead.
function shownWaterColumn() {
  const chosen = waterColumnChoice.chosen;
  const instead = waterColumnChoice.unavailable[chosen];
  return instead ? instead.applies : chosen;
}

function showWaterColumnChoice() {
  const select = $('waterColumn');
  if (select) {
    select.value = shownWaterColumn();
    for (const option of select.options || []) {
      const gone = waterColumnChoice.unavailable[option.value];
      option.disabled = Boolean(gone) && option.value !== select.value;
    }
  }
  showWaterColumnHelp();
}

// A choice made through the select (by hand, a preset, Reset or Auto).
function chooseWaterColumn(mode) {
  waterColumnChoice.chosen = isWaterColumnMode(mode) ? mode : 'keep';
  showWaterColumnChoice();
}

// Forgets what was learnt about a file: a new input, another stitch layout, or (for `keep`
// alone) a Mosaic box whose change decides whether a format's defaults apply.
function forgetWaterColumnFindings(mode) {
  if (mode) delete waterColumnChoice.unavailable[mode];
  else waterColumnChoice.unavailable = {};
  showWaterColumnChoice();
}

// Unticking Mosaic images can make Keep possible again on a format whose defaults remove the
// water column only for the mosaic; ticking it can take Keep away: the next preview tells.
function onMosaicBoxChanged() {
  if (chosenWaterColumn() !== 'keep') return;
  forgetWaterColumnFindings('keep');
  callPart('schedulePreview');
}

// Learns from a preview's water-column report what the choice sent with `options` does to
// this file, and answers the note line's reason when the choice cannot be had ('' when it can).
function learnWaterColumn(report, options) {
  const sent = options && options.tuning ? options.tuning.waterColumn : null;
  if (!report || !isWaterColumnMode(sent)) return '';
  // An export preset that removes the water column is no finding about the file.
  const byPreset = Boolean(options.exportPreset) && callPart('exportPresetRemovesWaterColumn', options.exportPreset);
  let reason = '';
  if (sent === 'keep' && !byPreset && report.requested !== 'keep' && report.applied === report.requested) {
    reason = "This file's format removes the water column wherever the bottom can be tracked, so Keep is not offered.";
  } else if (sent !== 'keep' && report.applied === 'keep') {
    reason = 'Not applied: ' + (report.note || 'this file cannot do it') + '. Showing Keep.';
  }
  if (reason) waterColumnChoice.unavailable[sent] = { applies: report.applied, reason };
  else delete waterColumnChoice.unavailable[sent];
  showWaterColumnChoice();
  return reason;
}

// A slider's position as a record value (position / 100); `fallback` for an unreadable one.
function sliderValue(el, fallback) {
  const n = el ? parseFloat(el.value) : NaN;
  return Number.isFinite(n) ? n / 100 : fallback;
}

// Value texts: whole percent, signed whole number, two decimals, "off" at 0.
function percentText(value) {
  return Math.round(value * 100) + '%';
}

function signedText(value) {
  const n = Math.round(value * 100);
  return n > 0 ? '+' + n : String(n === 0 ? 0 : n);
}

function gammaText(value) {
  return value.toFixed(2);
}

function detailText(value) {
  return Math.round(value * 100) === 0 ? 'off' : percentText(value);
}

function centreTrimText(value) {
  return Math.round(value * 100) === 0 ? 'off' : value.toFixed(2) + '×';
}

function readTuning() {
  const gamma = sliderValue($('tuneGamma'), 1);
  const water = $('waterColumn');
  return {
    rangeFlatten: sliderValue($('tuneFlatten'), 0),
    brightness: sliderValue($('tuneBrightness'), 0),
    contrast: sliderValue($('tuneContrast'), 0),
    gamma: gamma === 0 ? 1 : gamma,
    equalize: sliderValue($('tuneEqualize'), 1),
    centreTrim: sliderValue($('tuneCentreTrim'), 0),
    detail: sliderValue($('tuneDetail'), 0),
    waterColumn: water ? chosenWaterColumn() : 'keep',
  };
}

// Help and centre gap follow the mode shown, which is the one a run applies.
function showWaterColumnHelp() {
  const water = $('waterColumn');
  const choice = (water && water.value) || 'keep';
  setText('waterColumnHelp', Object.hasOwn(WATER_COLUMN_HELP, choice) ? WATER_COLUMN_HELP[choice] : '');
  // The centre-gap choice applies only while the water column is kept.
  const nadir = $('nadirMode');
  if (nadir) nadir.disabled = choice !== 'keep';
}

function showTuning() {
  const t = readTuning();
  setText('tuneFlattenVal', percentText(t.rangeFlatten));
  setText('tuneBrightnessVal', signedText(t.brightness));
  setText('tuneContrastVal', signedText(t.contrast));
  setText('tuneGammaVal', gammaText(t.gamma));
  setText('tuneEqualizeVal', percentText(t.equalize));
  setText('tuneDetailVal', detailText(t.detail));
  setText('tuneCentreTrimVal', centreTrimText(t.centreTrim));
  showWaterColumnHelp();
}

// The slider's position for a record value, kept inside the slider's own range.
function setSlider(el, value, fallback) {
  if (!el) return;
  const wanted = Number(value);
  let position = Math.round((Number.isFinite(wanted) ? wanted : fallback) * 100);
  const min = parseFloat(el.min);
  const max = parseFloat(el.max);
  if (Number.isFinite(min)) position = Math.max(min, position);
  if (Number.isFinite(max)) position = Math.min(max, position);
  el.value = String(position);
}

function applyTuning(record, rerender = true) {
  const t = { ...TUNE_DEFAULT, ...(record || {}) };
  setSlider($('tuneFlatten'), t.rangeFlatten, TUNE_DEFAULT.rangeFlatten);
  setSlider($('tuneBrightness'), t.brightness, TUNE_DEFAULT.brightness);
  setSlider($('tuneContrast'), t.contrast, TUNE_DEFAULT.contrast);
  setSlider($('tuneGamma'), t.gamma, TUNE_DEFAULT.gamma);
  setSlider($('tuneEqualize'), t.equalize, TUNE_DEFAULT.equalize);
  setSlider($('tuneCentreTrim'), t.centreTrim, TUNE_DEFAULT.centreTrim);
  setSlider($('tuneDetail'), t.detail, TUNE_DEFAULT.detail);
  chooseWaterColumn(t.waterColumn || 'keep');
  showTuning();
  if (rerender) callPart('schedulePreview');
}

function savedPresets() {
  try {
    const text = localStorage.getItem(TUNE_KEY);
    const presets = text ? JSON.parse(text) : null;
    return presets && typeof presets === 'object' && !Array.isArray(presets) ? presets : {};
  } catch (e) {
    return {};
  }
}

// A user's preset name as an own key, even "__proto__".
function setOwn(object, key, value) {
  Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
}

function presetGroup(label, names, prefix) {
  const group = document.createElement('optgroup');
  group.label = label;
  for (const name of names) {
    const option = document.createElement('option');
    option.value = prefix + name;
    option.textContent = name;
    group.append(option);
  }
  return group;
}

function fillPresetList(selected = '') {
  const select = $('tunePreset');
  if (!select) return;
  const first = document.createElement('option');
  first.value = '';
  first.textContent = 'Presets…';
  select.replaceChildren(first);
  select.append(presetGroup('Built in', Object.keys(TUNE_BUILTIN), 'b:'));
  // Default sort: ascending UTF-16 code units.
  const saved = Object.keys(savedPresets()).sort();
  if (saved.length) select.append(presetGroup('Saved', saved, 's:'));
  select.value = selected;
}

function clearPresetChoice() {
  const select = $('tunePreset');
  if (select) select.value = '';
}

// The preset of a select value ("b:" built in, else saved, looked up afresh); none when gone.
function presetFor(value) {
  const name = value.slice(2);
  const presets = value.startsWith('b:') ? TUNE_BUILTIN : savedPresets();
  const preset = Object.hasOwn(presets, name) ? presets[name] : null;
  return preset && typeof preset === 'object' ? { name, preset } : null;
}

function choosePreset(value) {
  if (!value) return;
  const found = presetFor(value);
  if (!found) return;
  applyTuning({ waterColumn: chosenWaterColumn(), ...found.preset });
  callPart('checkExportPreset', 'the tuning preset');
  setText('tuneMessage', 'Preset: ' + found.name);
}

function autoTuneMessage(answer) {
  const flatten = Number(answer.rangeFlatten) || 0;
  const trim = Number(answer.centreTrim) || 0;
  const parts = [
    flatten > 0
      ? 'the echo is uneven across the swath, so range flatten is ' + Math.round(flatten * 100) + '%'
      : 'the swath is already even, so no flattening',
  ];
  if (trim > 0) parts.push('the water is deep, so the strip under the boat is trimmed (' + trim.toFixed(2) + ' water depths each side)');
  parts.push(
    answer.waterColumn === 'remove'
      ? 'the bottom can be tracked on every side, so the water column is removed'
      : 'the bottom could not be tracked on every side, so the water column is kept',
  );
  return 'Auto: ' + parts.join('; ') + '.';
}

async function autoTune() {
  const file = state.loadedFile;
  if (!file || !invoke) return;
  setText('tuneMessage', 'Looking at the file…');
  try {
    const answer = await invoke('suggest_tuning', { fileName: file });
    const tuning = readTuning();
    tuning.rangeFlatten = answer.rangeFlatten;
    tuning.centreTrim = answer.centreTrim;
    tuning.waterColumn = answer.waterColumn || 'keep';
    applyTuning(tuning);
    callPart('checkExportPreset', 'Auto');
    setText('tuneMessage', autoTuneMessage(answer));
  } catch (e) {
    setText('tuneMessage', errorText(e));
  }
}

function proposedPresetName() {
  const format = state.info && state.info.format ? String(state.info.format) : '';
  const cut = format.indexOf(' (');
  return (cut < 0 ? format : format.slice(0, cut)) || 'My tuning';
}

function writePresets(presets) {
  localStorage.setItem(TUNE_KEY, JSON.stringify(presets));
}

function saveTuningPreset() {
  const answer = window.prompt('Name this tuning preset', proposedPresetName());
  const name = answer === null || answer === undefined ? '' : String(answer).trim();
  if (!name) return;
  const presets = savedPresets();
  setOwn(presets, name, readTuning());
  try {
    writePresets(presets);
  } catch (e) {
    setText('tuneMessage', 'Could not save the preset on this computer.');
    return;
  }
  fillPresetList('s:' + name);
  setText('tuneMessage', 'Saved preset "' + name + '".');
}

function deleteTuningPreset() {
  const select = $('tunePreset');
  const value = select ? select.value : '';
  if (!value.startsWith('s:')) {
    setText('tuneMessage', 'Pick one of your saved presets to delete it.');
    return;
  }
  const name = value.slice(2);
  const presets = savedPresets();
  delete presets[name];
  try {
    writePresets(presets);
  } catch (e) {
    // The rebuilt list shows what storage still holds.
  }
  fillPresetList('');
  setText('tuneMessage', 'Deleted preset "' + name + '".');
}

function onTuningSlider() {
  showTuning();
  clearPresetChoice();
  callPart('schedulePreview');
}

function wireTuning() {
  onEach(['tuneFlatten', 'tuneBrightness', 'tuneContrast', 'tuneGamma', 'tuneEqualize', 'tuneDetail', 'tuneCentreTrim'], 'input', onTuningSlider);
  // The preview for this change is scheduled by the start-up wiring.
  on('waterColumn', 'change', (e) => {
    chooseWaterColumn(e.target.value);
    clearPresetChoice();
    callPart('checkExportPreset');
  });
  on('tuneResetBtn', 'click', () => {
    applyTuning(TUNE_DEFAULT);
    callPart('checkExportPreset', 'Reset');
    clearPresetChoice();
    setText('tuneMessage', '');
  });
  on('tuneAutoBtn', 'click', autoTune);
  on('tunePreset', 'change', (e) => choosePreset(e.target.value));
  on('tuneSaveBtn', 'click', saveTuningPreset);
  on('tuneDeleteBtn', 'click', deleteTuningPreset);
  fillPresetList();
  showTuning();
}
