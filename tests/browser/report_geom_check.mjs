// Checks the report's measuring geometry (geom.js) as a module in node. Prints one JSON line
// {"failures": [...]}; each failure names its case.
// Usage: node report_geom_check.mjs <templates/report folder>
import { same, near, check, run, pageScript, report } from './report_check_support.mjs';

const G = pageScript('geom.js');
// A starboard waterfall: 100 pings a metre apart heading north, 201 samples of 0.1 m across
// 101 columns (0.2 m a column), the sensor 10 m above the bottom.
function pingSet(over = {}) {
  const n = 100;
  const fill = (v) => Array.from({ length: n }, (_, i) => (typeof v === 'function' ? v(i) : v));
  return Object.assign({
    ch: 1, side: 'starboard', width: 101, height: 100, pings: n, reversed: false,
    has_positions: true, t: fill((i) => i * 0.5), alt: fill(10), alt_src: 'altimeter',
    alt_sigma: fill(0.2), alt_bads: fill(0), s: fill((i) => i), u: fill(0.1), crs: fill(0),
    hdg: fill(-1), lat0: 45, lon0: 7, dlat: fill((i) => (i === 0 ? 0 : 90)), dlon: fill(0),
    ns: 201, sp: 0.1, vl: 201,
  }, over);
}
const xAt = (r) => 5 * r + 0.5; // column of slant r in the fixture
const yAt = (p) => p + 0.5; // row of ping p

run('ground range', () => {
  for (const [r, h, want] of [[10, 10, null], [5, 10, null], [30, 10, Math.sqrt(800)], [5, -1, null]]) {
    same(`groundRange(${r}, ${h})`, G.groundRange(r, h) === null ? null : +G.groundRange(r, h).toFixed(9),
      want === null ? null : +want.toFixed(9));
  }
  const g = G.groundRange(10.01, 10);
  check('just above the height gives a small ground range', g > 0 && g < 0.5, g);
  check('with a large uncertainty', G.groundSigma(10.01, 10, 0.1, 0.1) > 1);
  const wf = G.Waterfall(pingSet());
  const p = wf.point(xAt(10.01), yAt(50), 1);
  check('near-nadir point is flagged', p.nearNadir);
  check('ruler warns near nadir',
    G.wfRuler(wf, p, wf.point(xAt(30), yAt(50), 1)).warnings.some((w) => w.startsWith('a point is within 1.3 x')));
});

run('altitude and hand heights', () => {
  const wf = G.Waterfall(pingSet());
  for (const [hand, h, sh, src] of [[{ h: 0 }, 10, 0.2, 'altimeter'], [{ h: 5 }, 5, 0.5, 'hand'],
    [{ h: 0.5 }, 0.5, 0.1, 'hand'], [{ h: 4, sh: 0.3 }, 4, 0.3, 'hand']]) {
    const a = wf.altitude(20, hand);
    same(`hand ${JSON.stringify(hand)}`, [a.h, +a.sh.toFixed(9), a.source, a.ok], [h, sh, src, true]);
  }
  const missing = pingSet({ alt: pingSet().alt.map((v, i) => (i === 40 ? 0 : v === 10 ? (i < 40 ? 8 : 12) : v)) });
  const w2 = G.Waterfall(missing);
  const a = w2.altitude(40);
  same('ping without height is unusable', [a.ok, a.reason], [false, 'no height value at this ping']);
  check('its drawing height comes from the neighbours', w2.drawHeight(40) > 0, w2.drawHeight(40));
  same('and it counts as filled', [w2.heights().filled[40], w2.heights().filled[39]], [true, false]);
  const sigmaless = G.Waterfall(pingSet({ alt_sigma: [] })).altitude(3);
  near('missing sigma is 3 % of the height, at least 5 cm', sigmaless.sh, 0.3);
});

run('flagged heights', () => {
  const bads = pingSet().alt_bads.map((_, i) => (i === 60 ? 1 : 0));
  for (const [src, reason] of [
    ['first_return', 'the first-return pick is lost or unstable here, so the fish height cannot be computed (type a height if you know it)'],
    ['altimeter', 'the height value is unstable here']]) {
    const wf = G.Waterfall(pingSet({ alt_bads: bads, alt_src: src }));
    const a = wf.point(xAt(30), yAt(60), 1);
    same(`${src}: no ground range at a flagged ping`, [a.g, a.alt.reason], [null, reason]);
    const r = G.wfRuler(wf, a, wf.point(xAt(40), yAt(61), 1));
    same(`${src}: ruler reports the reason`, r.across, null);
    check(`${src}: ruler warning`, r.warnings.includes('across-track distance cannot be computed: ' + reason), r.warnings);
    const m = G.wfArea(wf, [a, wf.point(xAt(40), yAt(61), 1), wf.point(xAt(40), yAt(70), 1)]);
    same(`${src}: area has no result`, m.area, undefined);
  }
});

