// Checks the report's measurement core (measure.js) as a module in node: formats, views,
// recomputed results and the exports. Prints one JSON line {"failures": [...]}.
// Usage: node report_measure_check.mjs <templates/report folder>
import { same, check, run, pageScript, report as printFailures } from './report_check_support.mjs';

const M = pageScript('measure.js');
// Starboard and port waterfalls of 100 pings a metre apart heading north, 0.2 m a column,
// the sensor 10 m up; slant r lies at column 5 r + 0.5, ping p at row p + 0.5.
function pingSet(ch, side, over = {}) {
  const n = 100;
  const fill = (f) => Array.from({ length: n }, (_, i) => f(i));
  return Object.assign({
    ch, side, image: `img/wf${ch}.png`, width: 101, height: 100, pings: n, reversed: false,
    has_positions: true, t: fill((i) => i * 0.5), alt: fill(() => 10), alt_src: 'altimeter',
    alt_sigma: fill(() => 0.2), alt_bads: fill(() => 0), s: fill((i) => i), u: fill(() => 0.1),
    crs: fill(() => 0), hdg: fill(() => -1), lat0: 45, lon0: 7, dlat: fill((i) => (i ? 90 : 0)),
    dlon: fill(() => 0), ns: 201, sp: 0.1, vl: 201, intensity: `img/wf${ch}_i.png`, tone: { p995: 0.9 },
  }, over);
}
const report = {
  meta: { title: 'Harbour survey  2', input_file: 'a.RSD', generated_utc: '2026-01-01 10:00' },
  pingsets: [pingSet(0, 'port'), pingSet(1, 'starboard'), pingSet(2, 'down', { width: 0 })],
  geo: { image: 'img/mosaic.png', width: 1000, height: 1000, min_x: 779236, min_y: 5621521, res: 0.5, heading_vs_course_deg: 2 },
};
const at = (r, p) => ({ x: 5 * r + 0.5, y: p + 0.5 });

run('number formats', () => {
  for (const [args, want] of [[[123.4, 1.2], '123 ± 1.20 m (405 ± 3.94 ft)'], [[12.34, null], '12.3 m (40.5 ft)'],
    [[NaN, 1], 'n/a'], [[undefined], 'n/a'], [[2, 0.1, true], '2.00 ± 0.10 m² (21.5 ± 1.08 ft²)']]) {
    same(`fmtMeasure(${args})`, M.fmtMeasure(...args), want);
  }
  same('pick uncertainty', [M.pickPx(0.5), M.pickPx(4), M.pickPx(1)], [3, 1, 1.5]);
  same('base name', M.baseName('Harbour survey  2'), 'Harbour_survey_2');
  same('base name default', M.baseName(''), 'survey');
  check('reports generated at different minutes keep separate lists',
    M.storageBase(report.meta) !== M.storageBase({ ...report.meta, generated_utc: '2026-01-01 10:01' }));
  check('id form', /^m[0-9a-z]+$/.test(M.newId(Date.now(), 0.99)));
});

run('views', () => {
  const views = M.buildViews(report, false);
  same('order and labels', views.map((v) => [v.id, v.label]), [['ps0', 'Port waterfall (ch 0)'],
    ['ps1', 'Starboard waterfall (ch 1)'], ['stitch', 'Stitched port | starboard (display only)'], ['mos', 'Georeferenced mosaic']]);
  same('stitched size', [views[2].W, views[2].H, views[2].intensity], [202, 100, 'img/wf0_i.png']);
  same('colour maps', views.map((v) => v.cmap), ['grayscale', 'grayscale', 'grayscale', 'amber']);
  same('withheld: no mosaic', M.buildViews(report, true).map((v) => v.id), ['ps0', 'ps1', 'stitch']);
  same('no stitched view without both intensities',
    M.buildViews({ pingsets: [pingSet(0, 'port', { intensity: undefined }), pingSet(1, 'starboard')] }).map((v) => v.id), ['ps0', 'ps1']);
});

