// The run: processing the input with the progress bar, the sidescan layout picker when the
// program asks which way the wings stitch, and the Results pane with its one-click opens.
'use strict';

// Pictures shown first in the gallery, by file name.
const GALLERY_FIRST = ['mosaic_geographic.png', 'mosaic_combined.png', 'vireon.png'];
const GALLERY_LIMIT = 6;

// A product's label, from the program's one table of products; the kind itself without one.
function kindLabel(artifact) {
  const label = artifact && artifact.label;
  return typeof label === 'string' && label !== '' ? label : String((artifact && artifact.kind) || '');
}

const ARTIFACT_STATUSES = ['written', 'skipped', 'failed'];

// "written", "skipped" or "failed", as the program says it: the details are words for the user
// (a failed video's are the encoder's, without any "ERROR"). A line that says none of them is
// taken for one not written, so nothing offers a file that may not be there.
function artifactStatus(artifact) {
  const status = artifact && artifact.status;
  return ARTIFACT_STATUSES.includes(status) ? status : 'skipped';
}

// Only a written product has a file to open.
function artifactWritten(artifact) {
  return artifactStatus(artifact) === 'written';
}

// The separator of the output folder's own paths.
function pathSeparator(folder) {
  return String(folder || '').includes('\\') ? '\\' : '/';
}

// What opening a product opens: a viewer is a folder, opened at its index page.
function artifactTarget(artifact, separator) {
  const path = String(artifact.path);
  if (artifact.kind !== 'viewer') return path;
  return (path.endsWith(separator) ? path : path + separator) + 'index.html';
}

// Picture products for the gallery: written PNGs, preferred names first, then the answer's
// order, at most six.
function galleryArtifacts(artifacts) {
  const rank = (a) => {
    const i = GALLERY_FIRST.indexOf(baseName(a.path));
    return i < 0 ? GALLERY_FIRST.length : i;
  };
  return artifacts
    .filter((a) => String(a.path).toLowerCase().endsWith('.png') && artifactWritten(a))
    .map((a, order) => ({ a, order }))
    .sort((x, y) => rank(x.a) - rank(y.a) || x.order - y.order)
    .slice(0, GALLERY_LIMIT)
    .map((x) => x.a);
}

function layoutPickerHintText(proposal) {
  const pct = Math.round((Number(proposal.autoConfidence) || 0) * 100);
  return 'Auto confidence ' + pct + '% — check the preview, pick the layout that looks right, then build.';
}

function pickerVisible() {
  const picker = $('layoutPicker');
  return Boolean(picker) && !picker.classList.contains('hidden');
}

// The input box's text, trimmed, as a run sends it.
function runInputText() {
  const box = $('pipelineInput');
  return box ? box.value.trim() : '';
}

// A run needs a ready component report and an input that was read: a file the program does
// not read (a text file, a picture) keeps Run disabled, with the reason under the input.
function runAllowed() {
  const input = runInputText();
  return Boolean(state.preflight && state.preflight.ready) && !state.running && input !== '' && state.loadedFile === input;
}

function updateRunButton() {
  const button = $('runPipelineBtn');
  if (button) button.disabled = !runAllowed();
}

function setRunButton(running) {
  const button = $('runPipelineBtn');
  if (button) button.textContent = running ? 'Running…' : 'Run Kestrune';
  updateRunButton();
  updateConfirmLayoutButton();
}

// A second run cannot start while one is under way, from either button.
function updateConfirmLayoutButton() {
  const button = $('confirmLayoutBtn');
  if (button) button.disabled = !state.selectedLayoutId || state.running;
}

function asksLayoutWithoutChoice(answer) {
  if (!answer || !answer.layoutConfirmationRequired || !answer.stitchLayout) return false;
  const candidates = answer.stitchLayout.candidates;
  return !Array.isArray(candidates) || candidates.length === 0;
}

function logAndShowLog(text) {
  setConsole('pipelineOutput', text);
  callPart('selectTab', 'log');
}

// The program's error text under the page's own "Pipeline failed:" line, without saying it twice.
function runFailureText(e) {
  const text = errorText(e);
  return text.startsWith('Pipeline failed: ') ? text.slice('Pipeline failed: '.length) : text;
}

// The file the layout picker and its choice are about: the input of the run that asked, or the
// file loaded when a preview asked. It stays on show while another file is typed in, so that
// "Build with selected layout" still builds the run that asked; previews and runs of another
// file never send its choice.
const layoutQuestion = { file: null };