run('sample mapping: number and per-ping array agree', () => {
  const one = G.Waterfall(pingSet());
  const arr = G.Waterfall(pingSet({ ns: Array(100).fill(201), sp: Array(100).fill(0.1), vl: [] }));
  for (const [x, y] of [[0.5, 0.5], [50, 30], [101, 99.5]]) {
    near(`slant at ${x},${y}`, arr.slant(x, arr.ping(y)), one.slant(x, one.ping(y)));
    near(`x of slant at ${x},${y}`, arr.xOfSlant(12.3, arr.ping(y)), one.xOfSlant(12.3, one.ping(y)));
  }
  near('per clamps past the end', G.per([1, 2, 3], 7), 3);
  check('lerp of an empty array is not a number', Number.isNaN(G.lerp([], 2)));
  near('reversed pictures start at the far end', G.Waterfall(pingSet({ reversed: true })).slant(0.5, 0), 20);
});

run('ruler on a side-scan waterfall', () => {
  const wf = G.Waterfall(pingSet());
  const a = wf.point(xAt(30), yAt(20), 1);
  const b = wf.point(xAt(40), yAt(50), 1);
  const r = G.wfRuler(wf, a, b);
  const across = Math.sqrt(1500) - Math.sqrt(800);
  near('across is the ground range difference', r.across, across, 1e-9);
  near('along from the fixes', r.along, 30, 1e-9);
  near('distance', r.distance, Math.hypot(across, 30), 1e-9);
  check('sigma is positive and small', r.sigma > 0 && r.sigma < 5, r.sigma);
  check('flat bottom assumption', r.assumptions.includes('flat bottom: ground range = sqrt(slant^2 - height^2) at each ping'));
  check('height source named', r.assumptions.includes('fish height from an altimeter'));
  // Placed to starboard of a northbound track: east of the ping by the ground range.
  near('position east by the ground range', G.haversine(wf.position(20), a.position), Math.sqrt(800), 0.01);
  check('east, not west', a.position[1] > 7);
  const down = G.Waterfall(pingSet({ side: 'down' }));
  const d = G.wfRuler(down, down.point(xAt(5), yAt(10), 1), down.point(xAt(8), yAt(10), 1));
  near('down-looking: across is the depth difference', d.across, 3, 1e-9);
  check('down-looking warning', d.warnings[0].startsWith('down-looking channel'));
  const noPos = G.Waterfall(pingSet({ s: [], has_positions: false }));
  const np = G.wfRuler(noPos, noPos.point(xAt(30), yAt(20), 1), noPos.point(xAt(40), yAt(20), 1));
  same('no positions: no along', [np.along, np.distance], [null, null]);
  check('no positions warning', np.warnings.includes('no positions in this recording: along-track distance unknown'));
  const off = pingSet({ vl: 101 });
  const ow = G.Waterfall(off);
  check('past the recorded range', G.wfRuler(ow, ow.point(xAt(30), yAt(5), 1), ow.point(xAt(15), yAt(5), 1))
    .warnings.includes('a point is past the end of the recorded range'));
});

run('along-track basis named', () => {
  for (const [over, ruler, path] of [
    [{}, 'along track from the GPS fixes against the ping clock (speed smoothed over 5 s); the GPS position error itself is not included',
      'along track from the GPS fixes against the ping clock'],
    [{ speed_basis: 'recorded' }, 'along track from the recorded speed over ground against the ping clock; the error of that speed itself is not included',
      'along track from the recorded speed over ground against the ping clock']]) {
    const wf = G.Waterfall(pingSet(over));
    const a = wf.point(xAt(30), yAt(20), 1);
    const b = wf.point(xAt(40), yAt(50), 1);
    const what = over.speed_basis || 'positions';
    check(`${what}: ruler`, G.wfRuler(wf, a, b).assumptions.includes(ruler), G.wfRuler(wf, a, b).assumptions);
    const m = G.wfMetric(wf, [a, b, wf.point(xAt(40), yAt(70), 1)]);
    check(`${what}: path`, m.assumptions.includes(path), m.assumptions);
  }
});

