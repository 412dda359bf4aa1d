// The Measure tab's panels for the shown view: display controls and the water-column setting.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var BASE = T.BASE, D = T.D, E = T.E, HIDE = T.HIDE, MS = T.MS, R = T.R, W_ = T.W_, displayOf = T.displayOf, finite = T.finite, frac = T.frac, gradients = T.gradients, lenText = T.lenText, pickSigma = T.pickSigma, runRemoved = T.runRemoved, store = T.store, stored = T.stored, ui = T.ui, wcOf = T.wcOf, wcSteps = T.wcSteps;

  // ---- panels for the view ----
  function buildDisplayPanel() {
    var v = MS.view;
    var host = root.KTReport.clear(ui.display);
    if (!v.intensity && v.kind !== 'stitch' || MS.noIntensity) {
      host.appendChild(E('p', { class: 'note', text: 'Colour and tone controls need the intensity picture, which older reports do not have (regenerate the report), or it could not be read here.' }));
      ui.panel = null;
      return;
    }
    ui.panel = D.UI(host, {
      gradients: gradients, tone: v.tone, defaultPalette: v.cmap, settings: displayOf(v),
      set: function (settings) {
        var all = stored(BASE + '.display', {}) || {};
        all[v.id] = settings;
        store(BASE + '.display', all);
        T.draw();
      },
      applyAll: function (settings) {
        var all = stored(BASE + '.display', {}) || {};
        MS.views.forEach(function (x) { if (x.intensity) all[x.id] = Object.assign({}, settings); });
        store(BASE + '.display', all);
      },
      histogram: function () { return MS.histogram || []; },
    });
  }
  var WC_TIP = 'Water column / nadir gap. Keep (0 %): raw slant range, the whole water column drawn. 25, 50, 75 %: that fraction of the water column removed at every ping, measured from the transducer outwards, so a proportional strip of water column stays next to the first return on each side. Remove (100 %): full slant-to-ground correction, the two sides meet at the centre. Drawing only: measurements always use the true geometry.';
  function storeWc(v, setting) {
    var all = stored(BASE + '.wc', {}) || {};
    all[v.id] = setting;
    store(BASE + '.wc', all);
  }
  function wcChanged(v) {
    MS.pts = [];
    if (v.kind === 'mos') T.loadSource(v);
    buildWcPanel();
    T.refreshReadout();
    T.draw();
  }
  function buildWcPanel() {
    var v = MS.view;
    var host = root.KTReport.clear(ui.wc);
    var setting = wcOf(v);
    var usable = v.kind === 'mos' ? true : !!(v.intensity || v.kind === 'stitch') && !MS.noIntensity;
    var steps = wcSteps(v, R, usable);
    var any = steps.some(function (s) { return s[1]; });
    host.appendChild(E('h3', { title: WC_TIP, text: 'Water column / nadir gap' }));
    var row = E('div', { class: 'ms-steps' });
    var labels = ['Keep', '25 %', '50 %', '75 %', 'Remove'];
    steps.forEach(function (s, i) {
      var b = E('button', { type: 'button', class: 'chip' + (setting.frac === s[0] ? ' on' : ''), text: labels[i], 'data-frac': String(s[0]) });
      b.disabled = !s[1];
      b.addEventListener('click', function () { setting.frac = s[0]; storeWc(v, setting); wcChanged(v); });
      row.appendChild(b);
    });
    host.appendChild(row);
    host.appendChild(E('p', { class: 'note', text: any ? 'Drawing only; measurements use the true geometry.' : 'Not available for this picture.' }));
    if (v.kind !== 'mos') {
      [['bal', 'Balance the two sides, flatten across track', 'Display only: scale each side so its median level matches the other side and the brightness does not ramp across track (median of the echo beyond the first return, by ground distance, smoothed, limited to 0.5-2 times)'],
        ['edge', 'Show the first-return edge (where bottom coverage begins)', ''],
        ['gap', 'Show uncovered strip (at Remove)', 'The ground under the boat that neither side beam imaged, shaded at Remove (100 %), sized from the fish height and the inner beam angle (estimated from the echo where the data does not give it)']].forEach(function (o) {
        var c = E('input', { type: 'checkbox' });
        c.checked = !!setting[o[0]];
        c.disabled = !any;
        c.addEventListener('change', function () { setting[o[0]] = c.checked; storeWc(v, setting); wcChanged(v); });
        host.appendChild(E('label', { class: 'ms-row', title: o[2] }, [c, ' ' + o[1]]));
      });
    } else {
      host.appendChild(E('p', { class: 'note', text: 'Map variants made when the report was generated (preview size). Measuring stays on Remove; the other steps are for looking.' }));
    }
    var copy = E('button', { type: 'button', class: 'chip', text: 'Copy to all images' });
    copy.disabled = !any;
    copy.addEventListener('click', function () {
      MS.views.forEach(function (x) {
        if (x === v) return;
        var ok = x.kind === 'stitch' || (x.kind === 'wf' && !x.wf.down) ||
          (x.kind === 'mos' && R.geo && R.geo.wc_variants && (setting.frac < 1 || runRemoved(R)));
        if (ok) storeWc(x, Object.assign({}, wcOf(x), { frac: x.kind === 'mos' || setting.frac >= 0 ? setting.frac : 0, edge: setting.edge, gap: setting.gap, bal: setting.bal }));
      });
      copy.textContent = 'Copied';
      setTimeout(function () { copy.textContent = 'Copy to all images'; }, 1200);
    });
    host.appendChild(copy);
    var shown = T.partsOf(v);
    if (shown.length) {
      var src = shown[0].wf.set.alt_src;
      var names = { first_return: 'first bottom return, no altimeter (an estimate)', altimeter: 'altimeter', depth_sounder: 'echo sounder', none: 'none' };
      var share = Math.max.apply(null, shown.map(function (p) { return W_.filledShare(p.wf); }));
      var text = 'Height source: ' + (names[src] || 'none');
      if (share > 0.005) text += '. Where the height is lost the neighbouring pings are used; that stretch of the first-return edge is drawn dashed orange (' + Math.round(share * 100) + ' % of pings).';
      host.appendChild(E('p', { class: 'note', text: text }));
    }
  }
  function gapNote(v, y) {
    var wc = wcOf(v);
    var f = v.kind === 'stitch' ? wc.frac : frac(v);
    if (f < 1 || !wc.gap || !MS.source || !MS.source.parts) return '';
    var total = 0, seen = false, none = false, theta = 0, h = 0;
    T.partsOf(v).forEach(function (part) {
      var src = MS.source.parts.filter(function (q) { return q.wf === part.wf; })[0];
      var gap = src ? W_.gapEstimate(src) : null;
      if (!gap) { none = true; return; }
      var p = part.wf.ping(y * part.wf.H / v.H);
      h = part.wf.drawHeight(p);
      if (gap.seen) { seen = true; theta = gap.theta; total += gap.half(h) * (v.kind === 'stitch' ? 1 : 2); }
    });
    if (none) return ' · nadir gap: not estimable';
    if (!seen) return ' · no uncovered strip seen (the echo is strong right after the first return)';
    return ' · uncovered strip here about ' + total.toFixed(1) + ' m wide (estimated, inner beam about ' + Math.round(theta * 180 / Math.PI) + '° from vertical, height ' + h.toFixed(1) + ' m)';
  }
  function hoverText(sx, sy) {
    var v = MS.view;
    var q = T.toPicture(sx, sy);
    if (v.kind === 'mos') {
      if (HIDE) return '';
      var ll = v.mos.toLatLon(q.x, q.y);
      return ll[0].toFixed(6) + ', ' + ll[1].toFixed(6);
    }
    if (v.kind === 'stitch') return 'stitched view (display only)' + gapNote(v, q.y);
    var pt = v.wf.point(q.x, q.y, pickSigma(), T.handNow());
    var t = 'ping ' + Math.round(pt.p) + ' · slant ' + lenText(pt.r);
    if (pt.g !== null) t += ' · ground ' + lenText(pt.g);
    if (finite(pt.t)) t += ' · ' + Math.round(pt.t) + ' s';
    return t + gapNote(v, q.y);
  }

  // For the other parts of the tab.
  T.buildDisplayPanel = buildDisplayPanel;
  T.buildWcPanel = buildWcPanel;
  T.hoverText = hoverText;
})(typeof window !== 'undefined' ? window : globalThis);
