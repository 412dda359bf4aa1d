/* Kestrune survey viewer: the MapLibre map and its sonar layers (mosaic, swath strips, passes). */
(function (V) {
  'use strict';
  var $ = V.$, SEGMENTS = V.SEGMENTS, STRIPS = V.STRIPS, TILES = V.TILES, finitePair = V.finitePair,
    fmtLength = V.fmtLength, isObject = V.isObject, list = V.list, num = V.num, state = V.state,
    trackPoints = V.trackPoints;  // ---- map ----
  var map = new maplibregl.Map({
    container: 'map',
    style: {
      version: 8,
      sources: {},
      layers: [{ id: 'background', type: 'background', paint: { 'background-color': '#0a1220' } }]
    },
    center: trackPoints.length ? trackPoints[0] : [-90, 30],
    zoom: trackPoints.length ? 15 : 3,
    maxZoom: 24,
    preserveDrawingBuffer: true,
    attributionControl: { compact: true }
  });
  window.__ktMap = map;
  // The style is inline, so the map can load while the browser is still between the viewer's
  // later scripts; listening here, in the script that makes the map, never misses it.
  var mapReady = new Promise(function (resolve) { map.once('load', resolve); });
  map.addControl(new maplibregl.NavigationControl({ visualizePitch: true }), 'top-right');
  var SCALE_WIDTH = 100;
  function scaleUnit() {
    return KTShared.mapScaleUnit(map, state.units, SCALE_WIDTH);
  }
  var scaleShown = scaleUnit();
  var scale = new maplibregl.ScaleControl({ maxWidth: SCALE_WIDTH, unit: scaleShown });
  map.addControl(scale, 'bottom-right');
  function updateScaleUnit() {
    var unit = scaleUnit();
    if (unit !== scaleShown) scale.setUnit(unit);
    scaleShown = unit;
  }
  map.on('move', updateScaleUnit);

  var groups = { mosaic: [], strips: [], passes: [] };
  var passMode = 'blended';

  function sonarBefore() {
    if (map.getLayer('chart-top')) return 'chart-top';
    if (map.getLayer('track-casing')) return 'track-casing';
    return undefined;
  }
  function imageUrl(url) {
    var img = window.KT_IMG;
    return img && typeof img[url] === 'string' ? img[url] : url;
  }
  function loadScript(src) {
    return new Promise(function (resolve) {
      var s = document.createElement('script');
      s.onload = s.onerror = function () { resolve(); };
      s.src = src;
      document.body.appendChild(s);
    });
  }
  function addImageLayer(id, entry, group, visible) {
    try {
      map.addSource(id, { type: 'image', url: imageUrl(entry.url), coordinates: entry.coordinates });
      var layer = {
        id: id, type: 'raster', source: id,
        layout: { visibility: visible ? 'visible' : 'none' },
        paint: { 'raster-fade-duration': 0, 'raster-resampling': 'linear' }
      };
      if (num(entry.minzoom) !== null) layer.minzoom = entry.minzoom;
      if (num(entry.maxzoom) !== null) layer.maxzoom = entry.maxzoom;
      map.addLayer(layer, sonarBefore());
      groups[group].push(id);
      return true;
    } catch (e) {
      console.warn('[viewer] overlay failed', entry && entry.url, e);
      return false;
    }
  }

  var look = { b: 0, c: 0, s: 0, h: 0 };
  function applyLook(id) {
    map.setPaintProperty(id, 'raster-brightness-min', Math.max(0, look.b / 100));
    map.setPaintProperty(id, 'raster-brightness-max', Math.min(1, 1 + look.b / 100));
    map.setPaintProperty(id, 'raster-contrast', Math.max(-1, Math.min(1, look.c / 100)));
    map.setPaintProperty(id, 'raster-saturation', Math.max(-1, Math.min(1, look.s / 100)));
    map.setPaintProperty(id, 'raster-hue-rotate', look.h);
  }
  function setGroup(ids, visible, opacity) {
    ids.forEach(function (id) {
      if (!map.getLayer(id)) return;
      map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
      map.setPaintProperty(id, 'raster-opacity', opacity);
      applyLook(id);
    });
  }
  function refreshGroups() {
    setGroup(groups.mosaic, $('lyr-mosaic').checked && passMode !== 'passes', $('op-mosaic').value / 100);
    setGroup(groups.strips, $('lyr-strips').checked, $('op-strips').value / 100);
    applyPasses();
  }

  // ---- mosaic tiles ----
  function loadMosaic() {
    var ordered = TILES.filter(function (t) { return isObject(t) && num(t.maxzoom) !== null; })
      .concat(TILES.filter(function (t) { return !(isObject(t) && num(t.maxzoom) !== null); }));
    var chain = Promise.resolve();
    ordered.forEach(function (tile, i) {
      chain = chain.then(function () {
        if (!isObject(tile)) return;
        return (typeof tile.js === 'string' ? loadScript(tile.js) : Promise.resolve()).then(function () {
          addImageLayer('mosaic-' + i, tile, 'mosaic', true);
        });
      });
    });
    return chain.then(function () {
      refreshGroups();
      document.body.dataset.mosaic = '1';
    });
  }

  // ---- swath strips ----
  var stripsPromise = null;
  window.__ktLoadStrips = function () {
    if (!stripsPromise) {
      stripsPromise = (STRIPS.length ? loadScript('sonar/strips.js') : Promise.resolve()).then(function () {
        STRIPS.forEach(function (strip, i) {
          if (isObject(strip)) addImageLayer('strip-' + i, strip, 'strips', $('lyr-strips').checked);
        });
        refreshGroups();
      });
    }
    return stripsPromise;
  };

  // ---- passes ----
  var segs = SEGMENTS.filter(isObject).map(function (s) {
    return { seg: s, shown: s.kind === 'pass', port: true, starboard: true, layers: { port: [], starboard: [] } };
  });
  var drawOrder = segs.map(function (_, i) { return i; });
  var passesPromise = null;

  function sidesOf(s) { return isObject(s.seg.sides) ? s.seg.sides : {}; }
  function loadPasses() {
    if (!passesPromise) {
      var chain = Promise.resolve();
      segs.forEach(function (s) {
        ['port', 'starboard'].forEach(function (side) {
          list(sidesOf(s)[side]).forEach(function (tile, position) {
            chain = chain.then(function () {
              if (!isObject(tile)) return;
              return (typeof tile.js === 'string' ? loadScript(tile.js) : Promise.resolve()).then(function () {
                var id = 'pass-' + s.seg.index + '-' + side + '-' + position;
                if (addImageLayer(id, tile, 'passes', false)) s.layers[side].push(id);
              });
            });
          });
        });
      });
      passesPromise = chain.then(function () {
        document.body.dataset.passes = '1';
        applyPasses();
      });
    }
    return passesPromise;
  }
  function applyPasses() {
    var opacity = $('op-mosaic').value / 100;
    segs.forEach(function (s) {
      ['port', 'starboard'].forEach(function (side) {
        s.layers[side].forEach(function (id) {
          if (!map.getLayer(id)) return;
          var visible = passMode === 'passes' && s.shown && s[side];
          map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
          map.setPaintProperty(id, 'raster-opacity', opacity);
          applyLook(id);
        });
      });
    });
    if (passMode === 'passes') {
      drawOrder.forEach(function (i) {
        var s = segs[i];
        s.layers.port.concat(s.layers.starboard).forEach(function (id) {
          if (map.getLayer(id)) map.moveLayer(id, sonarBefore());
        });
      });
    }
    setGroupVisibility();
    drawPassList();
  }
  function setGroupVisibility() {
    var visible = $('lyr-mosaic').checked && passMode !== 'passes';
    groups.mosaic.forEach(function (id) {
      if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
    });
  }
  function fitSegment(s) {
    var pts = [];
    if (finitePair(s.seg.start)) pts.push(s.seg.start);
    if (finitePair(s.seg.end)) pts.push(s.seg.end);
    ['port', 'starboard'].forEach(function (side) {
      list(sidesOf(s)[side]).forEach(function (tile) {
        if (isObject(tile)) list(tile.coordinates).filter(finitePair).forEach(function (c) { pts.push(c); });
      });
    });
    fitPoints(pts, { top: 60, bottom: 190, left: 340, right: 60 }, 500);
  }
  function drawPassList() {
    var box = $('pass-list');
    if (!segs.length) return;
    $('pass-hint').textContent = passMode === 'passes' ?
      'Tick the passes to show. P and S switch each side. Top puts a pass above the ones it overlaps.' :
      'Blended averages overlapping passes. By pass shows each one separately.';
    while (box.firstChild) box.removeChild(box.firstChild);
    var topIndex = drawOrder.length ? drawOrder[drawOrder.length - 1] : -1;
    segs.forEach(function (s, i) {
      var row = document.createElement('div');
      row.className = 'pass-row' + (s.seg.kind === 'turn' ? ' turn' : '') +
        (passMode === 'passes' && i === topIndex ? ' top' : '');
      var check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = s.shown;
      check.addEventListener('change', function () { s.shown = check.checked; applyPasses(); });
      row.appendChild(check);
      var name = document.createElement('span');
      name.className = 'pass-name';
      name.textContent = typeof s.seg.name === 'string' ? s.seg.name : '';
      var small = document.createElement('small');
      var heading = num(s.seg.headingDeg);
      small.textContent = fmtLength(num(s.seg.lengthM) || 0) + ' \u00b7 ' +
        String(Math.round(heading || 0)).padStart(3, '0') + '\u00b0';
      name.appendChild(small);
      name.addEventListener('click', function () { fitSegment(s); });
      row.appendChild(name);
      function button(text, on, action) {
        var b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.className = on ? 'on' : '';
        b.addEventListener('click', function () { action(); applyPasses(); });
        row.appendChild(b);
      }
      function toTop() { drawOrder = drawOrder.filter(function (j) { return j !== i; }).concat([i]); }
      [['port', 'P'], ['starboard', 'S']].forEach(function (pair) {
        if (!Array.isArray(sidesOf(s)[pair[0]])) return;
        button(pair[1], s[pair[0]], function () {
          s[pair[0]] = !s[pair[0]];
          if (s[pair[0]]) s.shown = true;
        });
      });
      button('Top', false, function () { toTop(); s.shown = true; });
      button('Solo', false, function () {
        segs.forEach(function (o) { o.shown = o === s; });
        toTop();
      });
      box.appendChild(row);
    });
  }
  function setPassMode(mode) {
    passMode = mode === 'passes' ? 'passes' : 'blended';
    Array.prototype.forEach.call(document.querySelectorAll('#pass-mode button'), function (b) {
      b.classList.toggle('on', b.dataset.mode === passMode);
    });
    if (passMode === 'passes') return loadPasses().then(applyPasses);
    applyPasses();
    return Promise.resolve();
  }
  window.__ktSetPassMode = setPassMode;
  function setupPasses() {
    $('sec-passes').hidden = false;
    Array.prototype.forEach.call(document.querySelectorAll('#pass-mode button'), function (b) {
      b.addEventListener('click', function () { setPassMode(b.dataset.mode); });
    });
    function setAll(test) {
      return function (e) {
        e.preventDefault();
        segs.forEach(function (s) { s.shown = test(s); });
        applyPasses();
      };
    }
    $('pass-all').addEventListener('click', setAll(function () { return true; }));
    $('pass-none').addEventListener('click', setAll(function () { return false; }));
    $('pass-only').addEventListener('click', setAll(function (s) { return s.seg.kind === 'pass'; }));
    drawPassList();
  }

  // ---- fit ----
  // The paddings keep the survey clear of the panel and the profile strip; on a phone they
  // would fill the whole map and the fit would end far out, so they shrink to leave 40 %.
  function roomyPadding(padding) {
    var box = map.getContainer();
    var sx = Math.min(1, 0.6 * box.clientWidth / (padding.left + padding.right));
    var sy = Math.min(1, 0.6 * box.clientHeight / (padding.top + padding.bottom));
    return { top: padding.top * sy, bottom: padding.bottom * sy, left: padding.left * sx, right: padding.right * sx };
  }
  function fitPoints(pts, padding, duration) {
    if (!pts.length) return;
    var b = new maplibregl.LngLatBounds(pts[0], pts[0]);
    pts.forEach(function (p) { b.extend(p); });
    map.fitBounds(b, { padding: roomyPadding(padding), duration: duration });
  }
  function fitSurvey(duration) {
    var pts = trackPoints.slice();
    TILES.forEach(function (t) {
      if (isObject(t)) list(t.coordinates).filter(finitePair).forEach(function (c) { pts.push(c); });
    });
    fitPoints(pts, { top: 40, bottom: 170, left: 330, right: 40 }, duration);
  }

  Object.assign(V, {
    drawPassList: drawPassList, fitSurvey: fitSurvey, loadMosaic: loadMosaic, look: look, map: map, mapReady: mapReady,
    refreshGroups: refreshGroups, updateScaleUnit: updateScaleUnit, segs: segs,
    setupPasses: setupPasses
  });
})(window.KTViewer);
