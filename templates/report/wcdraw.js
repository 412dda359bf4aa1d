// Water-column drawing of the Measure tab: a waterfall (or the stitched port | starboard view)
// redrawn sample by sample with part or all of the water column taken out, the side balance,
// the first-return edge and the uncovered strip under the boat. Drawing only: measuring always
// goes back to ping and slant sample through the geometry.
(function (root) {
  'use strict';

  var G = root.KTGeom || (typeof require === 'function' ? require('./geom.js') : null);

  // A part: one waterfall as drawn, {wf, red (Uint8 of aw x ah), aw, ah, gammaEnc}.
  function linearLevel(e, gammaEnc) {
    return Math.pow(e / 255, 1 / (gammaEnc || 0.5));
  }
  function nativeRow(part, p) {
    var wf = part.wf;
    return Math.min(part.ah - 1, Math.max(0, Math.floor(wf.row(p) * part.ah / wf.H)));
  }
  function sourceColumn(part, sample, p) {
    var wf = part.wf;
    var ns = wf.ns(p);
    return Math.floor((0.5 + sample * (wf.W - 1) / (ns - 1)) * part.aw / wf.W);
  }

  // Brightness across track by ground distance, from every 7th ping.
  function balanceProfile(part) {
    var wf = part.wf;
    var bins = Math.max(8, Math.ceil(wf.W));
    var sums = new Float64Array(bins);
    var counts = new Uint32Array(bins);
    var cm = 0;
    for (var i = 0; i < wf.n; i += 7) {
      var h = wf.drawHeight(i);
      var sp = wf.sp(i);
      var ns = wf.ns(i);
      cm = wf.colM(i);
      var y = nativeRow(part, i);
      for (var c = 0; c < part.aw; c++) {
        var x = (c + 0.5) * wf.W / part.aw;
        var sample = (x - 0.5) * (ns - 1) / Math.max(1, wf.W - 1);
        var r = (wf.reversed ? ns - 1 - sample : sample) * sp;
        var e = part.red[y * part.aw + c];
        if (!(r > 1.05 * h) || e === 0) continue;
        var bin = Math.floor(Math.sqrt(r * r - h * h) / cm);
        if (bin < 0 || bin >= bins) continue;
        sums[bin] += linearLevel(e, part.gammaEnc);
        counts[bin] += 1;
      }
    }
    var profile = new Float64Array(bins);
    var usable = [];
    for (var b = 0; b < bins; b++) {
      if (counts[b] >= 20) {
        profile[b] = sums[b] / counts[b];
        usable.push(b);
      }
    }
    if (usable.length < 20) return { profile: profile, level: 1, cm: cm };
    var reach = Math.max(3, Math.round(0.08 * usable.length));
    var smooth = new Float64Array(bins);
    for (var k = 0; k < bins; k++) {
      var t = 0;
      var n = 0;
      for (var j = 0; j < usable.length; j++) {
        if (Math.abs(usable[j] - k) <= reach) { t += profile[usable[j]]; n++; }
      }
      smooth[k] = n ? t / n : 0;
    }
    var mid = usable.slice(Math.floor(0.2 * usable.length), Math.ceil(0.8 * usable.length))
      .map(function (u) { return smooth[u]; }).sort(function (a, b) { return a - b; });
    var level = mid.length ? mid[Math.floor(mid.length / 2)] : 0;
    return { profile: smooth, level: level || 1, cm: cm };
  }
  // Per-bin gains of each part towards the mean level of all parts.
  function balanceGains(balances) {
    var ref = balances.reduce(function (a, b) { return a + b.level; }, 0) / Math.max(1, balances.length);
    return balances.map(function (b) {
      var gains = new Float64Array(b.profile.length);
      for (var i = 0; i < gains.length; i++) {
        gains[i] = b.profile[i] > 0 ? Math.min(2, Math.max(0.5, ref / b.profile[i])) : 1;
      }
      return gains;
    });
  }
  function balanced(e, r, h, cm, gains) {
    if (!(e > 0) || !(r > 1.05 * h) || !gains) return e;
    var bin = Math.floor(Math.sqrt(r * r - h * h) / cm);
    var gain = bin >= 0 && bin < gains.length ? gains[bin] : 1;
    var l = e / 255;
    return Math.min(255, Math.round(255 * Math.sqrt(Math.min(1, l * l * gain))));
  }

  // Slant range behind a drawn distance D at drawing height h.
  function slantOf(D, h, frac) {
    return frac >= 1 ? Math.sqrt(D * D + h * h) : D + frac * h;
  }

  // Fills `out` (RGBA of w x h device pixels) for the picture window mapped by `toPicture`
  // (device x, y -> picture x, y). `layout(x)` tells which part a picture column belongs to and
  // its drawn distance D from the track; it answers null outside every part.
  function redraw(out, w, hgt, toPicture, layout, parts, frac, luts, gains, histogram) {
    var data = out.data;
    for (var py = 0; py < hgt; py++) {
      var rowCache = [];
      for (var px = 0; px < w; px++) {
        var q = toPicture(px, py);
        var at = layout(q.x);
        var o = (py * w + px) * 4;
        data[o + 3] = 0;
        if (!at) continue;
        var part = parts[at.part];
        var wf = part.wf;
        var c = rowCache[at.part];
        if (!c) {
          var py2 = q.y * wf.H / at.height;
          var p = wf.ping(py2);
          c = rowCache[at.part] = { p: p, h: wf.drawHeight(p), sp: wf.sp(p), ns: wf.ns(p), cm: wf.colM(p), y: nativeRow(part, p) };
        }
        var D = at.units * c.cm;
        if (D < 0) continue;
        var r = slantOf(D, c.h, frac);
        var s = r / c.sp;
        var sample = wf.reversed ? c.ns - 1 - s : s;
        if (sample < 0 || sample > c.ns - 1) continue;
        var col = sourceColumn(part, sample, c.p);
        if (col < 0 || col >= part.aw) continue;
        var e = part.red[c.y * part.aw + col];
        if (gains) e = balanced(e, r, c.h, c.cm, gains[at.part]);
        var lut = luts[at.part];
        data[o] = lut[e * 4];
        data[o + 1] = lut[e * 4 + 1];
        data[o + 2] = lut[e * 4 + 2];
        data[o + 3] = 255;
        if (histogram) histogram[e] += 1;
      }
    }
    return out;
  }

  // Layout of a single waterfall: picture column -> drawn distance in columns.
  function singleLayout(wf) {
    return function (x) {
      if (x < 0 || x > wf.W) return null;
      return { part: 0, units: wf.reversed ? wf.W - 0.5 - x : x - 0.5, height: wf.H };
    };
  }
  // Port on the left of the centre column wh, starboard on the right.
  function stitchedLayout(wh, portH, starH, height) {
    return function (x) {
      if (x < 0 || x > 2 * wh) return null;
      return x < wh ? { part: 0, units: wh - x, height: height, partH: portH }
        : { part: 1, units: x - wh, height: height, partH: starH };
    };
  }

  // Linear levels per sample of ping i (for the gap estimate).
  function levelRow(part, i) {
    var wf = part.wf;
    var ns = wf.ns(i);
    var y = nativeRow(part, i);
    var row = new Float64Array(Math.max(0, ns));
    for (var s = 0; s < ns; s++) {
      var col = sourceColumn(part, s, i);
      row[s] = col >= 0 && col < part.aw ? linearLevel(part.red[y * part.aw + col], part.gammaEnc) : 0;
    }
    return row;
  }
  function gapEstimate(part) {
    if (part.gap === undefined) {
      part.gap = G.estimateGap(part.wf, function (i) { return levelRow(part, i); }, 7);
    }
    return part.gap;
  }

  // Share of pings whose drawing height is filled from neighbours.
  function filledShare(wf) {
    var filled = wf.heights().filled;
    if (!filled.length) return 0;
    return filled.filter(function (f) { return f; }).length / filled.length;
  }

  var KTWaterColumn = {
    balanceProfile: balanceProfile, balanceGains: balanceGains, balanced: balanced, slantOf: slantOf,
    redraw: redraw, singleLayout: singleLayout, stitchedLayout: stitchedLayout, gapEstimate: gapEstimate,
    filledShare: filledShare, linearLevel: linearLevel,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTWaterColumn;
  root.KTWaterColumn = KTWaterColumn;
})(typeof window !== 'undefined' ? window : globalThis);
