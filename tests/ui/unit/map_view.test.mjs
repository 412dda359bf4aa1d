// The map's arithmetic: projection, tidy steps, rulers, fitting, zooming and the readout.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';
import { loadFakePage } from '../support/fake_page.mjs';

const ui = loadUi('app.js', 'map.js');
const fn = (name) => ui.get(name);
// Objects made inside the page's context have that context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));
const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, what + ': ' + a + ' is not ' + b);

test('tidy steps are 1, 2 or 5 times a power of ten', () => {
  const niceStep = fn('niceStep');
  for (const [raw, step] of [
    [1.4, 1],
    [1.5, 2],
    [3.4, 2],
    [3.5, 5],
    [7.4, 5],
    [7.5, 10],
    [740, 500],
    [1100, 1000],
    [0.03, 0.02],
  ]) {
    near(niceStep(raw), step, step * 1e-12, 'niceStep(' + raw + ')');
  }
});

test('the projection goes there and back, north up and east right', () => {
  const [mx, my, lonOf, latOf, MERC] = ['mx', 'my', 'lonOf', 'latOf', 'MERC'].map(fn);
  near(mx(180), MERC, 1e-6, 'mx(180)');
  near(my(0), 0, 1e-6, 'my(0)');
  assert.ok(my(60) > my(10) && my(-10) < 0, 'north is up');
  for (const [lon, lat] of [
    [151.25, -33.5],
    [-4.2, 57.1],
    [0, 85],
  ]) {
    near(lonOf(mx(lon)), lon, 1e-9, 'lon ' + lon);
    near(latOf(my(lat)), lat, 1e-9, 'lat ' + lat);
  }
});

test('grid and scale bar at 60° are measured in ground metres', () => {
  const rulers = fn('mapRulers')(0.05, fn('my')(60), 'metric');
  near(rulers.k, 2, 1e-9, 'k');
  near(rulers.gridM, 1000, 1e-9, 'grid step');
  near(rulers.gridSpacing, 2000, 1e-6, 'grid spacing in Mercator metres');
  near(rulers.gridSpacing * 0.05, 100, 1e-6, 'grid lines apart in pixels');
  near(rulers.barM, 1000, 1e-9, 'bar length');
  near(rulers.barPx, 100, 1e-6, 'bar pixels');
  assert.equal(rulers.barLabel, '1 km');
  // The same view in an imperial window: half a nautical mile, drawn to its own length.
  const imperial = fn('mapRulers')(0.05, fn('my')(60), 'imperial');
  assert.equal(imperial.barLabel, '0.5 nm');
  near(imperial.barPx, 926 * 2 * 0.05, 1e-6, 'imperial bar pixels');
});

test('the scale bar is a round length in the chosen unit', () => {
  const scaleBarLength = fn('scaleBarLength');
  for (const [rawM, system, label, metres] of [
    [0.3, 'metric', '0.2 m', 0.2],
    [50, 'metric', '50 m', 50],
    [700, 'metric', '500 m', 500],
    [800, 'metric', '1 km', 1000],
    [3000, 'metric', '2 km', 2000],
    [0.3, 'imperial', '1 ft', 0.3048],
    [2, 'imperial', '5 ft', 1.524],
    [20, 'imperial', '50 ft', 15.24],
    [50, 'imperial', '200 ft', 60.96],
    // Feet while the bar is shorter than a tenth of a nautical mile, then nautical miles.
    [170, 'imperial', '500 ft', 152.4],
    [230, 'imperial', '0.1 nm', 185.2],
    [5000, 'imperial', '2 nm', 3704],
  ]) {
    const bar = plain(scaleBarLength(rawM, system));
    assert.equal(bar.label, label, rawM + ' m ' + system);
    near(bar.metres, metres, 1e-9, label);
  }
});

test('fitting frames the extent with a margin, and falls back to scale 1', () => {
  const fitViewTo = fn('fitViewTo');
  // One track point: the margins alone make a 2 m square.
  assert.deepEqual(plain(fitViewTo([500, 700, 500, 700], 800, 600)), { cx: 500, cy: 700, scale: 300 });
  const wide = fitViewTo([0, 0, 1000, 500], 800, 600);
  assert.deepEqual([wide.cx, wide.cy], [500, 250]);
  near(wide.scale, 800 / (1000 + 2 * 121), 1e-12, 'width decides');
  const tall = fitViewTo([0, 0, 100, 1000], 800, 600);
  near(tall.scale, 600 / (1000 + 2 * 121), 1e-12, 'height decides');
  for (const [w, h] of [
    [0, 0],
    [0, 600],
  ]) {
    assert.equal(fitViewTo([0, 0, 1000, 500], w, h).scale, 1, 'no canvas size ' + w + 'x' + h);
  }
});

