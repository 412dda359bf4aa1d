// Checks the pure parts of the report's map tabs (maps.js) and water-column drawing (wcdraw.js)
// in node: the chart probe's tile address and answer rule, the globe's track thinning, the
// distance tool, the side balance, and the map library's fallback hash against the pinned
// npm copy. Prints one JSON line {"failures": [...]}.
// Usage: node report_maps_check.mjs <templates/report folder>
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { same, near, check, run, pageScript, report as printFailures } from './report_check_support.mjs';

const M = pageScript('maps.js');
const S = pageScript('settings.js');
const G = pageScript('geom.js');
const W = pageScript('wcdraw.js');

run('chart probe', () => {
  for (const [lon, lat, want] of [[0, 0, [2048, 2048]], [-70.9, 42.35, [1241, 1515]]]) {
    const t = M.chartTile(lon, lat);
    same(`tile at ${lon}, ${lat}`, [t.z, t.x, t.y], [12, want[0], want[1]]);
  }
  same('address under the centre of the bounds', M.chartTileUrl('https://r.org', [-71, 42.3, -70.8, 42.4]), 'https://r.org/tiles/noaa-enc-feet/12/1241/1515.png');
  for (const [ok, bytes, want] of [[true, 1501, true], [true, 1500, false], [true, 300, false], [false, 5000, false]]) {
    same(`answer ${ok} ${bytes}`, M.chartAnswer(ok, bytes).ok, want);
  }
  same('no chart reason', M.chartAnswer(true, 1500).reason, M.CHART_REASON.none);
});

run('globe track and distance tool', () => {
  same('thinning', [10, 4000, 7999, 8000, 10000].map(M.trackStep), [1, 1, 1, 2, 2]);
  near('a degree of latitude', M.greatCircle([7, 45], [7, 46]), 111194.93, 0.01);
  near('path of legs', M.pathLength([[0, 0], [0, 1], [1, 1]]), M.greatCircle([0, 0], [0, 1]) + M.greatCircle([0, 1], [1, 1]), 1e-6);
  same('one point has no length', M.pathLength([[3, 4]]), 0);
  same('boxes that touch meet', [M.boxesMeet([0, 0, 1, 1], [1, 1, 2, 2]), M.boxesMeet([0, 0, 1, 1], [1.01, 0, 2, 1])], [true, false]);
  same('corner box', M.cornerBox([[1, 5], [3, 5], [3, 2], [1, 2]]), [1, 2, 3, 5]);
});

run('scale bar unit', () => {
  // A map whose 100 px bar spans `span` metres.
  const mapSpanning = (span) => ({
    getContainer: () => ({ clientHeight: 400 }),
    unproject: ([x]) => ({ distanceTo: (other) => Math.abs(other.x - x) * span / 100, x }),
  });
  const K = globalThis.KTShared;
  same('harbour scale reads feet', K.mapScaleUnit(mapSpanning(30), 'imperial', 100), 'imperial');
  same('just under a tenth of a mile', K.mapScaleUnit(mapSpanning(185), 'imperial', 100), 'imperial');
  same('coastal scale reads miles', K.mapScaleUnit(mapSpanning(500), 'imperial', 100), 'nautical');
  same('metric stays metric', K.mapScaleUnit(mapSpanning(30), 'metric', 100), 'metric');
});

run('map library fallback', () => {
  const root = join(fileURLToPath(import.meta.url), '..', '..', '..', 'node_modules', 'maplibre-gl', 'dist');
  const lib = S.merge(null).mapLibrary;
  for (const [k, file] of [['js', 'maplibre-gl.js'], ['css', 'maplibre-gl.css']]) {
    const hash = 'sha384-' + createHash('sha384').update(readFileSync(join(root, file))).digest('base64');
    same(`${file} hash`, lib[k].integrity, hash);
    check(`${file} pinned`, lib[k].url.endsWith('/maplibre-gl@4.7.1/dist/' + file), lib[k].url);
  }
  check('globe pinned to 1.120.0', S.merge(null).globe.base.indexOf('cesium@1.120.0/') > 0);
});

// A waterfall of `width` columns and `n` pings, the sensor 10 m up, 0.1 m a sample.
function part(width, fill, n = 100) {
  const set = { ch: 1, side: 'starboard', width, height: n, pings: n, reversed: false, alt: Array(n).fill(10),
    alt_bads: Array(n).fill(0), ns: width, sp: 0.1, vl: width };
  const red = new Uint8Array(width * n);
  for (let y = 0; y < n; y++) for (let x = 0; x < width; x++) red[y * width + x] = fill(x);
  return { wf: G.Waterfall(set, width, n), red, aw: width, ah: n, gammaEnc: 0.5 };
}

run('side balance', () => {
  const ramp = part(600, (x) => Math.max(1, 250 - Math.floor(x / 3)), 300);
  const b = W.balanceProfile(ramp);
  check('enough ground bins', b.level > 0 && b.level !== 1, b.level);
  const [gains] = W.balanceGains([b]);
  const near = gains[Math.floor(Math.sqrt(15 * 15 - 100) / b.cm)], far = gains[Math.floor(Math.sqrt(50 * 50 - 100) / b.cm)];
  check('bright near range is turned down, the dim far range up', near < 1 && far > 1, [near, far]);
  check('gains stay within 0.5 to 2', Array.from(gains).every((g) => g >= 0.5 && g <= 2));
  const narrow = part(120, () => 100, 300);
  const few = W.balanceProfile(narrow);
  same('fewer than 20 usable bins: level 1', few.level, 1);
  same('balanced level', W.balanced(128, 30, 10, 0.1, new Float64Array(400).fill(2)), Math.round(255 * Math.sqrt(Math.pow(128 / 255, 2) * 2)));
  same('the water column is left alone', W.balanced(128, 10.2, 10, 0.1, new Float64Array(400).fill(2)), 128);
});

run('redrawn distances', () => {
  same('half the water column removed', W.slantOf(25, 10, 0.5), 30);
  near('remove: ground range back to slant', W.slantOf(Math.sqrt(800), 10, 1), 30, 1e-9);
  const p = part(301, (x) => x % 256);
  const out = { data: new Uint8ClampedArray(301 * 4) };
  const lut = new Uint8ClampedArray(1024);
  for (let e = 0; e < 256; e++) lut[e * 4] = e;
  W.redraw(out, 301, 1, (px) => ({ x: px + 0.5, y: 50 }), W.singleLayout(p.wf), [p], 1, [lut], null, null);
  // At Remove, column x shows the slant sqrt(D^2 + h^2) with D = x metres at 0.1 m a column.
  const at = (x) => out.data[x * 4];
  same('drawn at ground range', [at(0), at(100), at(200)], [100, Math.floor(Math.sqrt(100 * 100 + 1e4) + 0.5) % 256, Math.floor(Math.sqrt(200 * 200 + 1e4) + 0.5) % 256]);
  same('past the data stays empty', out.data[300 * 4 + 3], 0);
});

printFailures();
