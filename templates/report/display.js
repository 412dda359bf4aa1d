// Display controls of the Measure tab: the stored intensity pictures (square root of the
// normalised level) are coloured through a 256-entry table built from the reader's settings.
// Display only; measurements never read these colours.
(function (root) {
  'use strict';

  var STOPS = {
    amber: [[0, [8, 5, 2]], [0.3, [92, 46, 8]], [0.6, [205, 120, 22]], [0.85, [250, 196, 70]], [1, [255, 243, 190]]],
    grayscale: [[0, [0, 0, 0]], [1, [255, 255, 255]]],
    copper: [[0, [0, 0, 0]], [0.8, [255, 159, 101]], [1, [255, 199, 127]]],
    bluewhite: [[0, [4, 12, 40]], [0.45, [30, 90, 190]], [0.8, [140, 200, 245]], [1, [255, 255, 255]]],
    viridis: [[0, [68, 1, 84]], [0.13, [72, 40, 120]], [0.25, [62, 74, 137]], [0.38, [49, 104, 142]],
      [0.5, [38, 130, 142]], [0.63, [31, 158, 137]], [0.75, [53, 183, 121]], [0.88, [144, 215, 67]],
      [1, [253, 231, 37]]],
    search: [[0, [0, 0, 0]], [0.12, [20, 0, 120]], [0.3, [0, 110, 255]], [0.5, [0, 220, 160]],
      [0.7, [255, 235, 0]], [0.88, [255, 90, 0]], [1, [255, 255, 255]]],
  };

  var LABELS = [['amber', 'Amber (current)'], ['grayscale', 'Greyscale'],
    ['graysc_inv', 'Inverted greyscale'], ['copper', 'Copper'], ['bluewhite', 'Blue to white'],
    ['viridis', 'Viridis-style'], ['search', 'Search (high contrast)']];

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function fromStops(stops) {
    var table = new Uint8Array(768);
    for (var i = 0; i < 256; i++) {
      var t = i / 255;
      var k = 0;
      while (k < stops.length - 2 && t > stops[k + 1][0]) k++;
      var lo = stops[k];
      var hi = stops[Math.min(k + 1, stops.length - 1)];
      var width = hi[0] - lo[0] || 1;
      var w = clamp((t - lo[0]) / width, 0, 1);
      for (var c = 0; c < 3; c++) table[i * 3 + c] = Math.round(lo[1][c] + (hi[1][c] - lo[1][c]) * w);
    }
    return table;
  }

  function fromBase64(text) {
    var table = root.KTShared.base64Bytes(text);
    return table && table.length === 768 ? table : null;
  }

  function reversed(table) {
    var out = new Uint8Array(768);
    for (var i = 0; i < 256; i++) {
      for (var c = 0; c < 3; c++) out[i * 3 + c] = table[(255 - i) * 3 + c];
    }
    return out;
  }

  function makePalettes(recordPalettes) {
    var amber = (recordPalettes && typeof recordPalettes.amber === 'string' && fromBase64(recordPalettes.amber)) ||
      fromStops(STOPS.amber);
    var gray = fromStops(STOPS.grayscale);
    var tables = {
      amber: amber, grayscale: gray, graysc_inv: reversed(gray), copper: fromStops(STOPS.copper),
      bluewhite: fromStops(STOPS.bluewhite), viridis: fromStops(STOPS.viridis), search: fromStops(STOPS.search),
    };
    return LABELS.map(function (l) { return { key: l[0], label: l[1], table: tables[l[0]] }; });
  }

  function num(v, fallback) {
    return typeof v === 'number' && isFinite(v) ? v : fallback;
  }

  function toneOf(tone) {
    var t = tone || {};
    return {
      encode_gamma: num(t.encode_gamma, 0.5), classic_black: num(t.classic_black, 0.05),
      classic_white: num(t.classic_white, 0.6), classic_gamma: num(t.classic_gamma, 0.7),
      p995: num(t.p995, 1), equalized: t.equalized === true,
    };
  }

  function classic(tone, palette) {
    var t = toneOf(tone);
    return { preset: 'classic', black: t.classic_black, white: t.classic_white, gamma: t.classic_gamma,
      brightness: 0, contrast: 1, invert: false, palette: palette, equalize: t.equalized };
  }

  function balanced(tone, palette) {
    var t = toneOf(tone);
    return { preset: 'balanced', black: t.classic_black, white: Math.max(t.p995, t.classic_white + 0.05),
      gamma: Math.min(2, t.classic_gamma + 0.2), brightness: 0, contrast: 1, invert: false,
      palette: palette, equalize: false };
  }

  function gradientOf(gradients, key) {
    var found = null;
    var amber = null;
    gradients.forEach(function (g) {
      if (g.key === key) found = g;
      if (g.key === 'amber') amber = g;
    });
    return found || amber || gradients[0];
  }

  function levelOf(e, gammaEnc) {
    return Math.pow(e / 255, 1 / gammaEnc);
  }

  function buildLUT(settings, tone, gradients, histogram) {
    var t = toneOf(tone);
    var table = gradientOf(gradients, settings.palette).table;
    var lut = new Uint8ClampedArray(1024);
    var cumulative = null;
    if (settings.equalize && histogram) {
      var total = 0;
      for (var k = 1; k < 256; k++) total += histogram[k] || 0;
      cumulative = new Float64Array(256);
      var run = 0;
      for (var j = 1; j < 256; j++) {
        run += histogram[j] || 0;
        cumulative[j] = total > 0 ? run / total : 0;
      }
    }
    var span = Math.max(1e-6, settings.white - settings.black);
    for (var e = 0; e < 256; e++) {
      var v = clamp((levelOf(e, t.encode_gamma) - settings.black) / span, 0, 1);
      v = Math.pow(v, settings.gamma);
      if (cumulative) v = cumulative[e];
      v = clamp((v - 0.5) * settings.contrast + 0.5 + settings.brightness, 0, 1);
      if (settings.invert) v = 1 - v;
      var i = Math.round(v * 255);
      lut[e * 4] = table[i * 3];
      lut[e * 4 + 1] = table[i * 3 + 1];
      lut[e * 4 + 2] = table[i * 3 + 2];
      lut[e * 4 + 3] = 255;
    }
    return lut;
  }

  function recolor(pixels, lut) {
    for (var i = 0; i < pixels.length; i += 4) {
      var e = pixels[i] * 4;
      pixels[i] = lut[e];
      pixels[i + 1] = lut[e + 1];
      pixels[i + 2] = lut[e + 2];
    }
    return pixels;
  }

  function autoPoints(histogram, tone, low, high) {
    var t = toneOf(tone);
    low = low === undefined ? 0.01 : low;
    high = high === undefined ? 0.995 : high;
    var n = 0;
    for (var k = 1; k < 256; k++) n += histogram[k] || 0;
    if (n === 0) return null;
    function at(q) {
      var run = 0;
      for (var e = 1; e < 256; e++) {
        run += histogram[e] || 0;
        if (run >= n * q) return Math.pow((e + 0.5) / 255, 1 / t.encode_gamma);
      }
      return 1;
    }
    var black = at(low);
    var white = at(high);
    if (white - black < 0.02) white = Math.min(1, black + 0.02);
    return { black: clamp(black, 0, 0.98), white: clamp(white, 0.02, 1) };
  }

  function topShare(histogram, settings, tone) {
    var t = toneOf(tone);
    var all = 0;
    var top = 0;
    for (var e = 1; e < 256; e++) {
      var c = histogram[e] || 0;
      all += c;
      if (levelOf(e, t.encode_gamma) >= settings.white) top += c;
    }
    return all > 0 ? top / all : 0;
  }

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  var SLIDERS = [['brightness', 'Brightness', -0.5, 0.5, 0.01], ['contrast', 'Contrast', 0.3, 3, 0.01],
    ['gamma', 'Gamma', 0.3, 2.5, 0.01], ['black', 'Black point', 0, 0.95, 0.005],
    ['white', 'White point', 0.05, 1, 0.005]];

  // The panel: look, gradient, histogram with draggable black and white points, sliders and
  // the Invert / Auto / Reset / Copy buttons. Every change goes through options.set.
  function UI(host, options) {
    var tone = toneOf(options.tone);
    var gradients = options.gradients;
    var settings = Object.assign({}, options.settings);
    host.textContent = '';
    host.classList.add('display-panel');
    host.appendChild(el('h3', {}, 'Display'));
    host.appendChild(el('p', { class: 'note' }, 'Display only: measurements read the recording\'s numbers, not these colours.'));

    var look = el('select', { class: 'dp-look', 'aria-label': 'Look' });
    [['balanced', 'Balanced (default)'], ['classic', 'Classic (previous look)'], ['custom', 'Custom']]
      .forEach(function (o) { look.appendChild(el('option', { value: o[0] }, o[1])); });
    var gradient = el('select', { class: 'dp-gradient', 'aria-label': 'Colour gradient' });
    gradients.forEach(function (g) { gradient.appendChild(el('option', { value: g.key }, g.label)); });
    host.appendChild(look);
    host.appendChild(gradient);

    var hist = el('canvas', { class: 'dp-hist', width: '300', height: '64' });
    host.appendChild(hist);

    var sliders = {};
    SLIDERS.forEach(function (s) {
      var row = el('label', { class: 'dp-slider' });
      row.appendChild(el('span', {}, s[1]));
      var input = el('input', { type: 'range', min: String(s[2]), max: String(s[3]), step: String(s[4]), 'data-key': s[0] });
      var value = el('span', { class: 'dp-value' });
      row.appendChild(input);
      row.appendChild(value);
      host.appendChild(row);
      sliders[s[0]] = { input: input, value: value };
      input.addEventListener('input', function () {
        settings[s[0]] = parseFloat(input.value);
        changed();
      });
    });

    var invertRow = el('label', { class: 'dp-invert' });
    var invert = el('input', { type: 'checkbox' });
    invertRow.appendChild(invert);
    invertRow.appendChild(document.createTextNode(' Invert'));
    host.appendChild(invertRow);
    var buttons = el('div', { class: 'dp-buttons' });
    var auto = el('button', { type: 'button', class: 'dp-auto' }, 'Auto');
    var reset = el('button', { type: 'button', class: 'dp-reset' }, 'Reset');
    var copy = el('button', { type: 'button', class: 'dp-copy' }, 'Copy to all images');
    [auto, reset, copy].forEach(function (b) { buttons.appendChild(b); });
    host.appendChild(buttons);

    function store() {
      options.set(Object.assign({}, settings));
    }
    function changed() {
      settings.preset = 'custom';
      store();
      refresh();
    }
    function apply(next) {
      settings = Object.assign({}, next);
      store();
      refresh();
    }

    look.addEventListener('change', function () {
      if (look.value === 'balanced') apply(balanced(tone, settings.palette));
      else if (look.value === 'classic') apply(classic(tone, settings.palette));
      else changed();
    });
    gradient.addEventListener('change', function () {
      settings.palette = gradient.value;
      changed();
    });
    invert.addEventListener('change', function () {
      settings.invert = invert.checked;
      changed();
    });
    auto.addEventListener('click', function () {
      var points = autoPoints(options.histogram ? options.histogram() : [], tone);
      if (!points) return;
      settings.black = points.black;
      settings.white = points.white;
      settings.gamma = 1;
      changed();
    });
    reset.addEventListener('click', function () {
      apply(balanced(tone, options.defaultPalette));
    });
    copy.addEventListener('click', function () {
      if (options.applyAll) options.applyAll(Object.assign({}, settings));
      copy.textContent = 'Copied';
      setTimeout(function () { copy.textContent = 'Copy to all images'; }, 1200);
    });

    function pointX(level) {
      return Math.pow(level, tone.encode_gamma) * hist.width;
    }
    var dragging = null;
    function dragTo(ev) {
      var box = hist.getBoundingClientRect();
      var x = clamp((ev.clientX - box.left) * hist.width / (box.width || hist.width), 0, hist.width);
      var level = Math.pow(x / hist.width, 1 / tone.encode_gamma);
      if (!dragging) {
        dragging = Math.abs(x - pointX(settings.white)) < Math.abs(x - pointX(settings.black)) ? 'white' : 'black';
      }
      if (dragging === 'black') settings.black = clamp(level, 0, settings.white - 0.02);
      else settings.white = clamp(level, settings.black + 0.02, 1);
      changed();
    }
    hist.addEventListener('pointerdown', function (ev) {
      dragging = null;
      if (hist.setPointerCapture && ev.pointerId !== undefined) {
        try { hist.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic pointer */ }
      }
      dragTo(ev);
      hist.dataset.drag = dragging;
    });
    hist.addEventListener('pointermove', function (ev) {
      if (hist.dataset.drag) dragTo(ev);
    });
    hist.addEventListener('pointerup', function () {
      delete hist.dataset.drag;
      dragging = null;
    });

    function drawHistogram() {
      var ctx = hist.getContext && hist.getContext('2d');
      if (!ctx) return;
      var counts = options.histogram ? options.histogram() : [];
      ctx.clearRect(0, 0, hist.width, hist.height);
      var largest = 0;
      for (var e = 1; e < 256; e++) largest = Math.max(largest, counts[e] || 0);
      ctx.fillStyle = '#8a9bb5';
      if (largest > 0) {
        for (var v = 1; v < 256; v++) {
          var bar = Math.sqrt((counts[v] || 0) / largest) * 60;
          ctx.fillRect(v / 256 * hist.width, hist.height - bar, hist.width / 256 + 0.3, bar);
        }
      }
      [[settings.black, '#5cc8ff', hist.height - 5], [settings.white, '#ffd24a', 5]].forEach(function (m) {
        var x = pointX(m[0]);
        ctx.fillStyle = m[1];
        ctx.fillRect(x - 0.5, 0, 1, hist.height);
        ctx.beginPath();
        ctx.arc(x, m[2], 4, 0, 2 * Math.PI);
        ctx.fill();
      });
    }

    function refresh() {
      look.value = settings.preset || 'custom';
      gradient.value = gradientOf(gradients, settings.palette).key;
      SLIDERS.forEach(function (s) {
        sliders[s[0]].input.value = String(settings[s[0]]);
        sliders[s[0]].value.textContent = Number(settings[s[0]]).toFixed(2);
      });
      invert.checked = !!settings.invert;
      drawHistogram();
    }
    refresh();
    return {
      refresh: function (next) {
        if (next) settings = Object.assign({}, next);
        refresh();
      },
      redraw: drawHistogram,
    };
  }

  var KTDisplay = {
    makePalettes: makePalettes, toneOf: toneOf, classic: classic, balanced: balanced,
    buildLUT: buildLUT, recolor: recolor, autoPoints: autoPoints, topShare: topShare, UI: UI,
    fromStops: fromStops,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTDisplay;
  root.KTDisplay = KTDisplay;
})(typeof window !== 'undefined' ? window : globalThis);
