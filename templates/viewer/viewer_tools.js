/* Kestrune survey viewer: measuring, waypoints, GPX and picture export, and the pop-ups. */
(function (V) {
  'use strict';
  var $ = V.$, SURVEY = V.SURVEY, bearing = V.bearing, escapeXml = V.escapeXml,
    fmtDepth = V.fmtDepth, fmtLength = V.fmtLength, fmtPos = V.fmtPos,
    metresBetween = V.metresBetween, num = V.num, pins = V.pins, points = V.points, rad = V.rad,
    setText = V.setText, map = V.map, savePins = V.savePins;
  // ---- tools ----
  var mode = null;
  var measurePts = [];
  function drawMeasure() {
    var box = $('measure-box');
    box.hidden = mode !== 'measure';
    if (measurePts.length < 2) {
      box.textContent = 'Click points to measure \u00b7 double-click to finish';
    } else {
      var total = 0;
      for (var i = 1; i < measurePts.length; i++) total += metresBetween(measurePts[i - 1], measurePts[i]);
      var a = measurePts[measurePts.length - 2];
      var b = measurePts[measurePts.length - 1];
      box.textContent = 'Distance ' + fmtLength(total) + ' \u00b7 last leg ' + fmtLength(metresBetween(a, b)) +
        ' @ ' + bearing(a, b).toFixed(0) + '\u00b0';
    }
    var src = map.getSource('measure');
    if (src) {
      var feats = measurePts.map(function (c) { return { type: 'Feature', geometry: { type: 'Point', coordinates: c }, properties: {} }; });
      if (measurePts.length >= 2) feats.push({ type: 'Feature', geometry: { type: 'LineString', coordinates: measurePts }, properties: {} });
      src.setData({ type: 'FeatureCollection', features: feats });
    }
  }
  function setMode(next) {
    if (mode === next) next = null;
    if (mode === 'measure') measurePts = [];
    mode = next;
    $('tool-measure').classList.toggle('on', mode === 'measure');
    $('tool-pin').classList.toggle('on', mode === 'pin');
    map.getCanvas().style.cursor = mode ? 'crosshair' : '';
    if (mode === 'measure') map.doubleClickZoom.disable(); else map.doubleClickZoom.enable();
    drawMeasure();
  }
  function download(href, name) {
    var a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
  }
  function exportGpx() {
    var lines = ['<?xml version="1.0" encoding="UTF-8"?>',
      '<gpx version="1.1" creator="Kestrune" xmlns="http://www.topografix.com/GPX/1/1">'];
    pins.forEach(function (p) {
      lines.push('  <wpt lat="' + p.c[1].toFixed(7) + '" lon="' + p.c[0].toFixed(7) + '"><name>' + escapeXml(p.name) + '</name></wpt>');
    });
    lines.push('  <trk><name>' + escapeXml(SURVEY || 'Survey') + '</name><trkseg>');
    points.forEach(function (pt) {
      var depth = num(pt.p.depth_m) || 0;
      var t = num(pt.p.timestamp_ms);
      lines.push('    <trkpt lat="' + pt.c[1].toFixed(7) + '" lon="' + pt.c[0].toFixed(7) + '"><ele>' + (-depth).toFixed(2) +
        '</ele>' + (t !== null ? '<time>' + new Date(t).toISOString() + '</time>' : '') + '</trkpt>');
    });
    lines.push('  </trkseg></trk>', '</gpx>');
    var url = URL.createObjectURL(new Blob([lines.join('\n') + '\n'], { type: 'application/gpx+xml' }));
    download(url, (SURVEY || 'survey') + '.gpx');
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }
  function snapshot() {
    map.once('render', function () {
      download(map.getCanvas().toDataURL('image/png'), (SURVEY || 'survey') + '_view.png');
    });
    map.triggerRepaint();
  }
  function tilt() {
    if (map.getPitch() < 10) map.easeTo({ pitch: 55, bearing: map.getBearing() });
    else map.easeTo({ pitch: 0, bearing: 0 });
  }

  // ---- pop-ups ----
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function line() { return document.createElement('br'); }
  function popup(lngLat, node) {
    new maplibregl.Popup({ maxWidth: '280px' }).setLngLat(lngLat).setDOMContent(node).addTo(map);
  }
  function pinPopup(index, lngLat) {
    var p = pins[index];
    if (!p) return;
    var box = el('div');
    var input = el('input');
    input.type = 'text';
    input.value = p.name;
    input.addEventListener('change', function () { p.name = input.value; savePins(); });
    box.appendChild(input);
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtPos(p.c[0], p.c[1])));
    box.appendChild(line());
    var del = el('button', 'Delete waypoint');
    del.type = 'button';
    var pop = new maplibregl.Popup({ maxWidth: '280px' }).setLngLat(lngLat).setDOMContent(box).addTo(map);
    del.addEventListener('click', function () {
      pins.splice(index, 1);
      savePins();
      pop.remove();
    });
    box.appendChild(del);
  }
  function targetPopup(props, lngLat) {
    var box = el('div');
    var cls = typeof props.classification === 'string' ? props.classification : '';
    box.appendChild(el('b', cls));
    var extra = ' (' + (props.size_class || '') + (props.behavior ? ', ' + props.behavior : '') + ')';
    box.appendChild(document.createTextNode(extra));
    box.appendChild(line());
    var height = num(props.height_m);
    if (cls === 'fish' || cls === 'baitball') {
      box.appendChild(document.createTextNode('at ' + fmtDepth(num(props.range_m) || 0) + ', ' +
        fmtDepth(height || 0) + ' off the bottom'));
    } else {
      box.appendChild(document.createTextNode(fmtLength(num(props.length_m) || 0) + ' \u00d7 ' +
        fmtLength(num(props.width_m) || 0) + (height !== null ? ', about ' + fmtDepth(height) + ' high' : '')));
    }
    if (props.note) {
      box.appendChild(line());
      box.appendChild(document.createTextNode(String(props.note)));
    }
    box.appendChild(line());
    var sightings = num(props.sightings) || 0;
    box.appendChild(document.createTextNode('Confidence ' + Math.round((num(props.confidence) || 0) * 100) +
      '% \u00b7 water ' + fmtDepth(num(props.depth_m) || 0) + (sightings > 1 ? ' \u00b7 seen ' + sightings + '\u00d7' : '')));
    box.appendChild(line());
    box.appendChild(el('i', 'Experimental: a candidate, not an identification.'));
    popup(lngLat, box);
  }
  function nearestPopup(lngLat) {
    if (!points.length) return;
    var c = [lngLat.lng, lngLat.lat];
    var k = Math.cos(rad(c[1]));
    var best = null;
    var bestD = Infinity;
    points.forEach(function (pt) {
      var dx = (pt.c[0] - c[0]) * k;
      var dy = pt.c[1] - c[1];
      var d = dx * dx + dy * dy;
      if (d < bestD) { bestD = d; best = pt; }
    });
    var off = metresBetween(best.c, c);
    if (off > 150) return;
    var box = el('div');
    box.appendChild(el('b', fmtDepth(num(best.p.depth_m) || 0)));
    box.appendChild(document.createTextNode(' deep at nearest ping #' + best.p.sequence));
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtLength(off) + ' off track'));
    var hard = num(best.p.bottom_hardness);
    if (hard !== null) {
      box.appendChild(line());
      box.appendChild(document.createTextNode('Bottom ' + Math.round(hard * 100) + '% hard (' + best.p.bottom_type + ')'));
    }
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtPos(c[0], c[1])));
    popup(lngLat, box);
  }
  map.on('click', function (e) {
    var c = [e.lngLat.lng, e.lngLat.lat];
    if (mode === 'measure') {
      measurePts.push(c);
      drawMeasure();
      return;
    }
    if (mode === 'pin') {
      pins.push({ c: c, name: 'WPT ' + (pins.length + 1) });
      savePins();
      setMode(null);
      return;
    }
    var layers = ['pins', 'targets'].filter(function (id) { return map.getLayer(id); });
    var hits = layers.length ? map.queryRenderedFeatures(e.point, { layers: layers }) : [];
    var pin = hits.filter(function (f) { return f.layer.id === 'pins'; })[0];
    if (pin) return pinPopup(pin.properties.index, e.lngLat);
    var target = hits.filter(function (f) { return f.layer.id === 'targets'; })[0];
    if (target) return targetPopup(target.properties, e.lngLat);
    nearestPopup(e.lngLat);
  });
  map.on('dblclick', function (e) {
    if (mode === 'measure') {
      e.preventDefault();
      setMode(null);
    }
  });
  map.on('mousemove', function (e) {
    setText('readout', fmtPos(e.lngLat.lng, e.lngLat.lat) + '  z' + map.getZoom().toFixed(1));
  });

  Object.assign(V, {
    drawMeasure: drawMeasure, exportGpx: exportGpx, setMode: setMode, snapshot: snapshot, tilt: tilt
  });
})(window.KTViewer);
