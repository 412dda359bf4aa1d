// The Measure tab's views and tools, and its pointer and key input.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var MS = T.MS, addPoint = T.addPoint, boxCorners = T.boxCorners, finite = T.finite, ui = T.ui, viewById = T.viewById;

  // ---- views and tools ----
  function loadSource(v) {
    MS.source = null;
    MS.loadError = null;
    T.viewSource(v).then(function (src) {
      src.view = v;
      if (MS.view === v) { MS.source = src; T.draw(); T.buildDisplayPanel(); T.buildWcPanel(); }
    }, function (e) {
      if (MS.view === v) {
        MS.loadError = { view: v, text: e && /^The picture/.test(e.message) ? e.message : 'The picture ' + (v.image || T.intensityPath(v)) + ' is not next to this page.' };
        T.draw();
      }
    });
  }
  function toolAllowed(key, v) {
    if (v.kind === 'stitch') return key === 'pan';
    if (key === 'shadow') return v.kind === 'wf' && v.side !== 'down';
    return true;
  }
  function setTool(key) {
    if (!toolAllowed(key, MS.view)) key = key === 'shadow' ? 'ruler' : 'pan';
    MS.tool = key;
    MS.pts = [];
    MS.regionTool = null;
    Array.prototype.forEach.call(ui.tools.children, function (b) {
      b.classList.toggle('on', b.getAttribute('data-tool') === key);
      b.hidden = !toolAllowed(b.getAttribute('data-tool'), MS.view);
    });
    T.refreshReadout();
    T.draw();
  }
  function selectView(id, keepZoom) {
    var v = viewById(id) || MS.views[0];
    var changed = MS.view !== v;
    MS.view = v;
    MS.noIntensity = false;
    ui.viewPick.value = v.id;
    MS.pts = [];
    if (changed) { MS.region = null; T.refreshRegion(); }
    if (!keepZoom || changed) T.fit();
    setTool(v.kind === 'stitch' ? 'pan' : MS.tool);
    T.buildDisplayPanel();
    T.buildWcPanel();
    loadSource(v);
  }
  function goToCandidate(d) {
    var wfs = MS.views.filter(function (v) { return v.kind === 'wf'; });
    var view = wfs.filter(function (v) { return v.side === d.side; })[0] || wfs[0];
    if (!view) return;
    selectView(view.id);
    var wf = view.wf, best = 0, bestDt = Infinity;
    var times = wf.set.t || [];
    for (var i = 0; i < times.length; i++) {
      var dt = Math.abs(times[i] - d.time_s);
      if (dt < bestDt) { bestDt = dt; best = i; }
    }
    var alt = wf.altitude(best, null);
    var h = alt.h > 0 ? alt.h : finite(d.depth_m) ? d.depth_m : 0;
    var r = Math.hypot(finite(d.range_m) ? d.range_m : 0, h);
    T.centreOn(wf.xOfSlant(r, best), wf.row(best), 4);
    T.draw();
  }

  // ---- pointer and keys ----
  function attachPointer() {
    var cv = ui.canvas;
    var pointers = {};
    var press = null;
    var pinch = null;
    function local(e) {
      var r = cv.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    }
    cv.addEventListener('pointerdown', function (e) {
      var p = local(e);
      pointers[e.pointerId] = p;
      try { cv.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointer */ }
      var ids = Object.keys(pointers);
      if (ids.length === 2) {
        var a = pointers[ids[0]], b = pointers[ids[1]];
        pinch = { d: Math.hypot(a.x - b.x, a.y - b.y) };
        press = null;
        return;
      }
      press = { x: p.x, y: p.y, ox: MS.ox, oy: MS.oy, moved: false, drag: -1 };
      if (MS.regionTool && !T.blockedReason(MS.view) && MS.view.kind !== 'stitch') {
        MS.drawing = { shape: MS.regionTool, pts: [T.toPicture(p.x, p.y), T.toPicture(p.x, p.y)] };
        if (MS.regionTool === 'lasso') MS.drawing.pts = [T.toPicture(p.x, p.y)];
        press.region = true;
        return;
      }
      MS.pts.forEach(function (q, i) {
        var s = T.toScreen(q);
        if (press.drag < 0 && Math.hypot(s.x - p.x, s.y - p.y) <= 14) press.drag = i;
      });
    });
    cv.addEventListener('pointermove', function (e) {
      var p = local(e);
      if (!pointers[e.pointerId]) {
        ui.hover.textContent = T.hoverText(p.x, p.y);
        return;
      }
      pointers[e.pointerId] = p;
      var ids = Object.keys(pointers);
      if (pinch && ids.length === 2) {
        var a = pointers[ids[0]], b = pointers[ids[1]];
        var d = Math.hypot(a.x - b.x, a.y - b.y);
        if (pinch.d > 0) T.zoomAbout(d / pinch.d, (a.x + b.x) / 2, (a.y + b.y) / 2);
        pinch.d = d;
        return;
      }
      if (!press) return;
      if (Math.hypot(p.x - press.x, p.y - press.y) > 6) press.moved = true;
      if (press.region) {
        var q = T.toPicture(p.x, p.y);
        if (MS.drawing.shape === 'lasso') MS.drawing.pts.push(q); else MS.drawing.pts[1] = q;
        T.draw();
      } else if (press.drag >= 0) {
        MS.pts[press.drag] = T.toPicture(p.x, p.y);
        if (MS.tool === 'box' && MS.pts.length === 4) {
          var i = press.drag, o = MS.pts[(i + 2) % 4];
          MS.pts = i % 2 === 0 ? boxCorners(MS.pts[i], o) : MS.pts;
        }
        T.refreshReadout();
        T.draw();
      } else if (press.moved) {
        MS.ox = press.ox + p.x - press.x;
        MS.oy = press.oy + p.y - press.y;
        T.clampPan();
        T.draw();
      }
    });
    function end(e) {
      var p = local(e);
      delete pointers[e.pointerId];
      if (pinch) { if (Object.keys(pointers).length < 2) pinch = null; return; }
      if (!press) return;
      var was = press;
      press = null;
      if (was.region) { T.finishRegion(); return; }
      if (was.moved || was.drag >= 0) return;
      if (MS.tool === 'pan' || T.blockedReason(MS.view)) { if (T.blockedReason(MS.view)) T.refreshReadout(); return; }
      MS.pts = addPoint(MS.tool, MS.pts, T.toPicture(p.x, p.y));
      MS.selected = null;
      T.refreshReadout();
      T.draw();
    }
    cv.addEventListener('pointerup', end);
    cv.addEventListener('pointercancel', function (e) { delete pointers[e.pointerId]; press = null; pinch = null; });
    cv.addEventListener('wheel', function (e) {
      e.preventDefault();
      var p = local(e);
      if (MS.view.kind === 'mos' || e.ctrlKey || e.shiftKey || e.altKey) T.zoomAbout(Math.exp(-e.deltaY * 0.0015), p.x, p.y);
      else { MS.oy -= e.deltaY; T.clampPan(); T.draw(); T.refreshHand(); }
    }, { passive: false });
  }

  // For the other parts of the tab.
  T.attachPointer = attachPointer;
  T.goToCandidate = goToCandidate;
  T.loadSource = loadSource;
  T.selectView = selectView;
  T.setTool = setTool;
})(typeof window !== 'undefined' ? window : globalThis);
