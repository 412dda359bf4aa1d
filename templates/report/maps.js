// The report's map tabs: Map (a small GIS workspace), Charts (the sonar over charts and relief)
// and Google Earth (downloads, web links and the built-in globe). They draw with MapLibre GL JS
// and reuse the web viewer's files beside the report (library, mosaic tiles, track).
(function (root) {
  'use strict';

  var CHART_PATH = '/tiles/noaa-enc-feet/{z}/{x}/{y}.png';
  var CHART_REASON = {
    file: 'The nautical chart layer needs the server, so it is off in a saved copy of this report.',
    offSite: 'The nautical chart tiles are served only by the operator\'s review site, so the chart is off in this copy of the report.',
    noBounds: 'This recording has no position, so there is no chart to show.',
    none: 'No nautical chart for this area (NOAA has none at this scale here: inland water, land only, or open water without a detailed chart): showing satellite imagery instead.',
    unreachable: 'The chart tiles could not be reached: showing satellite imagery instead.',
  };

  // Zoom-12 tile under a position (slippy-map numbering).
  function chartTile(lon, lat) {
    var n = Math.pow(2, 12);
    var r = lat * Math.PI / 180;
    return {
      z: 12, x: Math.floor((lon + 180) / 360 * n),
      y: Math.floor((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2 * n),
    };
  }
  function chartTileUrl(origin, bounds) {
    var t = chartTile((bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2);
    return origin + CHART_PATH.replace('{z}', t.z).replace('{x}', t.x).replace('{y}', t.y);
  }
  // A blank tile is a few hundred bytes, a land-only one under a kilobyte.
  function chartAnswer(ok, bytes) {
    return ok && bytes > 1500 ? { ok: true, reason: '' } : { ok: false, reason: CHART_REASON.none };
  }
  function trackStep(vertices) {
    return Math.max(1, Math.floor(vertices / 4000));
  }
  // [lon, lat] pairs, as the map library holds them.
  function greatCircle(a, b) {
    return root.KTShared.distanceM(a[1], a[0], b[1], b[0]);
  }
  function pathLength(points) {
    var total = 0;
    for (var i = 1; i < points.length; i++) total += greatCircle(points[i - 1], points[i]);
    return total;
  }
  function boxesMeet(a, b) {
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
  }
  function cornerBox(coords) {
    var xs = coords.map(function (c) { return c[0]; });
    var ys = coords.map(function (c) { return c[1]; });
    return [Math.min.apply(null, xs), Math.min.apply(null, ys), Math.max.apply(null, xs), Math.max.apply(null, ys)];
  }
  var pure = {
    chartTile: chartTile, chartTileUrl: chartTileUrl, chartAnswer: chartAnswer, trackStep: trackStep,
    greatCircle: greatCircle, pathLength: pathLength, boxesMeet: boxesMeet, cornerBox: cornerBox,
    CHART_REASON: CHART_REASON,
  };
  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module.exports) module.exports = pure;
    return;
  }

  var P = root.KTReport;
  if (!P || P.hidePositions) return;
  var S = root.KTSettings.value;
  var R = P.R, links = P.links, survey = P.survey, el = P.el, clear = P.clear, num = P.num;
  var bounds = Array.isArray(survey.bounds) && survey.bounds.every(num) ? survey.bounds : null;
  var detections = P.detections.filter(function (d) { return d && num(d.lat) && num(d.lon); });
  var EMPTY = { type: 'FeatureCollection', features: [] };

  function online() {
    return typeof navigator === 'undefined' || navigator.onLine !== false;
  }

  var BASES = [
    { key: 'noaa', name: 'NOAA nautical chart', desc: 'Electronic charts: soundings, depth contours, aids. U.S. waters.',
      chart: true, maxzoom: 16, attribution: 'NOAA Office of Coast Survey (our copy of the ENC tiles)', bg: '#f4f1e8' },
    { key: 'bathy', name: 'NOAA NCEI bathymetry', desc: 'Shaded relief of the lake and sea floor (NCEI DEM mosaic).',
      url: S.hosts.bathy + '/arcgis/rest/services/DEM_mosaics/DEM_global_mosaic_hillshade/ImageServer/exportImage?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png&f=image',
      maxzoom: 22, attribution: 'NOAA NCEI' },
    { key: 'gebco', name: 'GEBCO bathymetry', desc: 'Global ocean and lake depths, coarse (about 450 m).',
      url: S.hosts.gebco + '/mapserv?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=GEBCO_LATEST&STYLES=&CRS=EPSG:3857&BBOX={bbox-epsg-3857}&WIDTH=256&HEIGHT=256&FORMAT=image/png',
      maxzoom: 18, attribution: 'GEBCO Compilation Group' },
    { key: 'usgsTopo', name: 'USGS topo', desc: 'U.S. topographic map (public domain).',
      url: S.hosts.usgsTopo + '/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}', maxzoom: 16, attribution: 'USGS The National Map' },
    { key: 'usgsImg', name: 'USGS imagery', desc: 'U.S. aerial imagery (public domain).',
      url: S.hosts.usgsImg + '/arcgis/rest/services/USGSImageryOnly/MapServer/tile/{z}/{y}/{x}', maxzoom: 16, attribution: 'USGS The National Map' },
    { key: 'osm', name: 'OpenStreetMap', desc: 'Open street map of the shore.',
      url: S.hosts.osm + '/{z}/{x}/{y}.png', maxzoom: 19, attribution: '© OpenStreetMap contributors' },
    { key: 'topo', name: 'OpenTopoMap', desc: 'Open topographic map with contours.',
      url: S.hosts.topo + '/{z}/{x}/{y}.png', maxzoom: 17, attribution: '© OpenStreetMap contributors, SRTM · OpenTopoMap (CC-BY-SA)' },
    { key: 'esri', name: 'Satellite (Esri)', desc: 'World imagery. Free to view; Esri terms apply (not open source).',
      url: S.hosts.esri + '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}', maxzoom: 19, attribution: 'Imagery © Esri, Maxar, Earthstar Geographics' },
    { key: 'none', name: 'None', desc: 'Sonar only, on a dark background.' },
  ];
  function baseByKey(key) {
    return BASES.filter(function (b) { return b.key === key; })[0] || null;
  }
  function chartUrl() {
    var origin = root.KTSettings.origin();
    return origin ? origin + CHART_PATH : null;
  }
  function baseTiles(b) {
    if (b.chart) return chartUrl();
    return b.url || null;
  }

  // ---- loading ----
  var loads = {};
  function loadOnce(key, make) {
    if (!loads[key]) loads[key] = new Promise(make);
    return loads[key];
  }
  function loadScript(src, integrity) {
    return loadOnce('js ' + src, function (resolve, reject) {
      var s = document.createElement('script');
      if (integrity) { s.integrity = integrity; s.crossOrigin = 'anonymous'; }
      s.onload = function () { resolve(); };
      s.onerror = function () { reject(new Error('could not load ' + src)); };
      s.src = src;
      document.head.appendChild(s);
    });
  }
  function loadStyle(href, integrity) {
    return loadOnce('css ' + href, function (resolve) {
      var l = document.createElement('link');
      l.rel = 'stylesheet';
      if (integrity) { l.integrity = integrity; l.crossOrigin = 'anonymous'; }
      l.onload = l.onerror = function () { resolve(); };
      l.href = href;
      document.head.appendChild(l);
    });
  }
  function loadFallbackLibrary() {
    var fb = S.mapLibrary;
    if (!online()) return Promise.reject(new Error('offline'));
    loadStyle(fb.css.url, fb.css.integrity);
    return loadScript(fb.js.url, fb.js.integrity);
  }
  function loadLibrary() {
    if (root.maplibregl) return Promise.resolve();
    if (!links.maplibre_js) return loadFallbackLibrary();
    if (links.maplibre_css) loadStyle(links.maplibre_css);
    return loadScript(links.maplibre_js).catch(loadFallbackLibrary);
  }
  function loadViewerData() {
    var quiet = function () {};
    return Promise.all([links.mosaic_js ? loadScript(links.mosaic_js).catch(quiet) : null,
      links.track_js ? loadScript(links.track_js).catch(quiet) : null]);
  }
  var viewerFolder = links.mosaic_js ? links.mosaic_js.replace(/mosaic\.js$/, '') : '';

  // ---- chart probe (once per page) ----
  var chartInfo = { done: false, ok: false, reason: '' };
  var probe = null;
  function probeChart() {
    if (probe) return probe;
    probe = new Promise(function (resolve) {
      function end(ok, reason) {
        chartInfo.done = true; chartInfo.ok = ok; chartInfo.reason = reason;
        resolve(chartInfo);
      }
      if (location.protocol === 'file:') return end(false, CHART_REASON.file);
      if (!root.KTSettings.onReviewSite(location, S)) return end(false, CHART_REASON.offSite);
      if (!bounds) return end(false, CHART_REASON.noBounds);
      fetch(chartTileUrl(location.origin, bounds), { credentials: 'omit' }).then(function (r) {
        return r.arrayBuffer().then(function (body) {
          var a = chartAnswer(r.ok, body.byteLength);
          end(a.ok, a.reason);
        });
      }, function () { end(false, CHART_REASON.unreachable); });
    });
    return probe;
  }

  // ---- maps ----
  function detectionFeatures() {
    return { type: 'FeatureCollection', features: detections.map(function (d) {
      return { type: 'Feature', geometry: { type: 'Point', coordinates: [d.lon, d.lat] },
        properties: { id: d.id, cls: d['class'], conf: d.confidence, color: P.classColour(d['class']) } };
    }) };
  }
  function trackData() {
    var t = root.TRACK_GEOJSON;
    return t && typeof t === 'object' && Array.isArray(t.features) ? t : EMPTY;
  }
  // Why the run has no mosaic to lay on the map: the viewer output that carries it was off, or
  // there was nothing to place.
  function noMosaicReason() {
    var sides = Array.isArray(survey.pings_per_side) ? survey.pings_per_side : [];
    var wings = sides.some(function (p) { return p && (p[0] === 'port' || p[0] === 'starboard'); });
    if (!wings) return 'No georeferenced mosaic in this run: the recording has no side-scan channel to place.';
    if (!links.mosaic_js) return 'No georeferenced mosaic in this run (turn on the web viewer output).';
    return 'No georeferenced mosaic in this run: the web viewer holds no mosaic tiles.';
  }
  function tiles() {
    return Array.isArray(root.MOSAIC_TILES) ? root.MOSAIC_TILES.filter(function (t) {
      return t && typeof t.url === 'string' && Array.isArray(t.coordinates) && t.coordinates.length === 4;
    }) : [];
  }

  function popupContent(d) {
    var box = el('div', { class: 'map-pop' }, [
      el('div', null, [el('span', { class: 'dot', style: 'background:' + P.classColour(d['class']) }),
        el('b', { text: d.id }), ' · ' + P.classLabel(d['class']) + ' ' + P.fmtPercent(d.confidence)])]);
    if (d.crop) box.appendChild(el('img', { src: d.crop, alt: d.id }));
    box.appendChild(el('div', { text: P.dimensionText(d) }));
    box.appendChild(el('div', { class: 'note', text: P.fmtShort(d.range_m) + ' ' + (d.side || '') + ' of track · ' + P.fmtClock(d.time_s) }));
    box.appendChild(el('div', { class: 'note', text: P.fmtPosition([d.lon, d.lat]) }));
    return box;
  }

  // The map's notes, one line per subject ('chart', 'offline').
  function note(state, subject, text) {
    state.notes[subject] = text || '';
    var lines = Object.keys(state.notes).map(function (k) { return state.notes[k]; }).filter(Boolean);
    P.clear(state.note);
    lines.forEach(function (t) { state.note.appendChild(el('div', { text: t })); });
    state.note.hidden = !lines.length;
  }

  function MapState(kind, host) {
    this.kind = kind;
    this.host = host;
    this.map = null;
    this.ready = false;
    this.queue = [];
    this.sonarIds = [];
    this.sonarVisible = true;
    this.sonarOpacity = kind === 'charts' ? 0.85 : 1;
    this.base = 'esri';
    this.added = {};
    this.classesOff = {};
    this.msg = el('div', { class: 'map-msg', hidden: '' });
    this.note = el('div', { class: 'map-note', hidden: '' });
    this.notes = {};
    this.coords = el('div', { class: 'map-coords' });
    this.container = el('div', { class: 'map-canvas' });
    host.appendChild(el('div', { class: 'map-stage' }, [this.container, this.msg, this.note, this.coords]));
  }
  MapState.prototype.whenReady = function (fn) {
    if (this.ready) fn(this.map);
    else this.queue.push(fn);
  };
  MapState.prototype.message = function (text) {
    this.msg.textContent = text;
    this.msg.hidden = !text;
  };

  function showBase(state, key) {
    var map = state.map;
    var b = baseByKey(key) || baseByKey('esri');
    if (b.chart && !chartInfo.ok) {
      b = baseByKey('esri');
      if (chartInfo.done) note(state, 'chart', chartInfo.reason);
    }
    state.base = b.key;
    var needsNet = b.url && !online();
    BASES.forEach(function (o) {
      if (map.getLayer('base-' + o.key)) {
        map.setLayoutProperty('base-' + o.key, 'visibility', o.key === b.key && !needsNet ? 'visible' : 'none');
      }
    });
    map.setPaintProperty('bg', 'background-color', b.bg || '#0a1220');
    note(state, 'offline', needsNet ? 'Offline: the base maps need internet access. The sonar mosaic, the track and the detections are shown on a dark background.' : '');
    return b.key;
  }

  function addSonarTile(state, tile, i) {
    var map = state.map;
    var id = 'sonar-' + i;
    if (state.added[id]) return;
    state.added[id] = true;
    var img = root.KT_IMG || {};
    var ready = typeof tile.js === 'string' && typeof img[tile.url] !== 'string' && viewerFolder
      ? loadScript(viewerFolder + tile.js).catch(function () {}) : Promise.resolve();
    ready.then(function () {
      var pictures = root.KT_IMG || {};
      var url = typeof pictures[tile.url] === 'string' ? pictures[tile.url] : viewerFolder + tile.url;
      try {
        map.addSource(id, { type: 'image', url: url, coordinates: tile.coordinates });
        var layer = { id: id, type: 'raster', source: id,
          layout: { visibility: state.sonarVisible ? 'visible' : 'none' },
          paint: { 'raster-fade-duration': 0, 'raster-opacity': state.sonarOpacity } };
        if (num(tile.minzoom)) layer.minzoom = tile.minzoom;
        if (num(tile.maxzoom)) layer.maxzoom = tile.maxzoom;
        map.addLayer(layer, 'z-sonar');
        state.sonarIds.push(id);
      } catch (e) {
        console.warn('[report map]', e && e.message ? e.message : e);
      }
    });
  }
  function loadVisibleTiles(state) {
    var map = state.map;
    if (map.getZoom() < 14.8) return;
    var b = map.getBounds();
    var view = [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()];
    tiles().forEach(function (t, i) {
      if (num(t.minzoom) && boxesMeet(cornerBox(t.coordinates), view)) addSonarTile(state, t, i);
    });
  }
  function setSonar(state, visible, opacity) {
    if (visible !== undefined) state.sonarVisible = visible;
    if (opacity !== undefined) state.sonarOpacity = opacity;
    state.whenReady(function (map) {
      state.sonarIds.forEach(function (id) {
        map.setLayoutProperty(id, 'visibility', state.sonarVisible ? 'visible' : 'none');
        map.setPaintProperty(id, 'raster-opacity', state.sonarOpacity);
      });
    });
  }
  function setVisible(state, ids, on) {
    state.whenReady(function (map) {
      ids.forEach(function (id) { if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', on ? 'visible' : 'none'); });
    });
  }
  var DET_LAYERS = ['dets-halo', 'dets', 'dets-label'];
  function applyClassFilter(state) {
    state.whenReady(function (map) {
      var on = P.CLASS_ORDER.concat(detections.map(function (d) { return d['class']; }))
        .filter(function (c) { return !state.classesOff[c]; });
      DET_LAYERS.forEach(function (id) {
        if (map.getLayer(id)) map.setFilter(id, ['in', ['get', 'cls'], ['literal', on]]);
      });
    });
  }
  function addLabels(map) {
    if (map.getLayer('dets-label') || !online()) return;
    map.addLayer({ id: 'dets-label', type: 'symbol', source: 'dets', minzoom: 16,
      layout: { 'text-field': ['get', 'id'], 'text-size': 11, 'text-offset': [0, 1.3], 'text-anchor': 'top',
        'text-font': ['Noto Sans Regular'] },
      paint: { 'text-color': '#ffffff', 'text-halo-color': '#000000', 'text-halo-width': 1.2 } });
  }

  var SCALE_WIDTH = 100;
  function updateScaleUnit(state) {
    var unit = root.KTShared.mapScaleUnit(state.map, P.units(), SCALE_WIDTH);
    if (unit !== state.scaleUnit) state.scale.setUnit(unit);
    state.scaleUnit = unit;
  }

  function buildMap(state) {
    var start = bounds ? { bounds: [[bounds[0], bounds[1]], [bounds[2], bounds[3]]], fitBoundsOptions: { padding: 40 } }
      : { center: [-90, 40], zoom: 3 };
    var map = new root.maplibregl.Map(Object.assign({
      container: state.container,
      style: { version: 8, glyphs: S.glyphs + '/font/{fontstack}/{range}.pbf', sources: {},
        layers: [{ id: 'bg', type: 'background', paint: { 'background-color': '#0a1220' } }] },
      maxZoom: 22, attributionControl: { compact: true }, preserveDrawingBuffer: true,
    }, start));
    state.map = map;
    map.addControl(new root.maplibregl.NavigationControl({ visualizePitch: true }), 'top-right');
    state.scaleUnit = root.KTShared.mapScaleUnit(map, P.units(), SCALE_WIDTH);
    state.scale = new root.maplibregl.ScaleControl({ maxWidth: SCALE_WIDTH, unit: state.scaleUnit });
    map.addControl(state.scale, 'bottom-left');
    map.on('move', function () { updateScaleUnit(state); });
    map.addControl(new root.maplibregl.FullscreenControl(), 'top-right');
    map.on('mousemove', function (e) {
      var p = [e.lngLat.lng, e.lngLat.lat];
      state.coords.textContent = P.fmtPosition(p) + '  ·  ' + P.fmtDms(p);
    });
    map.on('error', function (e) {
      var text = e && e.error && e.error.message ? e.error.message : String(e && e.error || e);
      if (/tile|image|Failed to fetch|AJAX/i.test(text)) return;
      console.warn('[report map]', text);
    });
    map.on('load', function () {
      BASES.forEach(function (b) {
        var url = baseTiles(b);
        if (!url) return;
        map.addSource('base-' + b.key, { type: 'raster', tiles: [url], tileSize: 256, maxzoom: b.maxzoom, attribution: b.attribution });
        map.addLayer({ id: 'base-' + b.key, type: 'raster', source: 'base-' + b.key, layout: { visibility: 'none' } });
      });
      var anchor = function (id) { map.addLayer({ id: id, type: 'background', layout: { visibility: 'none' }, paint: { 'background-opacity': 0 } }); };
      anchor('z-sonar');
      if (state.kind === 'charts') {
        map.addSource('seamark', { type: 'raster', tiles: [S.hosts.seamark + '/seamark/{z}/{x}/{y}.png'], tileSize: 256, maxzoom: 18, attribution: 'OpenSeaMap (CC-BY-SA)' });
        map.addLayer({ id: 'seamark', type: 'raster', source: 'seamark', layout: { visibility: 'none' } });
        if (chartUrl()) {
          map.addSource('noaa-top', { type: 'raster', tiles: [chartUrl()], tileSize: 256, maxzoom: 16, attribution: 'NOAA Office of Coast Survey' });
          map.addLayer({ id: 'noaa-top', type: 'raster', source: 'noaa-top', layout: { visibility: 'none' }, paint: { 'raster-opacity': 0.7 } });
        }
      }
      anchor('z-over');
      map.addSource('track', { type: 'geojson', data: trackData() });
      map.addLayer({ id: 'track-casing', type: 'line', source: 'track', paint: { 'line-color': '#000000', 'line-width': 4, 'line-opacity': 0.5 } });
      map.addLayer({ id: 'track', type: 'line', source: 'track', paint: { 'line-color': '#ffd166', 'line-width': 1.6 } });
      map.addSource('dets', { type: 'geojson', data: detectionFeatures() });
      map.addLayer({ id: 'dets-halo', type: 'circle', source: 'dets', paint: {
        'circle-radius': ['interpolate', ['linear'], ['zoom'], 12, 5, 18, 14], 'circle-color': ['get', 'color'], 'circle-opacity': 0.18 } });
      map.addLayer({ id: 'dets', type: 'circle', source: 'dets', paint: {
        'circle-radius': ['interpolate', ['linear'], ['zoom'], 12, 2.5, 18, 6], 'circle-color': ['get', 'color'],
        'circle-stroke-color': '#06101e', 'circle-stroke-width': 1.2 } });
      addLabels(map);
      var list = tiles();
      if (!list.length) state.message(noMosaicReason());
      list.forEach(function (t, i) { if (!num(t.minzoom)) addSonarTile(state, t, i); });
      map.on('moveend', function () { loadVisibleTiles(state); });
      loadVisibleTiles(state);
      map.on('click', 'dets', function (e) {
        var f = e.features && e.features[0];
        if (f) openPopup(state, f.properties.id);
      });
      map.on('mouseenter', 'dets', function () { map.getCanvas().style.cursor = 'pointer'; });
      map.on('mouseleave', 'dets', function () { map.getCanvas().style.cursor = ''; });
      showBase(state, state.base);
      state.ready = true;
      map.getContainer().setAttribute('data-ready', '1');
      var queued = state.queue;
      state.queue = [];
      queued.forEach(function (fn) { fn(map); });
    });
    return map;
  }

  function openPopup(state, id) {
    var d = detections.filter(function (x) { return x.id === id; })[0];
    if (!d) return;
    if (state.popup) state.popup.remove();
    state.popup = new root.maplibregl.Popup({ maxWidth: '260px' }).setLngLat([d.lon, d.lat])
      .setDOMContent(popupContent(d)).addTo(state.map);
  }
  function flyTo(state, id) {
    var d = detections.filter(function (x) { return x.id === id; })[0];
    if (!d) return;
    state.whenReady(function (map) {
      map.once('moveend', function () { openPopup(state, id); });
      map.flyTo({ center: [d.lon, d.lat], zoom: 18, speed: 1.6 });
    });
  }

  // Loads everything a map needs, then builds it; a failure leaves its message on the map.
  function startMap(state, configure) {
    loadLibrary().then(function () {
      return loadViewerData().then(probeChart);
    }).then(function () {
      if (!root.maplibregl) throw new Error('no library');
      configure();
      buildMap(state);
      if (!trackData().features.length) state.host.setAttribute('data-no-track', '1');
    }).catch(function (e) {
      if (!root.maplibregl) state.message('The map library could not be loaded.');
      else state.message('Map unavailable: ' + (e && e.message ? e.message : String(e)));
    });
  }

  function row(label, input, extra) {
    return el('label', { class: 'map-row' }, [input, ' ' + label].concat(extra || []));
  }
  function checkbox(on, change) {
    var c = el('input', { type: 'checkbox' });
    c.checked = on;
    c.addEventListener('change', function () { change(c.checked); });
    return c;
  }
  function slider(value, change) {
    var s = el('input', { type: 'range', min: '0', max: '100', value: String(value) });
    s.addEventListener('input', function () { change(Number(s.value) / 100); });
    return s;
  }
  function classChips(state, host) {
    var present = P.CLASS_ORDER.concat(detections.map(function (d) { return d['class']; })).filter(function (c, i, all) {
      return all.indexOf(c) === i && detections.some(function (d) { return d['class'] === c; });
    });
    present.forEach(function (c) {
      var chip = el('button', { type: 'button', class: 'chip', 'data-class': c }, [
        el('span', { class: 'dot', style: 'background:' + P.classColour(c) }), P.classLabel(c)]);
      chip.addEventListener('click', function () {
        state.classesOff[c] = !state.classesOff[c];
        chip.classList.toggle('off', !!state.classesOff[c]);
        applyClassFilter(state);
      });
      host.appendChild(chip);
    });
  }
  function baseSelect(state, storeKey) {
    var select = el('select', { class: 'map-bases' });
    BASES.forEach(function (b) {
      var unavailable = b.chart && !chartInfo.ok;
      var o = el('option', { value: b.key, text: b.name + (unavailable ? ' (not available here)' : '') });
      if (unavailable) { o.disabled = true; select.title = chartInfo.reason; }
      select.appendChild(o);
    });
    select.value = state.base;
    select.addEventListener('change', function () {
      P.save(storeKey, select.value);
      state.whenReady(function () { select.value = showBase(state, select.value); });
    });
    return select;
  }

  // ---- Map tab ----
  var gis = null;
  function initGis() {
    var panel = document.querySelector('[data-panel="map"]');
    var side = el('div', { class: 'map-side' });
    var work = el('div', { class: 'map-work' });
    panel.appendChild(el('div', { class: 'map-layout' }, [side, work]));
    gis = new MapState('gis', work);
    var stored = P.load('ktr.gBase', 'esri');
    gis.base = baseByKey(stored) ? stored : 'esri';
    startMap(gis, function () {
      if (gis.base === 'noaa' && !chartInfo.ok) gis.base = 'esri';
      side.appendChild(el('h3', { text: 'Layers' }));
      if (tiles().length) side.appendChild(row('Sonar mosaic', checkbox(true, function (on) { setSonar(gis, on); }), [slider(100, function (v) { setSonar(gis, undefined, v); })]));
      var trackRow = row('Track', checkbox(true, function (on) { setVisible(gis, ['track', 'track-casing'], on); }));
      if (!root.TRACK_GEOJSON) trackRow.title = 'Track not available (no web viewer output)';
      side.appendChild(trackRow);
      side.appendChild(row('Detections', checkbox(true, function (on) { setVisible(gis, DET_LAYERS, on); })));
      var chips = el('div', { class: 'map-chips' });
      classChips(gis, chips);
      side.appendChild(chips);
      side.appendChild(el('h3', { text: 'Basemap' }));
      side.appendChild(baseSelect(gis, 'ktr.gBase'));
      side.appendChild(el('h3', { text: 'Tools' }));
      var readout = el('div', { class: 'note map-readout' });
      var measure = el('button', { type: 'button', class: 'chip', text: 'Measure' });
      measure.addEventListener('click', function () { toggleMeasure(gis, measure, readout); });
      var fit = el('button', { type: 'button', class: 'chip', text: 'Zoom to survey' });
      fit.addEventListener('click', function () {
        if (bounds) gis.whenReady(function (map) { map.fitBounds([[bounds[0], bounds[1]], [bounds[2], bounds[3]]], { padding: 40 }); });
      });
      var table = el('button', { type: 'button', class: 'chip', text: 'Table' });
      var drawer = el('div', { class: 'map-drawer', hidden: '' });
      table.addEventListener('click', function () {
        drawer.hidden = !drawer.hidden;
        if (!drawer.hidden) fillDrawer(drawer);
      });
      side.appendChild(el('div', { class: 'map-tools' }, [measure, fit, table]));
      side.appendChild(readout);
      work.appendChild(drawer);
      P.onUnits(function () {
        if (!drawer.hidden) fillDrawer(drawer);
        if (gis.points) drawMeasure(gis, readout);
      });
    });
  }
  function fillDrawer(drawer) {
    clear(drawer);
    drawer.appendChild(el('p', { class: 'note', text: detections.length + ' candidates · click a row to go there' }));
    var t = el('table', { class: 'map-table' }, [el('tr', null, ['ID', 'Class', 'Conf.', 'Size', 'Off track', 'Time', 'Position'].map(function (h) { return el('th', { text: h }); }))]);
    detections.forEach(function (d) {
      var tr = el('tr', null, [d.id, P.classLabel(d['class']), P.fmtPercent(d.confidence), P.dimensionText(d),
        P.fmtShort(d.range_m) + ' ' + (d.side || ''), P.fmtClock(d.time_s), P.fmtPosition([d.lon, d.lat])].map(function (c) { return el('td', { text: c }); }));
      tr.addEventListener('click', function () { flyTo(gis, d.id); });
      t.appendChild(tr);
    });
    drawer.appendChild(t);
  }
  function drawMeasure(state, readout) {
    var pts = state.points;
    var src = state.map.getSource('measure');
    var data = { type: 'FeatureCollection', features: pts.map(function (p) {
      return { type: 'Feature', geometry: { type: 'Point', coordinates: p }, properties: {} };
    }) };
    if (pts.length > 1) data.features.push({ type: 'Feature', geometry: { type: 'LineString', coordinates: pts }, properties: {} });
    if (src) src.setData(data);
    var legs = pts.length - 1;
    readout.textContent = pts.length < 2 ? 'Click points on the map'
      : P.fmtLength(pathLength(pts)) + ' · ' + legs + ' leg' + (legs >= 2 ? 's' : '');
  }
  function toggleMeasure(state, button, readout) {
    state.whenReady(function (map) {
      if (state.points) {
        state.points = null;
        map.off('click', state.measureClick);
        map.getSource('measure').setData(EMPTY);
        map.getCanvas().style.cursor = '';
        button.classList.remove('on');
        readout.textContent = '';
        return;
      }
      if (!map.getSource('measure')) {
        map.addSource('measure', { type: 'geojson', data: EMPTY });
        map.addLayer({ id: 'measure-line', type: 'line', source: 'measure', filter: ['==', ['geometry-type'], 'LineString'],
          paint: { 'line-color': '#f5a524', 'line-width': 2, 'line-dasharray': [2, 1.5] } });
        map.addLayer({ id: 'measure-points', type: 'circle', source: 'measure', filter: ['==', ['geometry-type'], 'Point'],
          paint: { 'circle-radius': 4, 'circle-color': '#f5a524', 'circle-stroke-color': '#06101e', 'circle-stroke-width': 1 } });
      }
      state.points = [];
      state.measureClick = function (e) {
        state.points.push([e.lngLat.lng, e.lngLat.lat]);
        drawMeasure(state, readout);
      };
      map.on('click', state.measureClick);
      map.getCanvas().style.cursor = 'crosshair';
      button.classList.add('on');
      drawMeasure(state, readout);
    });
  }

  // ---- Charts tab ----
  var chart = null;
  function initCharts() {
    var panel = document.querySelector('[data-panel="charts"]');
    var side = el('div', { class: 'map-side' });
    var work = el('div', { class: 'map-work' });
    panel.appendChild(el('div', { class: 'map-layout' }, [side, work]));
    chart = new MapState('charts', work);
    startMap(chart, function () {
      var stored = P.load('ktr.cBase', 'noaa');
      chart.base = baseByKey(stored) ? stored : 'noaa';
      if (chart.base === 'noaa' && !chartInfo.ok) chart.base = 'esri';
      side.appendChild(el('h3', { text: 'Chart underlay' }));
      var list = el('div', { class: 'chart-list' });
      ['noaa', 'bathy', 'gebco', 'usgsTopo', 'usgsImg', 'osm', 'topo', 'esri', 'none'].forEach(function (key) {
        var b = baseByKey(key);
        var unavailable = b.chart && !chartInfo.ok;
        var radio = el('input', { type: 'radio', name: 'chart-base', value: key });
        radio.checked = key === chart.base;
        radio.disabled = unavailable;
        radio.addEventListener('change', function () {
          P.save('ktr.cBase', key);
          chart.whenReady(function () { showBase(chart, key); });
        });
        list.appendChild(el('label', { class: 'chart-item' + (unavailable ? ' off' : '') }, [radio,
          el('span', null, [el('b', { text: b.name }), el('span', { class: 'note', text: unavailable ? chartInfo.reason : b.desc })])]));
      });
      side.appendChild(list);
      side.appendChild(el('h3', { text: 'On top' }));
      side.appendChild(row('OpenSeaMap seamarks', checkbox(false, function (on) { setVisible(chart, ['seamark'], on); })));
      var soundings = checkbox(false, function (on) { setVisible(chart, ['noaa-top'], on); });
      var opacity = slider(70, function (v) { chart.whenReady(function (map) { if (map.getLayer('noaa-top')) map.setPaintProperty('noaa-top', 'raster-opacity', v); }); });
      var soundRow = row('NOAA soundings over sonar', soundings, [opacity]);
      if (!chartInfo.ok) {
        soundings.disabled = opacity.disabled = true;
        soundRow.title = chartInfo.reason;
        note(chart, 'chart', chartInfo.reason);
      }
      side.appendChild(soundRow);
      side.appendChild(el('h3', { text: 'Sonar' }));
      if (tiles().length) side.appendChild(row('Sonar mosaic', checkbox(true, function (on) { setSonar(chart, on); }), [slider(85, function (v) { setSonar(chart, undefined, v); })]));
      side.appendChild(row('Detections', checkbox(true, function (on) { setVisible(chart, DET_LAYERS, on); })));
      side.appendChild(el('p', { class: 'note', text: 'Charts are for reference, not navigation. The chart layer comes from the operator\'s own copy of the NOAA chart tiles, which covers only part of the country; where there is no chart the map says so and shows satellite imagery instead.' }));
    });
  }

  // ---- Google Earth tab and globe ----
  function fileSize(name) {
    var f = (Array.isArray(R.files) ? R.files : []).filter(function (x) { return x.name === name; })[0];
    return f && num(f.bytes) ? f.bytes : null;
  }
  function button(text, href, primary) {
    var safe = P.safeHref(href);
    return safe ? el('a', { class: 'btn' + (primary ? ' primary' : ''), href: safe, download: '', text: text }) : null;
  }
  function renderEarth() {
    var host = clear(document.getElementById('earth'));
    var kmzBytes = fileSize('track.kmz');
    var pro = el('div', { class: 'card' }, [el('h2', null, ['Google Earth Pro ', el('span', { class: 'note', text: 'on this computer' })]),
      el('div', { class: 'btns' }, [
        button('Track + mosaic (KMZ' + (kmzBytes !== null ? ' ' + P.fmtBytes(kmzBytes) : '') + ')', links.kmz, true),
        button('Detections (KML)', links.detections_kml), button('Track only (KML)', links.kml),
        P.newTabLink(S.earthDownload + '/earth/about/versions/', 'Get Google Earth Pro')])]);
    var web = el('div', { class: 'card' }, [el('h2', null, ['Google Earth on the web ', el('span', { class: 'note', text: 'browser' })]),
      el('div', { class: 'btns' }, [
        bounds ? P.newTabLink(P.earthLink((bounds[1] + bounds[3]) / 2, (bounds[0] + bounds[2]) / 2, 6000), 'Open Google Earth at the survey') : null,
        button('Detections (KML)', links.detections_kml), button('Track (KML)', links.kml)])]);
    if (kmzBytes !== null && kmzBytes > 100000000) {
      web.appendChild(el('p', { class: 'note', text: 'The KMZ with the mosaic is ' + P.fmtBytes(kmzBytes) + '; the web version can be slow with files that large. The detections and track files are small.' }));
    }
    var open = el('button', { type: 'button', class: 'btn primary', id: 'globe-open', text: 'Open 3D globe' });
    var status = el('p', { class: 'note globe-status' });
    var stage = el('div', { class: 'globe-stage', hidden: '' });
    var chartBox = el('label', { class: 'map-row', hidden: '' });
    open.addEventListener('click', function () { openGlobe(stage, status, chartBox); });
    host.appendChild(pro);
    host.appendChild(web);
    host.appendChild(el('div', { class: 'card' }, [el('h2', null, ['3D globe ', el('span', { class: 'note', text: 'built in' })]),
      el('div', { class: 'btns' }, [open, chartBox]),
      el('p', { class: 'note', text: 'The globe library is fetched from the network the first time you open it (it needs internet access then).' }),
      status, stage]));
    host.querySelectorAll('.btns').forEach(function (b) { Array.prototype.forEach.call(b.children, function (a) { if (a.tagName === 'A' && a.target === '_blank') a.className = 'btn'; }); });
  }
  var globe = null;
  function escapeHtml(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function openGlobe(stage, status, chartBox) {
    stage.hidden = false;
    if (globe) return;
    globe = 'loading';
    status.textContent = 'Loading the globe…';
    var g = S.globe;
    var fail = function (e) {
      globe = null;
      stage.hidden = true;
      status.textContent = 'The 3D globe could not be loaded (' + (e && e.message ? e.message : String(e)) + '). It needs internet access the first time.';
    };
    if (!online()) { fail(new Error('no network connection')); return; }
    root.CESIUM_BASE_URL = g.base;
    loadStyle(g.base + g.css.path, g.css.integrity);
    loadScript(g.base + g.js.path, g.js.integrity).then(function () {
      return links.track_js && !root.TRACK_GEOJSON ? loadScript(links.track_js).catch(function () {}) : null;
    }).then(function () {
      var C = root.Cesium;
      if (!C) throw new Error('the library did not start');
      C.Ion.defaultAccessToken = '';
      var viewer = new C.Viewer(stage, {
        baseLayer: new C.ImageryLayer(new C.OpenStreetMapImageryProvider({ url: S.hosts.streets + '/' })),
        baseLayerPicker: false, geocoder: false, timeline: false, animation: false, sceneModePicker: true,
        navigationHelpButton: false, homeButton: true, fullscreenButton: true, infoBox: true, selectionIndicator: true,
      });
      globe = viewer;
      status.textContent = '';
      var onSite = root.KTSettings.onReviewSite(location, S);
      probeChart().then(function () {
        var chartLayer = null;
        if (onSite && chartUrl()) {
          chartLayer = viewer.imageryLayers.addImageryProvider(new C.UrlTemplateImageryProvider({
            url: chartUrl(), maximumLevel: 16, credit: 'NOAA ENC (our copy of the tiles)' }));
          chartLayer.show = false;
        }
        var box = checkbox(false, function (on) { if (chartLayer) chartLayer.show = on; });
        clear(chartBox).appendChild(box);
        chartBox.appendChild(document.createTextNode(' NOAA chart'));
        chartBox.hidden = false;
        if (!chartInfo.ok || !chartLayer) { box.disabled = true; chartBox.title = chartInfo.reason; }
      });
      if (R.overview && R.overview.image && Array.isArray(R.overview.bounds)) {
        var ob = R.overview.bounds;
        C.SingleTileImageryProvider.fromUrl(R.overview.image, { rectangle: C.Rectangle.fromDegrees(ob[0], ob[1], ob[2], ob[3]) })
          .then(function (p) { viewer.imageryLayers.addImageryProvider(p); }, function () {});
      }
      var track = trackData().features[0];
      var coords = track && track.geometry && Array.isArray(track.geometry.coordinates) ? track.geometry.coordinates : [];
      var k = trackStep(coords.length);
      var flat = [];
      for (var i = 0; i < coords.length; i += k) flat.push(coords[i][0], coords[i][1]);
      if (flat.length >= 4) {
        viewer.entities.add({ polyline: { positions: C.Cartesian3.fromDegreesArray(flat), width: 2,
          material: C.Color.fromCssColorString('#ffd166'), clampToGround: false } });
      }
      detections.filter(function (d) { return d['class'] !== 'fish' && d['class'] !== 'baitball'; }).forEach(function (d) {
        var picture = d.crop ? '<img style="max-width:100%" src="' + escapeHtml(new URL(d.crop, location.href).href) + '"><br>' : '';
        viewer.entities.add({ name: d.id + ' · ' + P.classLabel(d['class']), position: C.Cartesian3.fromDegrees(d.lon, d.lat),
          point: { pixelSize: 9, color: C.Color.fromCssColorString(P.classColour(d['class'])), outlineColor: C.Color.BLACK, outlineWidth: 1 },
          description: picture + escapeHtml(P.dimensionText(d) + ' · ' + P.fmtPercent(d.confidence)) });
      });
      if (bounds) viewer.camera.flyTo({ destination: C.Rectangle.fromDegrees(bounds[0], bounds[1], bounds[2], bounds[3]), duration: 1.5 });
    }).catch(fail);
  }

  function resize(state) {
    return function () { if (state && state.map) state.map.resize(); };
  }
  P.addTab('map', { init: initGis, shown: function () { resize(gis)(); } });
  P.addTab('charts', { init: initCharts, shown: function () { resize(chart)(); } });
  P.onUnits(function (units) {
    [gis, chart].forEach(function (s) {
      if (s && s.scale) updateScaleUnit(s);
    });
    renderEarth();
  });
  renderEarth();
  root.addEventListener('online', function () {
    [gis, chart].forEach(function (s) {
      if (s && s.ready) { addLabels(s.map); showBase(s, s.base); }
    });
  });

  root.KTReportMaps = {
    gis: function () { return gis; }, chart: function () { return chart; }, chartInfo: chartInfo,
    focus: function (id) {
      P.showTab('map');
      flyTo(gis, id);
    },
    pure: pure,
  };
})(typeof window !== 'undefined' ? window : globalThis);