run('results', () => {
  const [, star, stitch, mos] = M.buildViews(report, false);
  const ruler = M.compute('ruler', star, [at(30, 20), at(40, 50)], null, 1);
  same('ruler rows', ruler.rows.map((r) => r[0]), ['Distance', 'Along track', 'Across track (ground)', 'Slant range']);
  same('slant range row', ruler.rows[3][1], '30.0 m to 40.0 m');
  same('ruler ok', ruler.ok, true);
  const water = M.compute('ruler', star, [at(5, 20), at(8, 30)], null, 1);
  same('both points in the water column: along only', water.rows.map((r) => r[0]), ['Along track', 'Slant range']);
  check('with the reason', water.warnings.includes('a point is inside the water column (closer than the bottom)'), water.warnings);
  const bads = pingSet(1, 'starboard', { alt_src: 'first_return', alt_bads: Array(100).fill(1) });
  const lost = M.compute('ruler', M.buildViews({ pingsets: [bads] })[0], [at(30, 20), at(40, 30)], null, 1);
  check('a lost height names its reason', lost.warnings.some((w) => w.startsWith('across-track distance cannot be computed: the first-return pick')), lost.warnings);
  const hand = { on: true, h: 5, sh: 0.5 };
  const byHand = M.compute('ruler', star, [at(30, 20), at(40, 50)], hand, 1);
  same('hand height used', [byHand.values.fish_height_source, byHand.values.fish_height_m], ['hand', 5]);
  check('hand source shown as a warning', byHand.warnings.includes('Fish height entered by hand (5.00 m ± 0.50)'), byHand.warnings);
  same('hand switched off', M.compute('ruler', star, [at(30, 20), at(40, 50)], { ...hand, on: false }, 1).values.fish_height_source, 'altimeter');
  const shadow = M.compute('shadow', star, [at(20, 50), at(30, 51)], null, 1);
  same('shadow rows', shadow.rows.map((r) => r[0]), ['Height above the bottom', 'Inputs', 'Shadow length on the bottom', 'Rule']);
  check('shadow assumptions', shadow.assumptions[0] === 'flat bottom' && shadow.assumptions[1].startsWith('fish height from an altimeter (10.0 m'), shadow.assumptions);
  same('no shadow height', M.compute('shadow', star, [at(20, 50), at(20, 51)], null, 1).rows, [['Height', 'cannot be computed']]);
  const box = [at(30, 10), at(40, 10), at(40, 30), at(30, 30)];
  const area = M.compute('box', star, box, null, 1);
  same('area row', [area.rows[0][0], area.ok], ['Area', true]);
  same('path rows', M.compute('path', star, box, null, 1).rows.map((r) => r[0]), ['Path length', 'Points']);
  same('the stitched view measures nothing', M.compute('ruler', stitch, [at(30, 20), at(40, 50)], null, 1).ok, false);
  const mr = M.compute('ruler', mos, [{ x: 0, y: 500 }, { x: 100, y: 500 }], 1.5, 1);
  same('mosaic ruler', [mr.rows[0][0], mr.ok], ['Distance', true]);
  same('too few points', M.compute('poly', star, [at(30, 10), at(40, 10)], null, 1).rows, []);
  check('a failure becomes a warning', M.compute('ruler', { kind: 'wf', wf: null }, [at(1, 1), at(2, 2)], null, 1)
    .warnings[0].startsWith('could not compute: '));
});