run('shadow height', () => {
  const wf = G.Waterfall(pingSet());
  const start = wf.point(xAt(20), yAt(50), 1);
  const end = wf.point(xAt(30), yAt(51), 1);
  const direct = G.shadowHeight(10, 20, 30, 0.2, 0.4, 0.4);
  near('rule', direct.h, 10 * (1 - Math.sqrt(300) / Math.sqrt(800)), 1e-12);
  const fwd = G.wfShadowHeight(wf, start, end);
  const back = G.wfShadowHeight(wf, end, start);
  near('far end first is reordered', back.h, fwd.h, 1e-12);
  near('same sigma', back.sigma, fwd.sigma, 1e-12);
  same('ranges ordered', [back.inputs.r1 < back.inputs.r2], [true]);
  const equal = G.wfShadowHeight(wf, start, wf.point(xAt(20), yAt(52), 1));
  same('equal ranges give no height', equal.h, null);
  check('with its warning', equal.warnings.includes('no height: the far end must be farther out than the start and both outside the water column'));
  check('pings far apart', G.wfShadowHeight(wf, start, wf.point(xAt(30), yAt(90), 1)).warnings
    .includes('the two points are more than 30 pings apart: pick them on the same shadow'));
  const down = G.Waterfall(pingSet({ side: 'down' }));
  same('down-looking has no shadow height',
    G.wfShadowHeight(down, down.point(20, 5, 1), down.point(30, 5, 1)).warnings, ['shadow height needs a side-scan channel']);
});

run('polygon area both ways round', () => {
  const cw = [{ x: 0, y: 0 }, { x: 0, y: 2 }, { x: 4, y: 2 }, { x: 4, y: 0 }];
  const ccw = cw.slice().reverse();
  const sig = cw.map(() => ({ x: 0.1, y: 0.2 }));
  near('area', G.polyArea(cw), 8);
  near('area reversed', G.polyArea(ccw), 8);
  near('sigma the same both ways', G.polyAreaSigma(ccw, sig), G.polyAreaSigma(cw, sig), 1e-12);
  check('sigma positive', G.polyAreaSigma(cw, sig) > 0);
  const wf = G.Waterfall(pingSet());
  const pts = [[30, 10], [40, 10], [40, 30], [30, 30]].map(([r, p]) => wf.point(xAt(r), yAt(p), 1));
  const area = G.wfArea(wf, pts);
  near('waterfall area in ground metres', area.area, 20 * (Math.sqrt(1500) - Math.sqrt(800)), 1e-9);
  const path = G.wfPath(wf, pts);
  near('path length', path.length, 20 + 2 * (Math.sqrt(1500) - Math.sqrt(800)), 1e-9);
  check('path sigma', path.sigma > 0);
});

run('mosaic', () => {
  const geo = { width: 1000, height: 1000, min_x: 0, min_y: -500, res: 1 };
  for (const [deg, warned] of [[9.6, false], [10, true], [null, false]]) {
    const m = G.Mosaic(Object.assign({ heading_vs_course_deg: deg }, geo));
    const w = G.mosRuler(m, { x: 0, y: 500 }, { x: 100, y: 500 }, 1).warnings;
    same(`heading warning at ${deg}`, w.length === 1, warned);
    if (warned) check('figure 10', w[0].includes('course by 10 deg (median)'), w[0]);
  }
  const m = G.Mosaic(geo);
  const r = G.mosRuler(m, { x: 0, y: 500 }, { x: 100, y: 500 }, 1);
  near('100 px on the equator', r.distance, 100 * 6371000 / 6378137, 1e-6);
  const ll = m.toLatLon(250, 300);
  const back = m.fromLatLon(ll[0], ll[1]);
  near('lat/lon round trip x', back[0], 250, 1e-6);
  near('lat/lon round trip y', back[1], 300, 1e-6);
  const sq = G.mosArea(m, [{ x: 0, y: 500 }, { x: 10, y: 500 }, { x: 10, y: 510 }, { x: 0, y: 510 }], 1);
  near('area of a 10 px square', sq.area, 100 * Math.pow(6371000 / 6378137, 2), 1e-6);
});

