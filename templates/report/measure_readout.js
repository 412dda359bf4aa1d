// The Measure tab's read-out of the current points and the hand-entered fish height.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var E = T.E, KIND_LABEL = T.KIND_LABEL, MS = T.MS, capitalised = T.capitalised, compute = T.compute, fmtVal = T.fmtVal, fromUnit = T.fromUnit, imperial = T.imperial, inUnit = T.inUnit, lenText = T.lenText, mosaicMeasurable = T.mosaicMeasurable, pickSigma = T.pickSigma, readoutHead = T.readoutHead, savedList = T.savedList, ui = T.ui, unitName = T.unitName, wcOf = T.wcOf;

  // ---- read-out ----
  function blockedReason(v) {
    if (v.kind === 'stitch') return 'The stitched picture is for looking. Measure on a single waterfall (pick it in the list above).';
    if (v.kind === 'mos' && !mosaicMeasurable(wcOf(v).frac)) {
      return 'This map variant draws part of the water column, so positions near the track are displaced. Measure on Remove (100 %) or on a waterfall.';
    }
    return null;
  }
  function handNow() {
    return MS.view.kind === 'wf' && MS.hand.on ? { on: true, h: MS.hand.h, sh: MS.hand.sh } : null;
  }
  function nextName(kind) {
    var n = savedList().filter(function (m) { return m.kind === kind; }).length + 1;
    return KIND_LABEL[kind] + ' ' + n;
  }
  function resultList(res) {
    var box = E('div', { class: 'ms-result' });
    res.rows.forEach(function (r) { box.appendChild(E('div', null, [E('span', { class: 'note', text: r[0] + ': ' }), r[1]])); });
    if (res.source) box.appendChild(E('div', { class: 'note', text: capitalised(res.source) }));
    res.warnings.forEach(function (w) { box.appendChild(E('div', { class: 'ms-warn', text: w })); });
    if (res.assumptions.length) {
      var fold = E('details', null, [E('summary', { text: 'What this rests on' })]);
      res.assumptions.forEach(function (a) { fold.appendChild(E('div', { class: 'note', text: a })); });
      box.appendChild(fold);
    }
    return box;
  }
  function refreshReadout() {
    var v = MS.view;
    var box = root.KTReport.clear(ui.readout);
    var blocked = blockedReason(v);
    MS.result = null;
    if (blocked && MS.tool !== 'pan') {
      box.appendChild(E('p', { class: 'ms-warn', text: blocked }));
    } else {
      box.appendChild(E('p', { class: 'note', text: readoutHead(MS.tool, MS.pts.length) }));
      if (MS.tool !== 'pan' && MS.pts.length) {
        MS.result = compute(MS.tool, v, MS.pts, handNow(), pickSigma());
        if (MS.result.rows.length || MS.result.warnings.length) box.appendChild(resultList(MS.result));
      }
    }
    var ok = !!(MS.result && MS.result.ok);
    ui.save.disabled = !ok;
    ui.name.placeholder = MS.tool !== 'pan' ? nextName(MS.tool) : '';
    refreshHand();
  }

  // ---- hand-entered fish height ----
  var SOURCE_NAME = { altimeter: 'altimeter', first_return: 'first bottom return, no altimeter', depth_sounder: 'echo sounder', none: 'none' };
  function refreshHand() {
    var v = MS.view;
    var show = v.kind === 'wf' && v.side !== 'down';
    ui.hand.hidden = !show;
    if (!show) return;
    var p = MS.pts.length ? v.wf.ping(MS.pts[0].y) : v.wf.ping((T.stageSize().h / 2 - MS.oy) / MS.zoom);
    var alt = v.wf.altitude(p, null);
    var text = alt.ok ? lenText(alt.h) + ' ± ' + fmtVal(inUnit(alt.sh)) : alt.h > 0 ? lenText(alt.h) + ', not trusted here' : 'no value';
    ui.fileHeight.textContent = 'From the file here: ' + text + ' · source: ' + (SOURCE_NAME[v.wf.set.alt_src] || 'none');
    MS.fileHeight = alt;
  }
  function buildHand() {
    var box = E('div', { class: 'ms-hand' });
    ui.fileHeight = E('div', { class: 'note' });
    var on = E('input', { type: 'checkbox', id: 'ms-hand-on' });
    var h = E('input', { type: 'number', min: '0.1', max: '200', step: '0.1', value: '2', id: 'ms-hand-h' });
    var slider = E('input', { type: 'range', min: '0.2', max: '30', step: '0.1', value: '2' });
    var sh = E('input', { type: 'number', min: '0.05', max: '50', step: '0.05', value: '0.2', id: 'ms-hand-sh' });
    var hUnit = E('span', { text: ' ' + unitName() }), shUnit = E('span', { text: ' ' + unitName() });
    // The heights are kept in metres and shown in the report's units.
    function shown(m) { return String(Math.round(inUnit(m) * 100) / 100); }
    function showValues() {
      hUnit.textContent = shUnit.textContent = ' ' + unitName();
      slider.min = shown(0.2);
      slider.max = shown(30);
      slider.step = imperial() ? '0.5' : '0.1';
      h.step = imperial() ? '0.5' : '0.1';
      h.value = shown(MS.hand.h);
      slider.value = shown(MS.hand.h);
      sh.value = shown(MS.hand.sh);
    }
    function apply() {
      showValues();
      refreshReadout();
      T.draw();
    }
    showValues();
    ui.applyHand = apply;
    on.addEventListener('change', function () {
      MS.hand.on = on.checked;
      var f = MS.fileHeight;
      if (on.checked && f && f.h > 0) {
        MS.hand.h = Math.round(f.h * 10) / 10;
        MS.hand.sh = Math.max(0.1, Math.round(MS.hand.h) / 10);
      }
      apply();
    });
    [h, slider].forEach(function (input) {
      input.addEventListener('input', function () {
        var x = parseFloat(input.value);
        if (x > 0) MS.hand.h = fromUnit(x);
        apply();
      });
    });
    sh.addEventListener('input', function () {
      var x = parseFloat(sh.value);
      if (x > 0) MS.hand.sh = fromUnit(x);
      refreshReadout();
    });
    box.appendChild(ui.fileHeight);
    box.appendChild(E('label', null, [on, ' I know the fish height (cable out, speed): use mine']));
    box.appendChild(E('label', { class: 'ms-row' }, ['Fish height above the bottom ', h, hUnit]));
    box.appendChild(slider);
    box.appendChild(E('label', { class: 'ms-row' }, ['± ', sh, shUnit]));
    box.appendChild(E('p', { class: 'note', text: 'Results are marked "fish height entered by hand".' }));
    return box;
  }

  // For the other parts of the tab.
  T.blockedReason = blockedReason;
  T.buildHand = buildHand;
  T.handNow = handNow;
  T.refreshHand = refreshHand;
  T.refreshReadout = refreshReadout;
})(typeof window !== 'undefined' ? window : globalThis);
