// The interactive Measure tab: a zoomable canvas over the report's waterfalls and mosaic, the
// measuring tools, hand-entered fish height, saved measurements and their exports, the display
// and water-column panels and the closer-look box. Started by KTMeasureInit on the tab's first
// showing; every result comes from KTMeasure.
(function (root) {
  'use strict';

  var KTMeasure = root.KTMeasure;
  var G = root.KTGeom;
  var D = root.KTDisplay;
  var KIND_LABEL = KTMeasure.KIND_LABEL, fmtVal = KTMeasure.fmtVal, pickPx = KTMeasure.pickPx, storageBase = KTMeasure.storageBase, newId = KTMeasure.newId, buildViews = KTMeasure.buildViews, compute = KTMeasure.compute, exportRows = KTMeasure.exportRows, csvText = KTMeasure.csvText, geojsonText = KTMeasure.geojsonText, baseName = KTMeasure.baseName, TOOLS = KTMeasure.TOOLS, REGION_TOOLS = KTMeasure.REGION_TOOLS, readoutHead = KTMeasure.readoutHead, boxCorners = KTMeasure.boxCorners, addPoint = KTMeasure.addPoint, wcDefault = KTMeasure.wcDefault, wcSteps = KTMeasure.wcSteps, mosaicIntensity = KTMeasure.mosaicIntensity, mosaicMeasurable = KTMeasure.mosaicMeasurable, regionSummary = KTMeasure.regionSummary, runRemoved = KTMeasure.runRemoved, capitalised = KTMeasure.capitalised;
  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  if (typeof document === 'undefined' || !KTMeasure) return;

  var W_ = root.KTWaterColumn;
  var R = typeof root.REPORT === 'object' && root.REPORT ? root.REPORT : {};
  var META = R.meta || {};
  var HIDE = META.hide_positions === true;
  var BASE = storageBase(META);
  var MS = { views: buildViews(R, HIDE), view: null, tool: 'pan', zoom: 1, ox: 0, oy: 0, pts: [],
    hand: { on: false, h: 2, sh: 0.2 }, selected: null, region: null, regionTool: null, pictures: {} };
  KTMeasure.state = MS;

  function stored(key, fallback) {
    try { var v = localStorage.getItem(key); return v === null ? fallback : JSON.parse(v); } catch (e) { return fallback; }
  }
  function store(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* storage blocked */ }
  }
  function savedList() {
    var list = stored(BASE, []);
    return Array.isArray(list) ? list.filter(function (m) { return m && Array.isArray(m.pts); }) : [];
  }
  function setBadge() {
    var b = document.getElementById('measure-badge');
    var n = savedList().length;
    if (b) b.textContent = n ? String(n) : '';
  }
  setBadge();
  (function closerLooksBadge() {
    var n = Array.isArray(root.CLOSER_LOOKS) ? root.CLOSER_LOOKS.filter(Boolean).length : 0;
    var button = document.querySelector('.tabs button[data-tab="measure"]');
    if (!n || !button) return;
    var badge = document.createElement('span');
    badge.className = 'badge closer';
    badge.title = 'Closer looks';
    badge.textContent = String(n);
    button.appendChild(document.createTextNode(' '));
    button.appendChild(badge);
  })();

  var ui = {};
  var gradients = D.makePalettes(R.palettes);
  function E(tag, attrs, kids) { return root.KTReport.el(tag, attrs, kids); }
  function viewById(id) { return MS.views.filter(function (v) { return v.id === id; })[0] || null; }
  function displayOf(view) {
    var all = stored(BASE + '.display', {});
    return (all && all[view.id]) || D.balanced(view.tone, view.cmap);
  }
  function wcOf(view) {
    var all = stored(BASE + '.wc', {});
    return Object.assign(wcDefault(view, R), (all && all[view.id]) || {});
  }
  function frac(view) {
    return view.kind === 'wf' && !view.wf.down ? wcOf(view).frac : 0;
  }
  function pickSigma() { return pickPx(MS.zoom); }

  // ---- pictures ----
  // An untainted picture for a path: the file, else its data script beside it.
  function loadImage(src) {
    return new Promise(function (resolve, reject) {
      var img = new Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { reject(new Error('missing')); };
      img.src = src;
    });
  }
  function readable(img) {
    try {
      var c = document.createElement('canvas');
      c.width = c.height = 1;
      var x = c.getContext('2d');
      x.drawImage(img, 0, 0, 1, 1);
      x.getImageData(0, 0, 1, 1);
      return true;
    } catch (e) { return false; }
  }
  function loadScriptOnce(src) {
    return new Promise(function (resolve) {
      var s = document.createElement('script');
      s.onload = s.onerror = function () { resolve(); };
      s.src = src;
      document.head.appendChild(s);
    });
  }
  function picture(src, needPixels) {
    var key = src + (needPixels ? '|px' : '');
    if (MS.pictures[key]) return MS.pictures[key];
    MS.pictures[key] = loadImage(src).then(function (img) {
      if (!needPixels || readable(img)) return img;
      throw new Error('tainted');
    }).catch(function (e) {
      if (!needPixels) throw e;
      var name = src.split('/').pop();
      var store = function () { return root.KT_INTENSITY && root.KT_INTENSITY[name]; };
      return (store() ? Promise.resolve() : loadScriptOnce(src.replace(/\.png$/, '.js'))).then(function () {
        if (!store()) throw new Error('unreadable');
        return loadImage(store());
      });
    });
    return MS.pictures[key];
  }
  // The red channel of an intensity picture at its native size.
  function redChannel(img) {
    var c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    var x = c.getContext('2d');
    x.drawImage(img, 0, 0);
    var d = x.getImageData(0, 0, c.width, c.height).data;
    var red = new Uint8Array(c.width * c.height);
    for (var i = 0; i < red.length; i++) red[i] = d[i * 4 + 3] ? d[i * 4] : 0;
    return { red: red, aw: c.width, ah: c.height };
  }
  function fullHistogram(img) {
    var scale = Math.min(1, 1500 / Math.max(img.naturalWidth, img.naturalHeight));
    var c = document.createElement('canvas');
    c.width = Math.max(1, Math.round(img.naturalWidth * scale));
    c.height = Math.max(1, Math.round(img.naturalHeight * scale));
    var x = c.getContext('2d');
    x.imageSmoothingEnabled = false;
    x.drawImage(img, 0, 0, c.width, c.height);
    var d = x.getImageData(0, 0, c.width, c.height).data;
    var h = new Float64Array(256);
    for (var i = 0; i < d.length; i += 4) if (d[i + 3]) h[d[i]] += 1;
    return h;
  }
  function intensityPath(view) {
    if (view.kind === 'mos') return mosaicIntensity(R.geo, wcOf(view).frac);
    return view.intensity;
  }
  // Everything a view draws from: {img (coloured or intensity), intensity flag, parts}.
  function viewSource(view) {
    var path = intensityPath(view);
    var colour = view.kind === 'stitch' ? null : view.image;
    if (!path) return picture(colour, false).then(function (img) { return { img: img, intensity: false }; });
    var parts = view.kind === 'stitch' ? [view.port, view.starboard] : [view];
    return Promise.all(parts.map(function (v) { return picture(v.kind === 'mos' ? path : v.intensity, true); })).then(function (imgs) {
      var src = { img: imgs[0], intensity: true, parts: null };
      if (view.kind !== 'mos') {
        src.parts = parts.map(function (v, i) {
          var cache = MS.pictures['red|' + v.id] || (MS.pictures['red|' + v.id] = redChannel(imgs[i]));
          return Object.assign({ wf: v.wf, view: v, gammaEnc: D.toneOf(v.tone).encode_gamma }, cache);
        });
      }
      var hkey = 'hist|' + path;
      src.histogram = MS.pictures[hkey] || (MS.pictures[hkey] = fullHistogram(imgs[0]));
      return src;
    }, function () {
      MS.noIntensity = true;
      if (!colour) throw new Error('The picture ' + path + ' is not next to this page.');
      return picture(colour, false).then(function (img) { return { img: img, intensity: false }; });
    });
  }

  // ---- geometry of the canvas ----
  function stageSize() {
    return { w: ui.stage.clientWidth || 800, h: ui.stage.clientHeight || 500 };
  }
  function clampPan() {
    var v = MS.view, s = stageSize();
    var pw = v.W * MS.zoom, ph = v.H * MS.zoom;
    MS.ox = pw > s.w ? Math.min(0, Math.max(s.w - pw, MS.ox)) : (s.w - pw) / 2;
    MS.oy = ph > s.h ? Math.min(0, Math.max(s.h - ph, MS.oy)) : (s.h - ph) / 2;
  }
  function fit() {
    var v = MS.view, s = stageSize();
    if (v.kind === 'wf') {
      MS.zoom = s.w / v.W;
      MS.ox = 0;
      MS.oy = 0;
    } else {
      MS.zoom = Math.min(s.w / v.W, s.h / v.H);
    }
    MS.zoom = Math.max(0.02, Math.min(80, MS.zoom));
    clampPan();
  }
  function zoomAbout(f, sx, sy) {
    var z = Math.max(0.02, Math.min(80, MS.zoom * f));
    MS.ox = sx - (sx - MS.ox) * z / MS.zoom;
    MS.oy = sy - (sy - MS.oy) * z / MS.zoom;
    MS.zoom = z;
    clampPan();
    draw();
  }
  function centreOn(x, y, zoom) {
    var s = stageSize();
    MS.zoom = Math.max(MS.zoom, zoom);
    MS.ox = s.w / 2 - x * MS.zoom;
    MS.oy = s.h / 2 - y * MS.zoom;
    clampPan();
  }
  // Drawn (display) picture x <-> picture x of the recording, through the water-column setting.
  function toScreen(q) {
    var v = MS.view, x = q.x, f = frac(v);
    if (f) {
      var dx = v.wf.toDisplayX(q.x, q.y, f);
      x = dx === null ? v.wf.edgeX(q.y, f) : dx;
    }
    return { x: MS.ox + x * MS.zoom, y: MS.oy + q.y * MS.zoom };
  }
  function toPicture(sx, sy) {
    var v = MS.view;
    var q = { x: (sx - MS.ox) / MS.zoom, y: (sy - MS.oy) / MS.zoom };
    q.x = Math.max(0, Math.min(v.W, q.x));
    q.y = Math.max(0, Math.min(v.H, q.y));
    var f = frac(v);
    if (f) {
      var x = v.wf.fromDisplayX(q.x, q.y, f);
      q.x = x === null ? v.wf.xOfSlant(v.wf.drawHeight(v.wf.ping(q.y)), v.wf.ping(q.y)) : Math.max(0, Math.min(v.W, x));
    }
    return q;
  }

  // ---- drawing ----
  var lutCache = {};
  function lutFor(view, settings, histogram) {
    var key = view.id + JSON.stringify(settings);
    if (!lutCache[key]) lutCache[key] = D.buildLUT(settings, view.tone, gradients, histogram);
    return lutCache[key];
  }
  function draw() {
    if (!MS.view || !ui.canvas) return;
    var v = MS.view;
    var s = stageSize();
    var dpr = root.devicePixelRatio || 1;
    var cv = ui.canvas;
    if (cv.width !== Math.round(s.w * dpr) || cv.height !== Math.round(s.h * dpr)) {
      cv.width = Math.round(s.w * dpr);
      cv.height = Math.round(s.h * dpr);
      cv.style.width = s.w + 'px';
      cv.style.height = s.h + 'px';
    }
    var ctx = cv.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#05080c';
    ctx.fillRect(0, 0, cv.width, cv.height);
    ui.zoom.textContent = (MS.zoom >= 1 ? MS.zoom.toFixed(1) : MS.zoom.toFixed(2)) + ' screen px per image px';
    var src = MS.source;
    if (src && src.view === v) {
      drawPicture(ctx, v, src, dpr, s);
    } else if (MS.loadError && MS.loadError.view === v) {
      ctx.fillStyle = '#8a9bb5';
      ctx.font = (14 * dpr) + 'px system-ui, sans-serif';
      ctx.fillText(MS.loadError.text, 16 * dpr, 30 * dpr);
    } else {
      ctx.fillStyle = '#8a9bb5';
      ctx.font = (14 * dpr) + 'px system-ui, sans-serif';
      ctx.fillText(v.kind === 'stitch' || frac(v) || wcOf(v).bal ? 'Loading the pictures...' : 'Loading the picture...', 16 * dpr, 30 * dpr);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (v.kind !== 'mos') drawWaterColumnMarks(ctx, v, s);
    if (v.kind === 'wf') drawRangeScale(ctx, v, s);
    drawOverlays(ctx, v);
  }
  function visibleBox(v, s) {
    var x0 = Math.max(0, -MS.ox / MS.zoom), y0 = Math.max(0, -MS.oy / MS.zoom);
    var x1 = Math.min(v.W, (s.w - MS.ox) / MS.zoom), y1 = Math.min(v.H, (s.h - MS.oy) / MS.zoom);
    return { x0: x0, y0: y0, x1: x1, y1: y1 };
  }
  function drawPicture(ctx, v, src, dpr, s) {
    var b = visibleBox(v, s);
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    var dx = Math.floor((MS.ox + b.x0 * MS.zoom) * dpr), dy = Math.floor((MS.oy + b.y0 * MS.zoom) * dpr);
    var dw = Math.max(1, Math.ceil((b.x1 - b.x0) * MS.zoom * dpr)), dh = Math.max(1, Math.ceil((b.y1 - b.y0) * MS.zoom * dpr));
    var settings = displayOf(v);
    MS.histogram = new Float64Array(256);
    var wc = wcOf(v);
    var redrawn = src.parts && (v.kind === 'stitch' || (v.kind === 'wf' && (frac(v) || wc.bal)));
    if (redrawn) {
      var out = ctx.createImageData(dw, dh);
      var parts = src.parts;
      var luts = parts.map(function (p) { return lutFor(p.view, v.kind === 'stitch' ? settings : settings, src.histogram); });
      var layout = v.kind === 'stitch' ? W_.stitchedLayout(v.halfW, v.port.H, v.starboard.H, v.H) : W_.singleLayout(v.wf);
      var gains = null;
      if (wc.bal) {
        if (!MS.pictures['bal|' + v.id]) MS.pictures['bal|' + v.id] = W_.balanceGains(parts.map(W_.balanceProfile));
        gains = MS.pictures['bal|' + v.id];
      }
      var f = v.kind === 'stitch' ? wc.frac : frac(v);
      W_.redraw(out, dw, dh, function (px, py) {
        return { x: ((dx + px + 0.5) / dpr - MS.ox) / MS.zoom, y: ((dy + py + 0.5) / dpr - MS.oy) / MS.zoom };
      }, layout, parts, f, luts, gains, MS.histogram);
      ctx.putImageData(out, dx, dy);
    } else {
      var sw = src.img.naturalWidth / v.W, sh = src.img.naturalHeight / v.H;
      if (!src.intensity) {
        ctx.imageSmoothingEnabled = MS.zoom < 2;
        ctx.drawImage(src.img, b.x0 * sw, b.y0 * sh, (b.x1 - b.x0) * sw, (b.y1 - b.y0) * sh, dx, dy, dw, dh);
      } else {
        var scratch = MS.scratch || (MS.scratch = document.createElement('canvas'));
        scratch.width = dw;
        scratch.height = dh;
        var sc = scratch.getContext('2d');
        sc.imageSmoothingEnabled = MS.zoom < 2;
        sc.clearRect(0, 0, dw, dh);
        sc.drawImage(src.img, b.x0 * sw, b.y0 * sh, (b.x1 - b.x0) * sw, (b.y1 - b.y0) * sh, 0, 0, dw, dh);
        var px = sc.getImageData(0, 0, dw, dh);
        for (var i = 0; i < px.data.length; i += 4) if (px.data[i + 3]) MS.histogram[px.data[i]] += 1;
        D.recolor(px.data, lutFor(v, settings, src.histogram));
        sc.putImageData(px, 0, 0);
        ctx.drawImage(scratch, dx, dy);
      }
    }
    if (ui.panel && ui.panel.redraw) ui.panel.redraw();
  }
  function drawRangeScale(ctx, v, s) {
    var wf = v.wf, f = frac(v);
    var y = Math.max(0, Math.min(v.H, (20 - MS.oy) / MS.zoom));
    var p = wf.ping(y);
    var cm = wf.colM(p);
    var step = MS.zoom / cm > 2.5 ? 1 : 5;
    ctx.strokeStyle = '#e6edf7';
    ctx.fillStyle = '#e6edf7';
    ctx.font = '11px system-ui, sans-serif';
    ctx.lineWidth = 1;
    for (var m = 0; m < 400; m += step) {
      var sx = MS.ox + wf.drawnX(m, p) * MS.zoom;
      if (sx < 0 || sx > s.w) continue;
      var major = m % 5 === 0;
      ctx.beginPath();
      ctx.moveTo(sx, 0);
      ctx.lineTo(sx, major ? 10 : 6);
      ctx.stroke();
      if (major) ctx.fillText(m + ' m', sx + 2, 20);
    }
    if (f) {
      ctx.fillText(f >= 1 ? 'ground range from the track' : Math.round(f * 100) + ' % of the water column removed (distance from the transducer minus ' +
        (f * wf.drawHeight(p)).toFixed(1) + ' m)', 8, 34);
    }
  }
  function partsOf(v) {
    if (v.kind === 'stitch') return [{ wf: v.port.wf, sign: -1, view: v.port }, { wf: v.starboard.wf, sign: 1, view: v.starboard }];
    return v.kind !== 'wf' || v.wf.down ? [] : [{ wf: v.wf, sign: 0, view: v }];
  }
  // x of drawn distance D on a part of the shown view.
  function drawnXOf(v, part, D, p) {
    if (part.sign === 0) return part.wf.drawnX(D, p);
    return v.halfW + part.sign * D / part.wf.colM(p);
  }
  function drawWaterColumnMarks(ctx, v, s) {
    var wc = wcOf(v);
    var f = v.kind === 'stitch' ? wc.frac : frac(v);
    var b = visibleBox(v, s);
    partsOf(v).forEach(function (part) {
      var wf = part.wf;
      var rowOf = function (y) { return wf.ping(y * wf.H / v.H); };
      if (f < 1 && wc.edge) {
        var stepRows = Math.max(1, Math.round(3 / MS.zoom));
        var prev = null;
        for (var y = Math.floor(b.y0); y <= b.y1; y += stepRows) {
          var p = rowOf(y);
          var x = drawnXOf(v, part, wf.drawHeight(p) * (1 - f), p);
          var pt = { x: MS.ox + x * MS.zoom, y: MS.oy + y * MS.zoom, filled: wf.heights().filled[Math.round(p)] };
          if (prev) {
            ctx.beginPath();
            ctx.setLineDash(pt.filled ? [4, 3] : []);
            ctx.strokeStyle = pt.filled ? '#ff9f43' : '#4fd1c5';
            ctx.lineWidth = 1.4;
            ctx.moveTo(prev.x, prev.y);
            ctx.lineTo(pt.x, pt.y);
            ctx.stroke();
          }
          prev = pt;
        }
        ctx.setLineDash([]);
      }
      if (f >= 1 && wc.gap && MS.source && MS.source.parts) {
        var src = MS.source.parts.filter(function (q) { return q.wf === wf; })[0];
        var gap = src ? W_.gapEstimate(src) : null;
        if (!gap || !gap.seen) return;
        ctx.save();
        ctx.beginPath();
        for (var yy = Math.floor(b.y0); yy <= b.y1; yy += 1) {
          var pp = rowOf(yy);
          var x0 = drawnXOf(v, part, 0, pp), x1 = drawnXOf(v, part, gap.half(wf.drawHeight(pp)), pp);
          ctx.rect(MS.ox + Math.min(x0, x1) * MS.zoom, MS.oy + yy * MS.zoom, Math.abs(x1 - x0) * MS.zoom, MS.zoom + 0.5);
        }
        ctx.fillStyle = 'rgba(190,190,190,.22)';
        ctx.fill();
        ctx.clip();
        ctx.strokeStyle = 'rgba(190,190,190,.5)';
        ctx.lineWidth = 1;
        for (var d = -s.h; d < s.w; d += 9) {
          ctx.beginPath();
          ctx.moveTo(d, s.h);
          ctx.lineTo(d + s.h, 0);
          ctx.stroke();
        }
        ctx.restore();
      }
    });
  }
  function shapePath(ctx, pts, closed) {
    ctx.beginPath();
    pts.forEach(function (q, i) {
      var p = toScreen(q);
      if (i) ctx.lineTo(p.x, p.y); else ctx.moveTo(p.x, p.y);
    });
    if (closed) ctx.closePath();
  }
  function drawShape(ctx, kind, pts, colour, width, label, numbered) {
    if (!pts.length) return;
    var closed = kind === 'box' || kind === 'poly' || kind === 'lasso' || kind === 'rect';
    ctx.strokeStyle = colour;
    ctx.fillStyle = colour;
    ctx.lineWidth = width;
    if (kind === 'circle' && pts.length === 2) {
      var c = toScreen(pts[0]), e = toScreen(pts[1]);
      ctx.beginPath();
      ctx.arc(c.x, c.y, Math.hypot(e.x - c.x, e.y - c.y), 0, 2 * Math.PI);
    } else if (kind === 'rect' && pts.length === 2) {
      shapePath(ctx, boxCorners(pts[0], pts[1]), true);
    } else {
      shapePath(ctx, pts, closed && pts.length > 2);
    }
    ctx.stroke();
    if (closed || kind === 'circle') {
      ctx.globalAlpha = 0.15;
      ctx.fill();
      ctx.globalAlpha = 1;
    }
    if (numbered) {
      ctx.font = '11px system-ui, sans-serif';
      pts.forEach(function (q, i) {
        var p = toScreen(q);
        ctx.beginPath();
        ctx.arc(p.x, p.y, 4, 0, 2 * Math.PI);
        ctx.fill();
        ctx.fillText(String(i + 1), p.x + 6, p.y - 6);
      });
    }
    if (label) {
      var a = toScreen(pts[0]);
      ctx.font = '12px system-ui, sans-serif';
      ctx.fillText(label, a.x + 8, a.y + 16);
    }
  }
  function drawOverlays(ctx, v) {
    savedList().forEach(function (m) {
      if (m.view !== v.id) return;
      var sel = m.id === MS.selected;
      drawShape(ctx, m.kind, m.pts, sel ? '#ffd24a' : '#5cc8ff', sel ? 2.5 : 1.5, m.name, true);
    });
    drawShape(ctx, MS.tool === 'shadow' ? 'ruler' : MS.tool, MS.pts, '#ff8a5c', 2, null, true);
    if (MS.region && MS.region.view === v.id) drawShape(ctx, MS.region.shape, MS.region.pts, '#7be27b', 2, 'closer look', false);
    if (MS.drawing) drawShape(ctx, MS.drawing.shape, MS.drawing.pts, '#7be27b', 2, null, false);
  }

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
    var p = MS.pts.length ? v.wf.ping(MS.pts[0].y) : v.wf.ping((stageSize().h / 2 - MS.oy) / MS.zoom);
    var alt = v.wf.altitude(p, null);
    var text = alt.ok ? fmtVal(alt.h) + ' m ± ' + fmtVal(alt.sh) : alt.h > 0 ? fmtVal(alt.h) + ' m, not trusted here' : 'no value';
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
    function apply() {
      h.value = String(MS.hand.h);
      slider.value = String(MS.hand.h);
      sh.value = String(MS.hand.sh);
      refreshReadout();
      draw();
    }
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
        if (x > 0) MS.hand.h = x;
        apply();
      });
    });
    sh.addEventListener('input', function () {
      var x = parseFloat(sh.value);
      if (x > 0) MS.hand.sh = x;
      refreshReadout();
    });
    box.appendChild(ui.fileHeight);
    box.appendChild(E('label', null, [on, ' I know the fish height (cable out, speed): use mine']));
    box.appendChild(E('label', { class: 'ms-row' }, ['Fish height above the bottom ', h, ' m']));
    box.appendChild(slider);
    box.appendChild(E('label', { class: 'ms-row' }, ['± ', sh, ' m']));
    box.appendChild(E('p', { class: 'note', text: 'Results are marked "fish height entered by hand".' }));
    return box;
  }

  // ---- saved list and exports ----
  function renderSaved() {
    var list = savedList();
    var host = root.KTReport.clear(ui.saved);
    ui.savedCount.textContent = list.length ? String(list.length) : '';
    setBadge();
    if (!list.length) {
      host.appendChild(E('p', { class: 'note', text: 'Nothing saved yet. What you save is kept in this browser only.' }));
      return;
    }
    list.forEach(function (m) {
      var view = viewById(m.view);
      var res = view ? compute(m.kind, view, m.pts, m.hand, 1) : null;
      var name = E('input', { type: 'text', class: 'ms-name', value: m.name || '' });
      name.addEventListener('change', function () {
        var all = savedList();
        all.forEach(function (x) { if (x.id === m.id) x.name = name.value; });
        store(BASE, all);
        draw();
      });
      var show = E('button', { type: 'button', class: 'chip', text: 'Show' });
      show.addEventListener('click', function () { showSaved(m); });
      var del = E('button', { type: 'button', class: 'chip', text: 'Delete' });
      del.addEventListener('click', function () {
        store(BASE, savedList().filter(function (x) { return x.id !== m.id; }));
        renderSaved();
        draw();
      });
      var lines = [E('div', { class: 'ms-saved-head' }, [name, show, del]),
        E('div', { class: 'note', text: KIND_LABEL[m.kind] + ' · ' + (view ? view.label : '?') })];
      if (res && res.rows.length) lines.push(E('div', { text: res.rows[0][1] }));
      if (m.hand) lines.push(E('div', { class: 'note', text: 'Fish height entered by hand' }));
      else if (view && view.kind === 'wf' && view.wf.set.alt_src === 'first_return') {
        lines.push(E('div', { class: 'note', text: 'Fish height estimated from the first bottom return, no altimeter' }));
      }
      if (res && res.warnings.length) {
        lines.push(E('div', { class: 'ms-warn', text: res.warnings.length + (res.warnings.length === 1 ? ' warning' : ' warnings') + ': ' + res.warnings[0] }));
      }
      host.appendChild(E('div', { class: 'ms-saved' + (m.id === MS.selected ? ' selected' : '') }, lines));
    });
  }
  function showSaved(m) {
    var view = viewById(m.view);
    if (!view) return;
    MS.selected = m.id;
    selectView(view.id, true);
    var xs = m.pts.map(function (q) { return q.x; }), ys = m.pts.map(function (q) { return q.y; });
    centreOn((Math.min.apply(null, xs) + Math.max.apply(null, xs)) / 2, (Math.min.apply(null, ys) + Math.max.apply(null, ys)) / 2, view.kind === 'wf' ? 4 : 2);
    renderSaved();
    draw();
  }
  function saveCurrent() {
    if (!MS.result || !MS.result.ok) return;
    var list = savedList();
    list.push({ id: newId(Date.now(), Math.random()), name: ui.name.value.trim() || ui.name.placeholder, kind: MS.tool,
      view: MS.view.id, pts: MS.pts.map(function (q) { return { x: q.x, y: q.y }; }), hand: handNow(), created: new Date().toISOString() });
    store(BASE, list);
    MS.pts = [];
    ui.name.value = '';
    renderSaved();
    refreshReadout();
    draw();
  }
  function exportSaved(kind) {
    var list = savedList();
    if (!list.length) return;
    var rows = exportRows(list, MS.views, stored(BASE + '.display', {}), META, HIDE);
    var base = baseName(META.title);
    if (kind === 'csv') root.KTReport.download(base + '_measurements.csv', csvText(rows), 'text/csv');
    else root.KTReport.download(base + '_measurements.geojson', geojsonText(rows, stored(BASE + '.display', {}), HIDE), 'application/geo+json');
  }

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
        draw();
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
    if (v.kind === 'mos') loadSource(v);
    buildWcPanel();
    refreshReadout();
    draw();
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
    var shown = partsOf(v);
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
    partsOf(v).forEach(function (part) {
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
    var q = toPicture(sx, sy);
    if (v.kind === 'mos') {
      if (HIDE) return '';
      var ll = v.mos.toLatLon(q.x, q.y);
      return ll[0].toFixed(6) + ', ' + ll[1].toFixed(6);
    }
    if (v.kind === 'stitch') return 'stitched view (display only)' + gapNote(v, q.y);
    var pt = v.wf.point(q.x, q.y, pickSigma(), handNow());
    var t = 'ping ' + Math.round(pt.p) + ' · slant ' + fmtVal(pt.r) + ' m';
    if (pt.g !== null) t += ' · ground ' + fmtVal(pt.g) + ' m';
    if (finite(pt.t)) t += ' · ' + Math.round(pt.t) + ' s';
    return t + gapNote(v, q.y);
  }

  // ---- views and tools ----
  function loadSource(v) {
    MS.source = null;
    MS.loadError = null;
    viewSource(v).then(function (src) {
      src.view = v;
      if (MS.view === v) { MS.source = src; draw(); buildDisplayPanel(); buildWcPanel(); }
    }, function (e) {
      if (MS.view === v) {
        MS.loadError = { view: v, text: e && /^The picture/.test(e.message) ? e.message : 'The picture ' + (v.image || intensityPath(v)) + ' is not next to this page.' };
        draw();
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
    refreshReadout();
    draw();
  }
  function selectView(id, keepZoom) {
    var v = viewById(id) || MS.views[0];
    var changed = MS.view !== v;
    MS.view = v;
    MS.noIntensity = false;
    ui.viewPick.value = v.id;
    MS.pts = [];
    if (changed) { MS.region = null; refreshRegion(); }
    if (!keepZoom || changed) fit();
    setTool(v.kind === 'stitch' ? 'pan' : MS.tool);
    buildDisplayPanel();
    buildWcPanel();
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
    centreOn(wf.xOfSlant(r, best), wf.row(best), 4);
    draw();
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
      if (MS.regionTool && !blockedReason(MS.view) && MS.view.kind !== 'stitch') {
        MS.drawing = { shape: MS.regionTool, pts: [toPicture(p.x, p.y), toPicture(p.x, p.y)] };
        if (MS.regionTool === 'lasso') MS.drawing.pts = [toPicture(p.x, p.y)];
        press.region = true;
        return;
      }
      MS.pts.forEach(function (q, i) {
        var s = toScreen(q);
        if (press.drag < 0 && Math.hypot(s.x - p.x, s.y - p.y) <= 14) press.drag = i;
      });
    });
    cv.addEventListener('pointermove', function (e) {
      var p = local(e);
      if (!pointers[e.pointerId]) {
        ui.hover.textContent = hoverText(p.x, p.y);
        return;
      }
      pointers[e.pointerId] = p;
      var ids = Object.keys(pointers);
      if (pinch && ids.length === 2) {
        var a = pointers[ids[0]], b = pointers[ids[1]];
        var d = Math.hypot(a.x - b.x, a.y - b.y);
        if (pinch.d > 0) zoomAbout(d / pinch.d, (a.x + b.x) / 2, (a.y + b.y) / 2);
        pinch.d = d;
        return;
      }
      if (!press) return;
      if (Math.hypot(p.x - press.x, p.y - press.y) > 6) press.moved = true;
      if (press.region) {
        var q = toPicture(p.x, p.y);
        if (MS.drawing.shape === 'lasso') MS.drawing.pts.push(q); else MS.drawing.pts[1] = q;
        draw();
      } else if (press.drag >= 0) {
        MS.pts[press.drag] = toPicture(p.x, p.y);
        if (MS.tool === 'box' && MS.pts.length === 4) {
          var i = press.drag, o = MS.pts[(i + 2) % 4];
          MS.pts = i % 2 === 0 ? boxCorners(MS.pts[i], o) : MS.pts;
        }
        refreshReadout();
        draw();
      } else if (press.moved) {
        MS.ox = press.ox + p.x - press.x;
        MS.oy = press.oy + p.y - press.y;
        clampPan();
        draw();
      }
    });
    function end(e) {
      var p = local(e);
      delete pointers[e.pointerId];
      if (pinch) { if (Object.keys(pointers).length < 2) pinch = null; return; }
      if (!press) return;
      var was = press;
      press = null;
      if (was.region) { finishRegion(); return; }
      if (was.moved || was.drag >= 0) return;
      if (MS.tool === 'pan' || blockedReason(MS.view)) { if (blockedReason(MS.view)) refreshReadout(); return; }
      MS.pts = addPoint(MS.tool, MS.pts, toPicture(p.x, p.y));
      MS.selected = null;
      refreshReadout();
      draw();
    }
    cv.addEventListener('pointerup', end);
    cv.addEventListener('pointercancel', function (e) { delete pointers[e.pointerId]; press = null; pinch = null; });
    cv.addEventListener('wheel', function (e) {
      e.preventDefault();
      var p = local(e);
      if (MS.view.kind === 'mos' || e.ctrlKey || e.shiftKey || e.altKey) zoomAbout(Math.exp(-e.deltaY * 0.0015), p.x, p.y);
      else { MS.oy -= e.deltaY; clampPan(); draw(); refreshHand(); }
    }, { passive: false });
  }

  // ---- closer look ----
  function askApi() { return root.KTAsk || null; }
  function finishRegion() {
    var d = MS.drawing;
    MS.drawing = null;
    if (!d) return;
    var z = MS.zoom;
    var keep = false;
    if (d.shape === 'lasso') {
      d.pts = G.rdpClosed(d.pts, 2 / z);
      keep = d.pts.length >= 3;
    } else if (d.shape === 'circle') {
      keep = Math.hypot(d.pts[1].x - d.pts[0].x, d.pts[1].y - d.pts[0].y) * z >= 8;
    } else {
      keep = (Math.abs(d.pts[1].x - d.pts[0].x) + Math.abs(d.pts[1].y - d.pts[0].y)) * z >= 8;
    }
    if (keep) MS.region = { view: MS.view.id, shape: d.shape, pts: d.pts };
    refreshRegion();
    draw();
  }
  function currentRegion() {
    var r = MS.region;
    if (!r) return null;
    var v = viewById(r.view);
    var pts = r.shape === 'rect' ? r.pts : r.pts;
    return regionSummary(v, r.shape, pts, MS.views, handNow(), HIDE);
  }
  function closerBody(sum, note) {
    var site = askApi() ? askApi().site() : null;
    var body = { v: 1, id: 'cl-' + Date.now().toString(36) + Math.floor(Math.random() * 1296).toString(36),
      survey: site ? site.survey : META.title, rec: site ? site.recording : '', file: META.input_file,
      view: MS.region.view, region: sum.region, note: note.trim() };
    if (MS.region && handNow()) body.fish_height_by_hand = { h: MS.hand.h, sh: MS.hand.sh };
    return body;
  }
  function refreshRegion() {
    if (!ui.closer) return;
    var has = !!MS.region;
    ui.closerHint.hidden = has;
    ui.closerForm.hidden = !has;
    if (has) ui.regionText.textContent = currentRegion().text;
    Array.prototype.forEach.call(ui.regionTools.children, function (b) {
      b.classList.toggle('on', b.getAttribute('data-region') === MS.regionTool);
    });
  }
  function renderSent() {
    var list = stored(BASE + '.sent', []);
    var host = root.KTReport.clear(ui.sent);
    if (!Array.isArray(list) || !list.length) return;
    host.appendChild(E('p', { class: 'note', text: 'Requests sent from this browser:' }));
    list.slice().reverse().forEach(function (r) {
      host.appendChild(E('div', { class: 'note', text: new Date(r.at).toLocaleString() + ' · ' + r.region + (r.note ? ' · “' + r.note + '”' : '') }));
    });
  }
  function sendCloser() {
    var sum = currentRegion();
    if (!sum) return;
    var body = closerBody(sum, ui.note.value);
    var A = askApi();
    var fileName = 'closer-look-request-' + body.id + '.json';
    var offerFile = function () {
      root.KTReport.download(fileName, JSON.stringify(body, null, 1), 'application/json');
      ui.closerStatus.textContent = 'Saved a request file (' + fileName + '). Nothing was sent: email it back to whoever gave you this report.';
    };
    ui.fallback.hidden = true;
    if (!A || !A.site()) { offerFile(); return; }
    ui.closerSend.disabled = true;
    ui.closerStatus.textContent = 'Sending...';
    A.send(A.closerFields(body, A.site())).then(function (answer) {
      ui.closerSend.disabled = false;
      if (answer.state === 'saved') {
        var sent = stored(BASE + '.sent', []);
        sent = (Array.isArray(sent) ? sent : []).concat([{ id: body.id, at: new Date().toISOString(), note: body.note, region: sum.text }]).slice(-30);
        store(BASE + '.sent', sent);
        ui.note.value = '';
        ui.closerStatus.textContent = 'Sent (request ' + body.id + '). The operator looks at it first; a closer-look sheet will appear under "Closer looks" on this page when it is ready.';
        renderSent();
        return;
      }
      ui.closerStatus.textContent = answer.state === 'signedOut' ? 'You are signed out: sign in on the reviewer site, come back to this page and press Send again.'
        : answer.state === 'failed' ? answer.error : 'The site did not confirm (' + answer.status + '). Your request was not saved.';
      ui.fallback.hidden = false;
      ui.fallback.onclick = offerFile;
    });
  }
  function buildCloser() {
    var onSite = !!(askApi() && askApi().site());
    ui.closer = E('details', { class: 'card ms-closer', id: 'closer-look' }, [E('summary', { text: 'Circle it and ask for a closer look' })]);
    ui.regionTools = E('div', { class: 'ms-tools' });
    REGION_TOOLS.forEach(function (t) {
      var b = E('button', { type: 'button', class: 'chip', 'data-region': t.key, text: t.label, title: t.help });
      b.addEventListener('click', function () {
        MS.regionTool = MS.regionTool === t.key ? null : t.key;
        ui.closer.open = true;
        ui.closerHelp.textContent = MS.regionTool ? t.help : '';
        refreshRegion();
      });
      ui.regionTools.appendChild(b);
    });
    ui.closerHelp = E('p', { class: 'note' });
    ui.closerHint = E('p', { class: 'note', text: 'Pick Circle, Box or Lasso, draw around what you want looked at on the waterfall or the mosaic, then write a note.' });
    ui.regionText = E('p', { class: 'ms-region' });
    ui.note = E('textarea', { maxlength: '400', rows: '3', placeholder: 'Optional note: what is this? measure this.' });
    ui.closerSend = E('button', { type: 'button', class: 'btn primary', text: onSite ? 'Send' : 'Save request file' });
    ui.closerSend.addEventListener('click', sendCloser);
    var clearBtn = E('button', { type: 'button', class: 'btn', text: 'Clear the drawing' });
    clearBtn.addEventListener('click', function () { MS.region = null; refreshRegion(); draw(); });
    ui.fallback = E('button', { type: 'button', class: 'btn', text: 'Save a request file instead', hidden: '' });
    ui.closerStatus = E('p', { class: 'note' });
    ui.closerForm = E('div', { hidden: '' }, [ui.regionText, ui.note,
      E('p', { class: 'note', text: onSite ? 'Send posts your request to the reviewer site you are signed in to. Nothing else is sent.'
        : 'This copy of the report is not on the reviewer site: the button saves a small request file instead (nothing is sent) that you can email back.' }),
      E('div', { class: 'btns' }, [ui.closerSend, clearBtn, ui.fallback]), ui.closerStatus]);
    ui.sent = E('div', { class: 'ms-sent' });
    [ui.regionTools, ui.closerHelp, ui.closerHint, ui.closerForm, ui.sent].forEach(function (n) { ui.closer.appendChild(n); });
    return ui.closer;
  }
  function closerLooksCard() {
    var list = Array.isArray(root.CLOSER_LOOKS) ? root.CLOSER_LOOKS : [];
    if (!list.length) return null;
    var card = E('div', { class: 'card', id: 'closer-looks' }, [E('h2', { text: 'Closer looks' })]);
    list.forEach(function (c) {
      if (!c) return;
      card.appendChild(E('div', null, [root.KTReport.newTabLink(c.href, String(c.title || c.id || '')), ' ', E('span', { class: 'note', text: String(c.when || '') })]));
    });
    return card;
  }

  // ---- start ----
  function init() {
    var host = document.getElementById('measure');
    if (!host) return;
    var looks = closerLooksCard();
    if (looks) host.appendChild(looks);
    if (!MS.views.length) {
      host.appendChild(E('p', { class: 'card', text: 'This report has no measuring data (it was made by an older version of the program, or the waterfall pictures were not written). Ask for it to be regenerated.' }));
      return;
    }
    ui.viewPick = E('select', { id: 'ms-view' });
    MS.views.forEach(function (v) { ui.viewPick.appendChild(E('option', { value: v.id, text: v.label })); });
    ui.viewPick.addEventListener('change', function () { selectView(ui.viewPick.value); });
    ui.tools = E('div', { class: 'ms-tools' });
    TOOLS.forEach(function (t) {
      var b = E('button', { type: 'button', class: 'chip', 'data-tool': t.key, text: t.label });
      b.addEventListener('click', function () { setTool(t.key); });
      ui.tools.appendChild(b);
    });
    ui.readout = E('div', { class: 'ms-readout' });
    ui.name = E('input', { type: 'text', id: 'ms-name' });
    ui.save = E('button', { type: 'button', class: 'btn primary', id: 'ms-save', text: 'Save' });
    ui.save.addEventListener('click', saveCurrent);
    var undo = E('button', { type: 'button', class: 'btn', text: 'Undo point' });
    undo.addEventListener('click', function () { MS.pts = MS.tool === 'box' ? [] : MS.pts.slice(0, -1); refreshReadout(); draw(); });
    var clr = E('button', { type: 'button', class: 'btn', text: 'Clear' });
    clr.addEventListener('click', function () { MS.pts = []; refreshReadout(); draw(); });
    ui.hand = buildHand();
    var candidates = E('select', { id: 'ms-candidates' }, [E('option', { value: '', text: 'Go to a detector candidate...' })]);
    var bottom = (Array.isArray(R.detections) ? R.detections : []).filter(function (d) { return d && d['class'] !== 'fish' && d['class'] !== 'baitball'; }).slice(0, 80);
    bottom.forEach(function (d, i) {
      candidates.appendChild(E('option', { value: String(i), text: d.id + ' · ' + d['class'] + ' · ' + d.side + ' · ' + (finite(d.range_m) ? d.range_m.toFixed(0) : '?') + ' m' }));
    });
    candidates.addEventListener('change', function () { if (candidates.value) goToCandidate(bottom[Number(candidates.value)]); candidates.value = ''; });
    ui.saved = E('div', { id: 'ms-saved' });
    ui.savedCount = E('span', { class: 'badge' });
    var csv = E('button', { type: 'button', class: 'chip', text: 'CSV' });
    csv.addEventListener('click', function () { exportSaved('csv'); });
    var gj = E('button', { type: 'button', class: 'chip', text: 'GeoJSON' });
    gj.addEventListener('click', function () { exportSaved('geojson'); });
    var delAll = E('button', { type: 'button', class: 'chip', text: 'Delete all' });
    delAll.addEventListener('click', function () {
      var n = savedList().length;
      if (n && root.confirm('Delete all ' + n + ' saved measurements from this browser?')) { store(BASE, []); renderSaved(); draw(); }
    });
    ui.display = E('div', { class: 'card' });
    ui.wc = E('div', { class: 'card ms-wc' });
    ui.canvas = E('canvas', { class: 'ms-canvas' });
    ui.stage = E('div', { class: 'ms-stage' }, [ui.canvas]);
    ui.zoom = E('span', { class: 'note' });
    ui.hover = E('div', { class: 'note ms-hover' });
    var zoomBtn = function (text, f) {
      var b = E('button', { type: 'button', class: 'chip', text: text });
      b.addEventListener('click', function () { var s = stageSize(); if (f) zoomAbout(f, s.w / 2, s.h / 2); else { fit(); draw(); } });
      return b;
    };
    var side = E('div', { class: 'ms-side' }, [ui.viewPick, ui.tools, ui.readout,
      E('div', { class: 'ms-row' }, [ui.name, ui.save]), E('div', { class: 'btns' }, [undo, clr]), ui.hand, candidates,
      E('div', { class: 'card' }, [E('h2', null, ['Saved ', ui.savedCount]), ui.saved, E('div', { class: 'btns' }, [csv, gj, delAll])]),
      ui.display, ui.wc, buildCloser()]);
    var main = E('div', { class: 'ms-main' }, [E('div', { class: 'ms-bar' }, [zoomBtn('−', 1 / 1.6), zoomBtn('+', 1.6), zoomBtn('Fit', 0), ui.zoom]),
      ui.stage, ui.hover,
      E('p', { class: 'note', text: 'Measurements assume a flat bottom under the sensor and are estimates with the stated uncertainty. Positions come from the recording\'s GPS and are only as good as it.' })]);
    host.appendChild(E('div', { class: 'ms-layout' }, [side, main]));
    attachPointer();
    renderSaved();
    renderSent();
    refreshRegion();
    var pick = function (side) { return MS.views.filter(function (v) { return v.kind === 'wf' && v.side === side; })[0]; };
    var first = pick('starboard') || pick('port') || MS.views.filter(function (v) { return v.kind === 'wf'; })[0] || MS.views[0];
    MS.tool = 'pan';
    selectView(first.id);
    root.addEventListener('resize', function () { if (MS.view) { clampPan(); draw(); } });
  }
  var started = false;
  root.KTMeasureInit = function () {
    if (started) { draw(); return; }
    started = true;
    init();
  };
  // For the ask box and the other tabs.
  KTMeasure.viewLabel = function () { return MS.view ? MS.view.label : null; };
  KTMeasure.openCloserLook = function () {
    if (!ui.closer) return;
    ui.closer.open = true;
    setTimeout(function () { ui.closer.scrollIntoView({ block: 'center' }); }, 60);
  };
  KTMeasure.draw = draw;
})(typeof window !== 'undefined' ? window : globalThis);
