// The stage's Map and Waterfall views and its tabs. The map is a north-up spherical Web
// Mercator view: the preview mosaic at its bounds, the track with its ends, a grid, a scale
// bar and a north arrow; the user pans, zooms and fits it. The waterfall is the coloured
// preview picture one to one. Both pictures come from the live preview (preview.js).
'use strict';

// Half the projected world width in metres.
const MERC = 20037508.34;

// Limits of the zoom, in screen pixels per Mercator metre.
const MAP_MIN_SCALE = 0.0001;
const MAP_MAX_SCALE = 400;

function mx(lon) {
  return (lon * MERC) / 180;
}

function my(lat) {
  return (Math.log(Math.tan(((90 + lat) * Math.PI) / 360)) / Math.PI) * MERC;
}

function lonOf(x) {
  return (x * 180) / MERC;
}

function latOf(y) {
  return (Math.atan(Math.exp((y * Math.PI) / MERC)) * 360) / Math.PI - 90;
}

// Ground metres to Mercator metres at the latitude of Mercator y.
function mercatorFactor(y) {
  return 1 / Math.cos((latOf(y) * Math.PI) / 180);
}

// A tidy distance near `raw`: 1, 2 or 5 times a power of ten.
function niceStep(raw) {
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  const f = raw / p;
  if (f < 1.5) return p;
  if (f < 3.5) return 2 * p;
  if (f < 7.5) return 5 * p;
  return 10 * p;
}

// [minX, minY, maxX, maxY] in Mercator metres over the track and the preview bounds, or null.
function surveyExtent() {
  const points = [];
  const track = state.info && Array.isArray(state.info.track) ? state.info.track : [];
  for (const [lon, lat] of track) points.push([mx(lon), my(lat)]);
  const b = state.mapBounds;
  if (b) points.push([mx(b.west), my(b.south)], [mx(b.east), my(b.north)]);
  if (points.length === 0) return null;
  let [minX, minY] = points[0];
  let [maxX, maxY] = points[0];
  for (const [x, y] of points) {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return [minX, minY, maxX, maxY];
}

// The centre and scale that frame `extent` in a w × h canvas with a margin on every side.
function fitViewTo(extent, w, h) {
  const [minX, minY, maxX, maxY] = extent;
  const ew = maxX - minX;
  const eh = maxY - minY;
  const pad = (d) => 0.12 * d + 1;
  let scale = Math.min(w / (ew + 2 * pad(ew)), h / (eh + 2 * pad(eh)));
  if (!Number.isFinite(scale) || scale <= 0) scale = 1;
  return { cx: (minX + maxX) / 2, cy: (minY + maxY) / 2, scale };
}

// The view after zooming by `factor` about the screen point (px, py) of a w × h canvas: the
// Mercator point under it stays put, the scale stays within its limits.
function zoomViewAt(view, factor, px, py, w, h) {
  const x = view.cx + (px - w / 2) / view.scale;
  const y = view.cy - (py - h / 2) / view.scale;
  const scale = Math.min(MAP_MAX_SCALE, Math.max(MAP_MIN_SCALE, view.scale * factor));
  return { cx: x - (px - w / 2) / scale, cy: y + (py - h / 2) / scale, scale };
}

// The cursor readout: "33.500000°S  151.250000°E".
function readoutText(lat, lon) {
  return (
    Math.abs(lat).toFixed(6) + '°' + (lat >= 0 ? 'N' : 'S') + '  ' + Math.abs(lon).toFixed(6) + '°' + (lon >= 0 ? 'E' : 'W')
  );
}

// Imperial bars read in feet until they span a tenth of a nautical mile, as the survey
// viewer's bar does; metric ones in metres below a kilometre.
const BAR_FEET_BELOW_M = 185.2;

// A figure without float noise: 0.1 * 2 reads "0.2".
function tidyFigure(value) {
  return String(Number(value.toPrecision(12)));
}

// The scale bar near `rawM` ground metres: a round length in the chosen unit (1, 2 or 5 times a
// power of ten of feet, nautical miles, metres or kilometres), its metres and its label.
function scaleBarLength(rawM, system) {
  if (system === 'metric') {
    const m = niceStep(rawM);
    return { metres: m, label: m >= 1000 ? tidyFigure(m / 1000) + ' km' : tidyFigure(m) + ' m' };
  }
  const feet = niceStep(rawM / 0.3048);
  if (feet * 0.3048 < BAR_FEET_BELOW_M) return { metres: feet * 0.3048, label: tidyFigure(feet) + ' ft' };
  const nm = niceStep(rawM / 1852);
  return { metres: nm * 1852, label: tidyFigure(nm) + ' nm' };
}

// Grid spacing and scale bar for a scale and view centre: ground metres, and the bar's pixels
// and label in the units `system`.
function mapRulers(scale, cy, system = units()) {
  const k = mercatorFactor(cy);
  const gridM = niceStep(110 / (scale * k));
  const bar = scaleBarLength(120 / (scale * k), system);
  return { k, gridM, gridSpacing: gridM * k, barM: bar.metres, barPx: bar.metres * k * scale, barLabel: bar.label };
}

function mapCssSize(canvas) {
  const rect = canvas.getBoundingClientRect();
  return { w: rect.width, h: rect.height };
}

function fitMap() {
  const canvas = $('mapCanvas');
  const extent = surveyExtent();
  if (!canvas || !extent) return;
  const { w, h } = mapCssSize(canvas);
  Object.assign(state.view, fitViewTo(extent, w, h));
  state.view.fitted = Boolean(state.mapBounds);
  state.view.moved = false;
  // A hidden canvas (another tab shown while a file loads) has nothing to fit to: the fit is
  // made again at the first drawing with a size, or the track would show at 1 px a metre.
  state.view.fitPending = !(w > 0 && h > 0);
  drawMap();
}

function showElement(id, show) {
  const el = $(id);
  if (el) el.classList.toggle('hidden', !show);
}

function boxTicked(id) {
  const el = $(id);
  return Boolean(el && el.checked);
}

function drawMap() {
  const canvas = $('mapCanvas');
  if (!canvas) return;
  const { w: W, h: H } = mapCssSize(canvas);
  if (!W || !H) return;
  const ratio = window.devicePixelRatio || 1;
  const pw = Math.round(W * ratio);
  const ph = Math.round(H * ratio);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const sky = ctx.createLinearGradient(0, 0, 0, H);
  sky.addColorStop(0, '#0c1a2a');
  sky.addColorStop(1, '#08121d');
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, W, H);

  showElement('mapEmpty', !state.info);
  showElement('mapTools', Boolean(state.info));
  if (!state.info) return;
  const refit = state.view.fitPending || (state.mapBounds && !state.view.fitted);
  state.view.fitPending = false;
  if (refit && surveyExtent()) {
    fitMap();
    return;
  }

  const { cx, cy, scale } = state.view;
  const sx = (x) => W / 2 + (x - cx) * scale;
  const sy = (y) => H / 2 - (y - cy) * scale;
  const rulers = mapRulers(scale, cy);

  if (boxTicked('mapShowGrid')) drawMapGrid(ctx, W, H, rulers.gridSpacing);
  const picture = state.levels.map;
  const b = state.mapBounds;
  if (b && picture && picture.canvas) {
    const left = sx(mx(b.west));
    const top = sy(my(b.north));
    const right = sx(mx(b.east));
    const bottom = sy(my(b.south));
    ctx.imageSmoothingEnabled = (right - left) / picture.canvas.width < 3;
    ctx.drawImage(picture.canvas, left, top, right - left, bottom - top);
    ctx.imageSmoothingEnabled = true;
  }
  const track = Array.isArray(state.info.track) ? state.info.track : [];
  if (boxTicked('mapShowTrack') && track.length > 1) {
    drawMapTrack(ctx, track.map(([lon, lat]) => [sx(mx(lon)), sy(my(lat))]));
  }
  drawScaleBar(ctx, W, H, rulers);
  drawNorthArrow(ctx, W);
}