test('the extent covers the track and the preview bounds', () => {
  const [surveyExtent, mx, my] = ['surveyExtent', 'mx', 'my'].map(fn);
  const state = fn('state');
  state.info = null;
  state.mapBounds = null;
  assert.equal(surveyExtent(), null);
  state.info = { track: [], hasGps: false };
  assert.equal(surveyExtent(), null, 'no positions');
  state.info = { track: [[10, 50], [10.01, 50.02], [9.99, 50.01]], hasGps: true };
  assert.deepEqual(plain(surveyExtent()), [mx(9.99), my(50), mx(10.01), my(50.02)]);
  state.mapBounds = { west: 9.98, south: 49.99, east: 10.005, north: 50.03 };
  assert.deepEqual(plain(surveyExtent()), [mx(9.98), my(49.99), mx(10.01), my(50.03)]);
  state.info = null;
  state.mapBounds = null;
});

test('zooming keeps the point under the pointer and stops at the limits', () => {
  const zoomViewAt = fn('zoomViewAt');
  const start = { cx: 1000, cy: -2000, scale: 0.5 };
  const under = (v) => [v.cx + (700 - 400) / v.scale, v.cy - (100 - 300) / v.scale];
  for (const [factor, scale] of [
    [2, 1],
    [1e6, 400],
    [1e-9, 0.0001],
  ]) {
    const view = zoomViewAt(start, factor, 700, 100, 800, 600);
    near(view.scale, scale, 1e-12, 'scale after ×' + factor);
    const [x, y] = under(view);
    const [x0, y0] = under(start);
    near(x, x0, 1e-6 * Math.abs(x0), 'x under the pointer');
    near(y, y0, 1e-6 * Math.abs(y0), 'y under the pointer');
  }
});

test('the readout names the hemispheres', () => {
  const readoutText = fn('readoutText');
  assert.equal(readoutText(-33.5, 151.25), '33.500000°S  151.250000°E');
  assert.equal(readoutText(0, -0.5), '0.000000°N  0.500000°W');
  assert.equal(readoutText(57.123456789, 0), '57.123457°N  0.000000°E');
});

// A canvas whose size the test sets, with a drawing context that accepts every call.
function sizedCanvas(page) {
  const canvas = page.element('mapCanvas');
  const size = { width: 0, height: 0 };
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, ...size });
  const ctx = new Proxy({}, { get: (_, key) => (key in _ ? _[key] : () => ctx), set: (o, k, v) => ((o[k] = v), true) });
  canvas.getContext = () => ctx;
  return size;
}

test('a file loaded while the map is hidden is framed when the map is shown', () => {
  const { page, ui: loaded } = loadFakePage(['mapCanvas', 'mapEmpty', 'mapTools', 'mapShowTrack', 'mapShowGrid'], 'app.js', 'map.js');
  const [fitMap, drawMap, fitViewTo, surveyExtent] = ['fitMap', 'drawMap', 'fitViewTo', 'surveyExtent'].map((n) => loaded.get(n));
  const state = loaded.get('state');
  const size = sizedCanvas(page);
  // A 17 m track (as a short real recording gives) and, in turn, the same with preview bounds
  // left from the file before: both were fitted at scale 1 while the Results or Log tab showed.
  for (const bounds of [null, { west: 10.0, south: 59.9999, east: 10.0004, north: 60.0002 }]) {
    Object.assign(size, { width: 0, height: 0 });
    state.view = { cx: 0, cy: 0, scale: 1 };
    state.info = { track: [[10.0001, 60.0], [10.0002, 60.0001], [10.0003, 60.00015]], hasGps: true };
    state.mapBounds = bounds;
    fitMap();
    assert.equal(state.view.scale, 1, 'no size to fit to');
    Object.assign(size, { width: 800, height: 600 });
    drawMap();
    const want = fitViewTo(surveyExtent(), 800, 600);
    near(state.view.scale, want.scale, 1e-9, 'fitted on show' + (bounds ? ' with bounds' : ''));
    // Once framed, the user's own zoom stays.
    state.view.scale = 3;
    drawMap();
    assert.equal(state.view.scale, 3);
  }
  // A file without positions, loaded after a hidden fit, leaves nothing to fit: the view stays.
  Object.assign(size, { width: 0, height: 0 });
  fitMap();
  state.info = { track: [], hasGps: false };
  state.mapBounds = null;
  Object.assign(size, { width: 800, height: 600 });
  drawMap();
  assert.equal(state.view.scale, 1);
  assert.equal(state.view.fitPending, false);
});