run('mosaic to ping', () => {
  const wf = G.Waterfall(pingSet());
  const spot = G.offset(wf.position(50), 90, 20);
  const hit = G.mosaicToPing([wf], spot[0], spot[1]);
  same('nearest ping', hit && hit.ping, 50);
  near('sample at the slant of the spot', hit.sample, Math.hypot(20, 10) / 0.1, 0.05);
  const west = G.offset(wf.position(50), 270, 20);
  same('wrong side', G.mosaicToPing([wf], west[0], west[1]), null);
  const ahead = G.offset(wf.position(99), 0, 5);
  same('beyond the track', G.mosaicToPing([wf], ahead[0], ahead[1]), null);
});

run('water-column drawing', () => {
  for (const [r, h, frac, want] of [[30, 10, 0.5, 25], [30, 10, 0, 30], [30, 10, 1, Math.sqrt(800)], [5, 10, 1, -1]]) {
    near(`dispD(${r}, ${h}, ${frac})`, G.dispD(r, h, frac), want, 1e-12);
    if (want >= 0) near(`dispR back (${frac})`, G.dispR(want, h, frac), r, 1e-12);
  }
  const wf = G.Waterfall(pingSet());
  near('drawn at removal', wf.toDisplayX(xAt(30), yAt(10), 1), 0.5 + Math.sqrt(800) / 0.2, 1e-9);
  same('inside the water column is not drawn', wf.toDisplayX(xAt(5), yAt(10), 1), null);
  near('back to the picked column', wf.fromDisplayX(wf.toDisplayX(xAt(30), yAt(10), 0.5), yAt(10), 0.5), xAt(30), 1e-9);
  near('edge at half removal', wf.edgeX(yAt(10), 0.5), 0.5 + 5 / 0.2, 1e-9);
  const none = G.Waterfall(pingSet({ alt: Array(100).fill(0) }));
  check('all heights missing: every ping filled', none.heights().filled.every(Boolean));
  near('and drawn at height 0', none.drawHeight(50), 0);
});

run('line simplification', () => {
  same('fewer than three kept', G.rdp([{ x: 0, y: 0 }, { x: 1, y: 1 }], 1).length, 2);
  same('collinear points drop', G.rdp([0, 1, 2, 3].map((x) => ({ x, y: 0 })), 0.1), [{ x: 0, y: 0 }, { x: 3, y: 0 }]);
  const bent = G.rdp([{ x: 0, y: 0 }, { x: 1, y: 1.45 }, { x: 2, y: 3 }, { x: 4, y: 0 }], 0.5);
  same('corner kept', bent, [{ x: 0, y: 0 }, { x: 2, y: 3 }, { x: 4, y: 0 }]);
  const loop = [[0, 0], [5, 0], [10, 0], [10, 5], [10, 10], [5, 10], [0, 10], [0, 5]].map(([x, y]) => ({ x, y }));
  same('square loop to its corners', G.rdpClosed(loop, 0.5), [[0, 0], [10, 0], [10, 10], [0, 10]].map(([x, y]) => ({ x, y })));
});

run('nadir gap', () => {
  const base = pingSet({ ns: 600, vl: 600, width: 600 });
  const wf = G.Waterfall(base);
  const rows = (i) => Array.from({ length: 600 }, (_, k) => (k < 150 ? 0.1 : 1));
  const gap = G.estimateGap(wf, rows);
  check('gap seen', gap && gap.seen, JSON.stringify(gap));
  near('half gap at the height', gap.half(10), Math.sqrt(15 * 15 - 100), 1e-9);
  const flat = G.estimateGap(wf, () => Array(600).fill(0.5));
  same('no gap on a flat profile', [flat.seen, flat.half(10)], [false, 0]);
  same('no estimate without heights', G.estimateGap(G.Waterfall(pingSet({ alt: Array(100).fill(0.2) })), rows), null);
});

run('region of a box', () => {
  const wf = G.Waterfall(pingSet());
  const reg = G.wfRegion(wf, [{ x: xAt(30), y: yAt(10.2) }, { x: xAt(20), y: yAt(20.6) }]);
  same('pings and samples', [reg.ch, reg.side, reg.ping, reg.sample], [1, 'starboard', [10, 21], [200, 300]]);
  check('latitude range placed', reg.lat && reg.lat[0] < reg.lat[1], JSON.stringify(reg));
  same('withheld positions give none', G.wfRegion(G.Waterfall(pingSet(), 0, 0, true),
    [{ x: 10, y: 10 }, { x: 20, y: 20 }]).lat, null);
});

report();
