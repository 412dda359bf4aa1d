// The Measure tab's canvas: loading the pictures, the canvas geometry (fit, zoom, pan, picture
// coordinates) and drawing the picture, the range scale and the overlays.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var D = T.D, MS = T.MS, R = T.R, W_ = T.W_, boxCorners = T.boxCorners, displayOf = T.displayOf, frac = T.frac, fromUnit = T.fromUnit, gradients = T.gradients, inUnit = T.inUnit, mosaicIntensity = T.mosaicIntensity, savedList = T.savedList, store = T.store, ui = T.ui, unitName = T.unitName, wcOf = T.wcOf;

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
    var unit = unitName();
    var step = MS.zoom / cm / inUnit(1) > 2.5 ? 1 : 5; // screen px per shown unit
    ctx.strokeStyle = '#e6edf7';
    ctx.fillStyle = '#e6edf7';
    ctx.font = '11px system-ui, sans-serif';
    ctx.lineWidth = 1;
    var lastLabel = -Infinity;
    for (var u = 0; u < inUnit(400); u += step) {
      var sx = MS.ox + wf.drawnX(fromUnit(u), p) * MS.zoom;
      if (sx < 0 || sx > s.w) continue;
      var major = u % 5 === 0;
      ctx.beginPath();
      ctx.moveTo(sx, 0);
      ctx.lineTo(sx, major ? 10 : 6);
      ctx.stroke();
      var label = u + ' ' + unit;
      // Labels that would run into the last one are left out; the ticks stay.
      if (major && Math.abs(sx - lastLabel) > ctx.measureText(label).width + 6) {
        ctx.fillText(label, sx + 2, 20);
        lastLabel = sx;
      }
    }
    if (f) {
      ctx.fillText(f >= 1 ? 'ground range from the track' : Math.round(f * 100) + ' % of the water column removed (distance from the transducer minus ' +
        inUnit(f * wf.drawHeight(p)).toFixed(1) + ' ' + unit + ')', 8, 34);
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

  // For the other parts of the tab.
  T.centreOn = centreOn;
  T.clampPan = clampPan;
  T.draw = draw;
  T.fit = fit;
  T.intensityPath = intensityPath;
  T.partsOf = partsOf;
  T.picture = picture;
  T.stageSize = stageSize;
  T.toPicture = toPicture;
  T.toScreen = toScreen;
  T.viewSource = viewSource;
  T.zoomAbout = zoomAbout;
})(typeof window !== 'undefined' ? window : globalThis);
