// Checks the report's display controls (display.js) as a module in node: gradients, colour
// tables and the automatic points. Prints one JSON line {"failures": [...]}.
// Usage: node report_display_check.mjs <templates/report folder>
import { same, near, pageScript, report } from './report_check_support.mjs';

const D = pageScript('display.js');
const rgb = (table, i) => [table[i * 3], table[i * 3 + 1], table[i * 3 + 2]];
const lutRgb = (lut, e) => [lut[e * 4], lut[e * 4 + 1], lut[e * 4 + 2], lut[e * 4 + 3]];
const hist = (entries) => { const h = Array(256).fill(0); for (const [e, c] of entries) h[e] = c; return h; };
const settings = (over) => Object.assign({ preset: 'custom', black: 0, white: 1, gamma: 1, brightness: 0,
  contrast: 1, invert: false, palette: 'grayscale', equalize: false }, over);

const grads = D.makePalettes(undefined);
same('seven gradients in order', grads.map((g) => g.key),
  ['amber', 'grayscale', 'graysc_inv', 'copper', 'bluewhite', 'viridis', 'search']);
const amber = grads[0].table;
same('amber computed from its stops without palettes', [rgb(amber, 0), rgb(amber, 255)], [[8, 5, 2], [255, 243, 190]]);
same('amber between stops', rgb(amber, 153), [205, 120, 22]); // t = 0.6 exactly
const record = Buffer.from(Array.from({ length: 768 }, (_, i) => (i * 7) % 256)).toString('base64');
same('the record amber is used', rgb(D.makePalettes({ amber: record })[0].table, 1), [21, 28, 35]);
same('a damaged record amber falls back', rgb(D.makePalettes({ amber: 'x' })[0].table, 0), [8, 5, 2]);

const t = D.toneOf({ encode_gamma: 0.5, classic_black: 0.1, classic_white: 0.5, classic_gamma: 0.9, p995: 0.8, equalized: true });
same('classic follows equalized', D.classic(t, 'amber').equalize, true);
same('balanced never equalizes', D.balanced(t, 'amber').equalize, false);
same('balanced look', [D.balanced(t, 'a').white, +D.balanced(t, 'a').gamma.toFixed(9)], [0.8, 1.1]);
same('defaults', D.toneOf(null), { encode_gamma: 0.5, classic_black: 0.05, classic_white: 0.6, classic_gamma: 0.7, p995: 1, equalized: false });

const gray = D.buildLUT(settings({ black: 0.3, white: 0.3 }), null, grads, null);
const flipAt = Array.from({ length: 256 }, (_, e) => gray[e * 4]).findIndex((v) => v === 255);
same('equal points: every level above 0.3 at the top colour', [flipAt, gray[139 * 4]], [140, 0]);
const inv = D.buildLUT(settings({ invert: true }), null, grads, null);
const plainInv = D.buildLUT(settings({ palette: 'graysc_inv' }), null, grads, null);
same('inverting greyscale equals the inverted gradient', Array.from(inv), Array.from(plainInv));
const eq = D.buildLUT(settings({ equalize: true }), null, grads, hist([[100, 5], [200, 5]]));
same('equalized', [lutRgb(eq, 0)[0], lutRgb(eq, 100)[0], lutRgb(eq, 150)[0], lutRgb(eq, 250)[0]], [0, 128, 128, 255]);
const bright = D.buildLUT(settings({ brightness: 0.5 }), null, grads, null);
same('brightness lifts, alpha 255', [lutRgb(bright, 0), lutRgb(bright, 255)[0]], [[128, 128, 128, 255], 255]);
same('unknown gradient falls back to amber', lutRgb(D.buildLUT(settings({ palette: 'nope' }), null, grads, null), 0), [8, 5, 2, 255]);
same('recolor keeps alpha', Array.from(D.recolor(new Uint8ClampedArray([255, 0, 0, 7]), bright)), [255, 255, 255, 7]);

same('auto on an empty picture', D.autoPoints(hist([[0, 50]]), null), null);
const one = D.autoPoints(hist([[100, 10]]), null);
near('auto black', one.black, Math.pow(100.5 / 255, 2));
near('auto white kept 0.02 above black', one.white, one.black + 0.02);
const spread = D.autoPoints(hist([[10, 1], [100, 98], [250, 1]]), null);
near('auto black at 1 %', spread.black, Math.pow(10.5 / 255, 2));
near('auto white at 99.5 %', spread.white, Math.pow(250.5 / 255, 2) > 1 ? 1 : Math.pow(250.5 / 255, 2));
near('top share', D.topShare(hist([[0, 9], [100, 1], [250, 1]]), { white: 0.5 }, null), 0.5);

report();