function layoutChoiceFor(fileName) {
  return state.selectedLayoutId && fileName && layoutQuestion.file === fileName ? state.selectedLayoutId : null;
}

// The run bar says a run waits for a layout: once that run's question is gone, so is the line.
function clearWaitingRunLine() {
  const step = $('progressStep');
  if (step && step.textContent === 'Layout confirmation required' && !state.running) showProgress(false);
}

// The layout of the last completed build of a file, kept for later runs of that file until the
// input changes, so that a second run does not ask again.
function confirmedLayoutFor(fileName) {
  const held = state.confirmedLayout;
  return held && held.fileName === fileName ? held.layoutId : null;
}

// `target` is the input and folder of the run that asked for a layout (Build with selected
// layout); without it the run takes the boxes' texts.
async function runPipeline(stitchLayoutId, target) {
  if (state.running) return;
  const folderBox = $('outputFolder');
  const fileName = target && target.fileName ? target.fileName : runInputText();
  const outDir = target && target.outDir ? target.outDir : folderBox ? folderBox.value.trim() : '';
  if (!state.preflight || !state.preflight.ready) return logAndShowLog('Install required dependencies first (see Components).');
  if (!fileName) return logAndShowLog('Select an input file first.');
  if (!outDir) return logAndShowLog('Choose an output folder before running the pipeline.');
  const folderProblem = callPart('outputFolderProblem', outDir);
  if (folderProblem) return logAndShowLog(folderProblem);
  if (!invoke) return logAndShowLog('Pipeline failed:\ncommands are not available in this build');

  let layoutId = typeof stitchLayoutId === 'string' && stitchLayoutId !== '' ? stitchLayoutId : null;
  if (!layoutId && pickerVisible()) layoutId = layoutChoiceFor(fileName);
  if (!layoutId) layoutId = confirmedLayoutFor(fileName);
  let options = callPart('buildPipelineOptions', outDir, layoutId);

  hideCompleteLink();
  showProgress(true);
  setProgress('Starting pipeline…', 0);
  setConsole('pipelineOutput', 'Running Kestrune pipeline…');
  state.lastOutputDir = null;
  state.running = true;
  setRunButton(true);
  try {
    let answer = await invoke('run_sonar_pipeline', { fileName, options });
    if (asksLayoutWithoutChoice(answer) && !layoutId) {
      // Nothing to pick (no side-scan pair): build at once with the program's own choice,
      // rather than ask for a confirmation the user cannot give.
      options = callPart('buildPipelineOptions', outDir, 'recommended');
      answer = await invoke('run_sonar_pipeline', { fileName, options });
    }
    if (answer && answer.layoutConfirmationRequired && answer.stitchLayout) {
      showLayoutPicker(answer.stitchLayout, fileName, outDir);
      setProgress('Layout confirmation required', 0);
      setConsole('pipelineOutput', 'Pick a sidescan layout, then click Build with selected layout.\n\n' + prettyJson(answer));
      return;
    }
    const outputs = (answer && answer.outputs) || {};
    if (layoutId) state.confirmedLayout = { fileName, layoutId };
    state.lastOutputDir = outputs.outputDir || null;
    callPart('rememberResolved', outputs.resolvedSidescanPair, outputs.resolvedAlignments, options);
    callPart('updateFlipControls');
    // The question of this run's file is answered; one about another file stays.
    if (!state.pendingLayoutRun || state.pendingLayoutRun.fileName === fileName) {
      hidePickerKeepingChoice();
      state.pendingLayoutRun = null;
    }
    setProgress('Complete', 100);
    setConsole('pipelineOutput', prettyJson(answer));
    if (state.lastOutputDir) showCompleteLink(state.lastOutputDir);
    renderResults(answer, fileName);
    callPart('selectTab', 'results');
  } catch (e) {
    setProgress('Pipeline failed', 0);
    logAndShowLog('Pipeline failed:\n' + runFailureText(e));
  } finally {
    state.running = false;
    setRunButton(false);
  }
}

// Builds the input of the run that asked, into its folder, whatever the boxes hold now.
function confirmLayoutAndRun() {
  if (!state.selectedLayoutId) return;
  const asked = state.pendingLayoutRun || {};
  return runPipeline(state.selectedLayoutId, { fileName: asked.fileName || layoutQuestion.file || state.loadedFile, outDir: asked.outDir });
}