function drawMapGrid(ctx, W, H, spacing) {
  const { cx, cy, scale } = state.view;
  // Lines are about 110 pixels apart; anything else (a degenerate view) would never end.
  if (!(spacing * scale > 10)) return;
  ctx.beginPath();
  for (let x = Math.ceil((cx - W / 2 / scale) / spacing) * spacing; x < cx + W / 2 / scale; x += spacing) {
    const X = W / 2 + (x - cx) * scale;
    ctx.moveTo(X, 0);
    ctx.lineTo(X, H);
  }
  for (let y = Math.ceil((cy - H / 2 / scale) / spacing) * spacing; y < cy + H / 2 / scale; y += spacing) {
    const Y = H / 2 - (y - cy) * scale;
    ctx.moveTo(0, Y);
    ctx.lineTo(W, Y);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(255,255,255,0.06)';
  ctx.stroke();
}

function drawMapTrack(ctx, points) {
  ctx.beginPath();
  points.forEach(([X, Y], i) => (i === 0 ? ctx.moveTo(X, Y) : ctx.lineTo(X, Y)));
  ctx.lineJoin = 'round';
  ctx.strokeStyle = 'rgba(0,0,0,0.55)';
  ctx.lineWidth = 4;
  ctx.stroke();
  ctx.strokeStyle = '#2fd4c4';
  ctx.lineWidth = 1.6;
  ctx.stroke();
  ctx.font = '11px system-ui';
  for (const [[X, Y], fill, label] of [
    [points[0], '#2ecc71', 'Start'],
    [points[points.length - 1], '#e74c3c', 'End'],
  ]) {
    ctx.beginPath();
    ctx.arc(X, Y, 5, 0, 2 * Math.PI);
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.strokeStyle = '#0b131d';
    ctx.lineWidth = 2;
    ctx.stroke();
    ctx.fillStyle = '#e7eef6';
    ctx.fillText(label, X + 8, Y - 6);
  }
}

function drawScaleBar(ctx, W, H, { barPx, barLabel }) {
  ctx.fillStyle = 'rgba(11,19,29,0.8)';
  ctx.fillRect(W - barPx - 34, H - 40, barPx + 22, 28);
  ctx.beginPath();
  ctx.moveTo(W - barPx - 23, H - 22);
  ctx.lineTo(W - barPx - 23, H - 16);
  ctx.lineTo(W - 23, H - 16);
  ctx.lineTo(W - 23, H - 22);
  ctx.strokeStyle = '#e7eef6';
  ctx.lineWidth = 2;
  ctx.stroke();
  ctx.font = '11px system-ui';
  ctx.fillStyle = '#e7eef6';
  ctx.textAlign = 'center';
  ctx.fillText(barLabel, W - 23 - barPx / 2, H - 25);
  ctx.textAlign = 'start';
}

function drawNorthArrow(ctx, W) {
  ctx.beginPath();
  ctx.moveTo(W - 28, 46);
  ctx.lineTo(W - 21, 22);
  ctx.lineTo(W - 14, 46);
  ctx.lineTo(W - 21, 40);
  ctx.closePath();
  ctx.fillStyle = '#e7eef6';
  ctx.fill();
  ctx.font = '11px system-ui';
  ctx.textAlign = 'center';
  ctx.fillText('N', W - 21, 60);
  ctx.textAlign = 'start';
}

function drawWaterfall() {
  const picture = state.levels.waterfall;
  showElement('waterfallEmpty', !picture);
  const canvas = $('waterfallCanvas');
  if (!canvas) return;
  if (!picture || !picture.canvas) {
    canvas.width = 0;
    canvas.height = 0;
    return;
  }
  canvas.width = picture.canvas.width;
  canvas.height = picture.canvas.height;
  canvas.getContext('2d').drawImage(picture.canvas, 0, 0);
}

// A resized map is fitted again unless the user has panned or zoomed it since its last fit:
// a view of their own is kept as it is.
function onMapResized() {
  if (state.info && !state.view.moved && surveyExtent()) fitMap();
  else drawMap();
}

function wireMap() {
  const canvas = $('mapCanvas');
  if (!canvas) return;
  let drag = null;
  const pointer = (e) => {
    const rect = canvas.getBoundingClientRect();
    return { px: e.clientX - rect.left, py: e.clientY - rect.top, w: rect.width, h: rect.height };
  };
  canvas.addEventListener('mousedown', (e) => {
    drag = { x: e.clientX, y: e.clientY, cx: state.view.cx, cy: state.view.cy };
    canvas.classList.add('dragging');
  });
  window.addEventListener('mousemove', (e) => {
    if (!drag) return;
    state.view.cx = drag.cx - (e.clientX - drag.x) / state.view.scale;
    state.view.cy = drag.cy + (e.clientY - drag.y) / state.view.scale;
    state.view.moved = true;
    drawMap();
  });
  window.addEventListener('mouseup', () => {
    drag = null;
    canvas.classList.remove('dragging');
  });
  canvas.addEventListener('mousemove', (e) => {
    if (!state.info || !state.info.hasGps) {
      setText('mapReadout', '');
      return;
    }
    const { px, py, w, h } = pointer(e);
    const x = state.view.cx + (px - w / 2) / state.view.scale;
    const y = state.view.cy - (py - h / 2) / state.view.scale;
    setText('mapReadout', readoutText(latOf(y), lonOf(x)));
  });
  canvas.addEventListener('mouseleave', () => setText('mapReadout', ''));
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const { px, py, w, h } = pointer(e);
      Object.assign(state.view, zoomViewAt(state.view, Math.exp(-e.deltaY * 0.0015), px, py, w, h));
      state.view.moved = true;
      drawMap();
    },
    { passive: false },
  );
  canvas.addEventListener('dblclick', () => fitMap());
  on('mapFitBtn', 'click', () => fitMap());
  onEach(['mapShowTrack', 'mapShowGrid'], 'change', () => drawMap());
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => onMapResized()).observe(canvas);
}

// Shows the stage pane `name` ("map", "waterfall", "vireon", "results", "log").
function selectTab(name) {
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.tab === name);
  for (const pane of document.querySelectorAll('.pane')) pane.classList.toggle('hidden', pane.id !== 'pane-' + name);
  // A hidden canvas had no size to draw at.
  if (name === 'map') drawMap();
}