run('exports', () => {
  const views = M.buildViews(report, false);
  const saved = [
    { id: 'm1', name: 'Wreck, "bow"', kind: 'box', view: 'ps1', pts: [at(30, 10), at(40, 10), at(40, 30), at(30, 30)], hand: null },
    { id: 'm2', name: 'gone', kind: 'ruler', view: 'ps9', pts: [at(30, 10), at(40, 10)], hand: null },
    { id: 'm3', name: 'hand', kind: 'ruler', view: 'ps1', pts: [at(30, 20), at(40, 50)], hand: { on: true, h: 5, sh: 0.5 } },
  ];
  const rows = M.exportRows(saved, views, { ps1: { preset: 'custom' } }, report.meta, false);
  same('missing view skipped', rows.map((r) => r.row.name), ['Wreck, "bow"', 'hand']);
  const csv = M.csvText(rows).split('\n');
  same('csv header', csv[0], M.FIELDS.join(','));
  check('quoted name', csv[1].startsWith('"Wreck, ""bow""",box,Starboard waterfall (ch 1),'), csv[1]);
  check('at most 5 decimals', !/\d\.\d{6,}/.test(csv[1].replace(/,45\.\d+,7\.\d+,/, ',')), csv[1]);
  check('lat and lon with 7 decimals', /,45\.\d{7},7\.\d{7},/.test(csv[1]), csv[1]);
  same('stored display settings', rows[0].row.display_settings, '{"preset":"custom"}');
  same('hand height kept in the saved measurement', rows[1].row.fish_height_source, 'hand');
  const noStored = M.exportRows(saved.slice(0, 1), views, {}, report.meta, false)[0].row.display_settings;
  same('balanced look without stored settings', JSON.parse(noStored).preset, 'balanced');
  const geo = JSON.parse(M.geojsonText(rows, {}, false));
  const poly = geo.features[0].geometry;
  same('box as a closed polygon', [poly.type, poly.coordinates[0].length, poly.coordinates[0][0]], ['Polygon', 5, poly.coordinates[0][4]]);
  same('ruler as a line', geo.features[1].geometry.type, 'LineString');
  check('indent of one space', M.geojsonText(rows, {}, false).startsWith('{\n "type": "FeatureCollection"'));
  const hidden = M.exportRows(saved, M.buildViews(report, true), {}, report.meta, true);
  same('withheld rows have no positions', [hidden[0].row.lat, hidden[0].row.lon], ['', '']);
  const hiddenGeo = JSON.parse(M.geojsonText(hidden, {}, true));
  same('withheld geometry', [hiddenGeo.features[0].geometry, hiddenGeo.features[0].properties.positions_note], [null, 'positions withheld']);
});

run('tool read-out and taps', () => {
  for (const [tool, count, want] of [
    ['pan', 0, 'Drag to move, wheel or pinch to zoom. Pick a tool above to measure.'],
    ['ruler', 1, 'Tap or click two points. (1 of 2 points)'],
    ['ruler', 2, 'Tap or click two points.'],
    ['path', 1, 'Tap points along the path, as many as you like. (1 of 2+ points)'],
    ['poly', 2, 'Tap the corners of the area (3 or more). (2 of 3+ points)'],
    ['box', 1, 'Tap two opposite corners of the box.'],
    ['shadow', 0, 'Tap where the shadow starts (right behind the object) and where it ends. (0 of 2 points)'],
  ]) same(`readoutHead(${tool}, ${count})`, M.readoutHead(tool, count), want);
  same('region tool help', M.REGION_TOOLS.map((t) => t.help), ['Drag out a circle around what you want looked at.',
    'Drag out a box around what you want looked at.', 'Draw around it with your finger or mouse.']);
  const a = { x: 1, y: 2 }, b = { x: 5, y: 8 }, c = { x: 9, y: 9 };
  same('second box tap makes four corners', M.addPoint('box', [a], b), [a, { x: 5, y: 2 }, b, { x: 1, y: 8 }]);
  same('third box tap starts a new box', M.addPoint('box', M.boxCorners(a, b), c), [c]);
  same('third ruler tap starts anew', M.addPoint('ruler', [a, b], c), [c]);
  same('a path grows', M.addPoint('path', [a, b], c).length, 3);
});