function showCompleteLink(outputDir) {
  const line = $('pipelineComplete');
  if (!outputDir || !line) return;
  const link = document.createElement('a');
  link.href = '#';
  link.textContent = 'Open output folder';
  link.addEventListener('click', (e) => {
    e.preventDefault();
    openTarget(outputDir);
  });
  line.replaceChildren(document.createTextNode('Pipeline complete — '), link);
  line.classList.remove('hidden');
}

function hideCompleteLink() {
  const line = $('pipelineComplete');
  if (!line) return;
  line.classList.add('hidden');
  line.replaceChildren();
}

function layoutCard(candidate, selection) {
  const card = document.createElement('label');
  card.className = 'layout-card';
  const radio = document.createElement('input');
  radio.type = 'radio';
  radio.name = 'layoutPick';
  radio.value = String(candidate.id);
  radio.checked = radio.value === selection;
  radio.addEventListener('change', () => {
    if (!radio.checked) return;
    state.selectedLayoutId = radio.value;
    layoutQuestion.file = state.pendingLayoutRun ? state.pendingLayoutRun.fileName : state.loadedFile;
    updateConfirmLayoutButton();
    // What the water-column choices do depends on the wings of the layout.
    callPart('forgetWaterColumnFindings');
    callPart('schedulePreview');
  });
  const name = document.createElement('b');
  name.textContent = String(candidate.label);
  const confidence = document.createElement('span');
  confidence.className = 'small dim';
  confidence.textContent = ' · ' + Math.round((Number(candidate.confidence) || 0) * 100) + '% confidence';
  card.append(radio, ' ', name, confidence);
  const warnings = Array.isArray(candidate.warnings) ? candidate.warnings : [];
  if (warnings.length) {
    const line = document.createElement('div');
    line.className = 'small dim';
    line.textContent = warnings.join('; ');
    card.appendChild(line);
  }
  return card;
}

// Shows the picker for `proposal`; fileName and outDir are those of the run that asked (none
// when a preview asks: the question is then about the loaded file). Answers whether the
// picker was shown.
function showLayoutPicker(proposal, fileName, outDir) {
  const candidates = proposal && Array.isArray(proposal.candidates) ? proposal.candidates : [];
  if (!candidates.length) return false;
  const file = fileName || state.loadedFile || null;
  const before = state.pendingLayoutRun;
  if (before && before.fileName !== file && before.fromRun) {
    // Another file's run waited for this picker: its question is gone.
    state.pendingLayoutRun = null;
    clearWaitingRunLine();
  }
  if (layoutQuestion.file !== file) state.selectedLayoutId = null;
  state.pendingLayoutRun = { proposal, fileName: file, outDir: outDir || null, fromRun: Boolean(fileName) };
  layoutQuestion.file = file;
  if (!state.selectedLayoutId) state.selectedLayoutId = proposal.recommendedId || String(candidates[0].id);
  setText('layoutPickerHint', layoutPickerHintText(proposal));
  showLayoutPickerFile(file, false);
  const list = $('layoutCandidates');
  if (list) list.replaceChildren(...candidates.map((c) => layoutCard(c, state.selectedLayoutId)));
  updateConfirmLayoutButton();
  const picker = $('layoutPicker');
  if (picker) picker.classList.remove('hidden');
  return true;
}

function hidePickerKeepingChoice() {
  const picker = $('layoutPicker');
  if (picker) picker.classList.add('hidden');
}

function hideLayoutPicker() {
  const waited = Boolean(state.pendingLayoutRun && state.pendingLayoutRun.fromRun);
  hidePickerKeepingChoice();
  state.pendingLayoutRun = null;
  state.selectedLayoutId = null;
  layoutQuestion.file = null;
  state.confirmedLayout = null;
  updateConfirmLayoutButton();
  if (waited) clearWaitingRunLine();
}

// The line under the build button: the file the question is about, marked once another one is
// in the input box. It sits below the button, so that the change of the box that a click on
// the button sets off moves nothing under the pointer.
function showLayoutPickerFile(fileName, typedAnother) {
  const base = fileName ? baseName(fileName) : '';
  setText('layoutPickerFile', !base ? '' : typedAnother ? 'For ' + base + ', the file that asked; not the one in the input box.' : 'For ' + base + '.');
  const line = $('layoutPickerFile');
  if (line) line.classList.toggle('note', Boolean(typedAnother));
}

