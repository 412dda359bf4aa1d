// The Vireon tab: runs the tile-pair alignment check on the loaded file and draws its report
// (gauge, verdict, statistics, pair strip, contact sheet and pair table).
'use strict';

// A pair is verified when the shift found matches the known overlap; "good" alone means a
// shift was found but it is not the right one.
function vrClass(pair) {
  if (pair && pair.shiftOk) return 'ok';
  if (pair && pair.good) return 'warn';
  return 'bad';
}

function vrLabel(pair) {
  return { ok: 'Verified', warn: 'Unverified', bad: 'No lock' }[vrClass(pair)];
}

function vrScoreClass(score) {
  const n = Number(score) || 0;
  if (n >= 80) return 'ok';
  if (n >= 50) return 'warn';
  return 'bad';
}

function vrStatsLine(report) {
  const pairs = Array.isArray(report.pairs) ? report.pairs.length : 0;
  return (
    'Channel ' + report.channel + ' · ' + report.verifiedPairs + ' of ' + pairs + ' tile pairs verified · ' +
    Math.round(Number(report.avgFeatures) || 0) + ' features per tile · ' +
    Math.round((Number(report.avgInlierRatio) || 0) * 100) + '% inliers · tiles ' +
    report.tileWidth + '×' + report.tileHeight + ' px, ' + report.tileStep + '-ping step'
  );
}

// The table cells of one pair, "#" to "Shift px"; the result tag is added by the caller.
function vrRowCells(pair) {
  const matched = Number(pair.matches) > 0;
  const shift = Array.isArray(pair.shiftPx) ? pair.shiftPx : [0, 0];
  return [
    String(pair.index + 1),
    pair.pingStart + '–' + pair.pingEnd,
    String(pair.features),
    matched ? pair.inliers + '/' + pair.matches : '—',
    matched ? Number(pair.meanErrorPx).toFixed(2) : '—',
    matched ? Number(shift[0]).toFixed(1) + ', ' + Number(shift[1]).toFixed(1) : '—',
  ];
}

// The "Tile pairs" box as the number of pairs to ask for: empty, 0 or not a number gives 20,
// then 4..200. The program takes whole numbers only, so a fraction is rounded here.
function vireonTileCount(text) {
  const raw = text === undefined || text === null ? '' : String(text).trim();
  const n = Number(raw);
  const wanted = raw === '' || !Number.isFinite(n) || n === 0 ? 20 : n;
  return Math.round(Math.min(200, Math.max(4, wanted)));
}

function renderVireon(report, sheet) {
  const status = vrScoreClass(report.score);
  setText('vrScore', report.score);
  const gauge = $('vrGauge');
  if (gauge) gauge.className = 'gauge ' + status;
  setText('vrVerdict', report.verdict);
  setText('vrStats', vrStatsLine(report));
  const pairs = Array.isArray(report.pairs) ? report.pairs : [];

  const strip = $('vrStrip');
  if (strip) {
    strip.replaceChildren(
      ...pairs.map((pair) => {
        const cell = document.createElement('span');
        cell.className = vrClass(pair);
        cell.title = 'Pair ' + (pair.index + 1) + ': ' + vrLabel(pair);
        return cell;
      }),
    );
  }

  const image = $('vrSheet');
  if (image) {
    if (sheet) image.src = sheet;
    else image.removeAttribute('src');
    image.classList.toggle('hidden', !sheet);
  }

  const rows = $('vrRows');
  if (rows) {
    rows.replaceChildren(
      ...pairs.map((pair) => {
        const row = document.createElement('tr');
        for (const text of vrRowCells(pair)) {
          const cell = document.createElement('td');
          cell.textContent = text;
          row.appendChild(cell);
        }
        const tag = document.createElement('span');
        tag.className = 'tag ' + vrClass(pair);
        tag.textContent = vrLabel(pair);
        const last = document.createElement('td');
        last.appendChild(tag);
        row.appendChild(last);
        return row;
      }),
    );
  }

  const result = $('vrResult');
  if (result) result.classList.remove('hidden');
  setChip('vrChip', String(report.score), status);
}

// Which picture a check ran on: only range flatten and detail change the pings it aligns.
function vrPictureText(tuning) {
  const percent = (value) => Math.round(Math.min(1, Math.max(0, Number(value) || 0)) * 100);
  const flatten = percent(tuning && tuning.rangeFlatten);
  const detail = percent(tuning && tuning.detail);
  if (!flatten && !detail) return 'Checked on the picture as recorded (no range flatten or detail), as a run with these settings checks it.';
  return 'Checked on the tuned picture (range flatten ' + flatten + '%, detail ' + detail + '%), as a run with these settings checks it.';
}

// Why the check cannot run on the file a summary describes, or '': it aligns tiles of side-scan
// pings, and side-scan recordings are the inputs the program proposes a stitch layout for. A
// multibeam file, an NMEA log or a magnetometer export holds none.
function vireonUnavailableReason(info) {
  if (!info || info.stitchLayout) return '';
  const format = String(info.format ?? '').trim();
  return 'The tile-pair check needs a side-scan recording; this file holds none' + (format ? ': ' + format : '') + '.';
}

// Run check is offered for a loaded side-scan recording only; otherwise its tooltip says why.
function updateVireonButton() {
  const button = $('runVireonBtn');
  if (!button) return;
  const reason = vireonUnavailableReason(state.info);
  button.disabled = !state.loadedFile || Boolean(reason);
  button.title = reason;
}

// Runs the check on `fileName` (a run's own input) or else on the loaded file, with the side
// panel's settings, so that it checks the picture a run with them checks.
async function runVireon(fileName) {
  const input = typeof fileName === 'string' && fileName !== '' ? fileName : state.loadedFile;
  if (!input || !invoke) return;
  if (input === state.loadedFile && vireonUnavailableReason(state.info)) return;
  const button = $('runVireonBtn');
  if (button) button.disabled = true;
  setText('vrMessage', 'Aligning tiles…');
  const tilesBox = $('vrTiles');
  const options = callPart('buildPipelineOptions', null, callPart('layoutChoiceFor', input));
  try {
    const answer = await invoke('run_vireon', { fileName: input, tiles: vireonTileCount(tilesBox ? tilesBox.value : ''), channel: null, options });
    renderVireon(answer.report, answer.sheet);
    setText('vrMessage', vrPictureText(options && options.tuning));
  } catch (e) {
    setText('vrMessage', errorText(e));
    const result = $('vrResult');
    if (result) result.classList.add('hidden');
    setChip('vrChip', '!', 'bad');
  } finally {
    updateVireonButton();
  }
}