run('water-column settings', () => {
  const [port, , stitch, mos] = M.buildViews(report, false);
  same('waterfall default', M.wcDefault(port, report), { frac: 0, edge: true, gap: false, bal: false });
  for (const [rep, want] of [[{ geo: { wc_default_pct: 50 } }, 0.5],
    [{ geo: {}, meta: { water_column: 'water column: remove (fill)' } }, 1], [{ geo: {}, meta: {} }, -1]]) {
    same(`mosaic default ${JSON.stringify(rep)}`, M.wcDefault(mos, rep).frac, want);
  }
  same('a mosaic without variants offers no step', M.wcSteps(mos, { geo: {} }, true).map((s) => s[1]), [false, false, false, false, false]);
  same('a run that kept the water column has no Remove',
    M.wcSteps(mos, { geo: { wc_variants: { 0: 'a' } }, meta: {} }, true).map((s) => s[1]), [true, true, true, true, false]);
  same('waterfalls need the intensity picture', M.wcSteps(port, report, false).every((s) => !s[1]), true);
  same('stitched view steps', M.wcSteps(stitch, report, true).every((s) => s[1]), true);
  const geo = { intensity: 'i.png', wc_variants: { 0: 'v0.png', 25: 'v25.png', 50: 'v50.png', 75: 'v75.png' } };
  same('variant pictures', [-1, 0, 0.25, 0.75, 1].map((f) => M.mosaicIntensity(geo, f)), ['i.png', 'v0.png', 'v25.png', 'v75.png', 'i.png']);
  same('measuring only on Remove or the run\'s own', [-1, 0, 0.5, 1].map(M.mosaicMeasurable), [true, false, false, true]);
});

run('closer-look regions', () => {
  const views = M.buildViews(report, false);
  const star = views[1];
  const box = M.regionSummary(star, 'rect', [at(30, 20.2), at(40, 30.6)], views, null, false);
  same('waterfall box', [box.region.shape, box.region.ch, box.region.side, box.region.ping, box.region.sample],
    ['box', 1, 'starboard', [20, 31], [300, 400]]);
  check('placed on the ground', box.region.lat && box.region.lon[0] > 7, JSON.stringify(box.region));
  check('region text', /^Starboard waterfall \(ch 1\): pings 20\.\.31, samples 300\.\.400 \(45\.\d{5}\.\.45\.\d{5}, 7\.\d{5}\.\.7\.\d{5}\)$/.test(box.text), box.text);
  const hidden = M.regionSummary(star, 'rect', [at(30, 20.2), at(40, 30.6)], views, null, true);
  same('withheld: no positions', [hidden.region.lat, hidden.text], [undefined, 'Starboard waterfall (ch 1): pings 20..31, samples 300..400']);
  const circle = M.regionSummary(star, 'circle', [at(35, 25), at(37, 25)], views, null, false);
  same('a circle counts as its square', [circle.region.shape, circle.region.sample], ['circle', [330, 370]]);
  const lasso = M.regionSummary(star, 'lasso', [at(30, 20), at(40, 20), at(35, 30)], views, { on: true, h: 4, sh: 0.4 }, false);
  same('lasso outline and height', [lasso.region.poly, lasso.region.alt_src, lasso.region.alt_m],
    [[[20, 300], [20, 400], [30, 350]], 'hand', 4]);
  const mos = views[3];
  const spot = mos.mos.fromLatLon(45.0002, 7.0002);
  const m = M.regionSummary(mos, 'rect', [{ x: spot[0] - 2, y: spot[1] - 2 }, { x: spot[0] + 2, y: spot[1] + 2 }], views, null, false);
  same('mosaic region side', m.region.side, 'mosaic');
  check('mosaic text', /^mosaic: 45\.\d{5}\.\.45\.\d{5}, 7\.\d{5}\.\.7\.\d{5} \((nearest pings \d+ to \d+, (port|starboard)|no ping covers this spot)\)$/.test(m.text), m.text);
});

printFailures();