// The input box now holds `input`. A question about another file stays on show, saying which
// file it is about, so that a click on "Build with selected layout" that follows the typing
// still builds that file; anything else about the old input is forgotten.
function onLayoutInputChanged(input) {
  const asked = state.pendingLayoutRun;
  if (pickerVisible() && asked && asked.fileName && asked.fileName !== input) {
    showLayoutPickerFile(asked.fileName, true);
    state.confirmedLayout = null;
    return;
  }
  hideLayoutPicker();
}

function toggleShown(el, show) {
  if (el) el.classList.toggle('hidden', !show);
}

// Each render replaces the button's earlier click action.
function quickButton(button, target, alwaysShown = false) {
  if (!button) return;
  button.classList.toggle('hidden', !target && !alwaysShown);
  button.onclick = target ? () => openTarget(target) : null;
}

// A product line: its label, its file name (none for a product that has no file to name) and
// the details underneath; a skipped or failed line is marked so.
function artifactListItem(artifact) {
  const item = document.createElement('li');
  const status = artifactStatus(artifact);
  if (status !== 'written') item.className = status;
  const kind = document.createElement('span');
  kind.className = 'kind';
  kind.textContent = kindLabel(artifact);
  const text = document.createElement('div');
  const file = baseName(String(artifact.path || ''));
  if (file) {
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = file;
    text.appendChild(name);
  }
  const details = document.createElement('div');
  details.className = 'small dim';
  details.textContent = String(artifact.details || '');
  text.appendChild(details);
  item.append(kind, text);
  return item;
}

// Open is offered for written products only: a skipped or failed one has no file.
function resultItem(artifact, separator) {
  const item = artifactListItem(artifact);
  if (artifactWritten(artifact)) {
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'small';
    open.textContent = 'Open';
    open.addEventListener('click', () => openTarget(artifactTarget(artifact, separator)));
    item.appendChild(open);
  }
  return item;
}

function galleryTile(artifact) {
  const tile = document.createElement('figure');
  const image = document.createElement('img');
  image.alt = '';
  const caption = document.createElement('figcaption');
  caption.textContent = baseName(artifact.path);
  tile.append(image, caption);
  tile.addEventListener('click', () => openTarget(String(artifact.path)));
  if (invoke) {
    invoke('image_thumbnail', { path: String(artifact.path), maxDim: 640 }).then(
      (src) => {
        image.src = src;
      },
      () => tile.remove(),
    );
  }
  return tile;
}

// Rebuilds the Results pane from a run's answer. `runInput` is the run's own input: the
// tile-pair pane is refreshed for the file that was processed, whatever is loaded now.
function renderResults(result, runInput) {
  const outputs = (result && result.outputs) || {};
  const artifacts = Array.isArray(outputs.artifacts) ? outputs.artifacts : [];
  const folder = outputs.outputDir || '';
  callPart('renderRunNotes', result);
  const separator = pathSeparator(folder);
  toggleShown($('resultsEmpty'), artifacts.length === 0);
  toggleShown($('resultsBody'), artifacts.length > 0);
  const failed = artifacts.some((a) => artifactStatus(a) === 'failed');
  if (artifacts.length) setChip('resultsChip', String(artifacts.length), failed ? 'bad' : 'ok');
  else setChip('resultsChip', '');

  const usable = (product) => artifacts.find((a) => a.product === product && artifactWritten(a));
  const viewer = usable('viewer');
  const kmz = usable('track_kmz');
  quickButton($('openViewerBtn'), viewer ? artifactTarget(viewer, separator) : null);
  quickButton($('openKmzBtn'), kmz ? String(kmz.path) : null);
  quickButton($('openFolderBtn'), folder || null, true);

  const list = $('resultsList');
  if (list) list.replaceChildren(...artifacts.map((a) => resultItem(a, separator)));
  const gallery = $('resultsGallery');
  if (gallery) gallery.replaceChildren(...galleryArtifacts(artifacts).map(galleryTile));

  const input = runInput || state.loadedFile;
  const report = artifacts.find((a) => a.product === 'vireon' && String(a.path).endsWith('vireon.json') && artifactWritten(a));
  if (report && input) callPart('runVireon', input);
}
