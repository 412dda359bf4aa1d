/* Kestrune survey viewer: the depth profile strip and the replay. */
(function (V) {
  'use strict';
  var $ = V.$, depthMax = V.depthMax, depthMin = V.depthMin, fmtDepth = V.fmtDepth,
    fmtDuration = V.fmtDuration, fmtLength = V.fmtLength, num = V.num, points = V.points,
    setText = V.setText, trackLength = V.trackLength, map = V.map,
    pointCollection = V.pointCollection;
  // ---- depth profile and replay ----
  var canvas = $('profile-canvas');
  var current = 0;
  var timer = null;
  var profilePts = points.filter(function (pt) { var d = num(pt.p.depth_m); return d !== null && d > 0; });
  var M = { l: 44, t: 6, b: 4, r: 8 };
  function drawProfile() {
    var dpr = window.devicePixelRatio || 1;
    var w = canvas.clientWidth;
    var h = canvas.clientHeight;
    canvas.width = Math.max(1, Math.round(w * dpr));
    canvas.height = Math.max(1, Math.round(h * dpr));
    var g = canvas.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    if (profilePts.length < 2 || h <= M.t + M.b) return;
    var top = Math.max(0, depthMin - 0.15 * (depthMax - depthMin));
    var bottom = 1.05 * depthMax;
    if (!(bottom > top)) bottom = top + 1;
    var pw = w - M.l - M.r;
    var ph = h - M.t - M.b;
    var total = trackLength || 1;
    var x = function (d) { return M.l + d / total * pw; };
    var y = function (d) { return M.t + (d - top) / (bottom - top) * ph; };
    g.font = '10px system-ui, sans-serif';
    g.fillStyle = '#8fa1b5';
    g.strokeStyle = 'rgba(255,255,255,0.07)';
    g.lineWidth = 1;
    [top, (top + bottom) / 2, bottom].forEach(function (d, i) {
      var yy = y(d);
      g.beginPath();
      g.moveTo(M.l, yy);
      g.lineTo(w - M.r, yy);
      g.stroke();
      g.textBaseline = i === 0 ? 'top' : i === 1 ? 'middle' : 'bottom';
      g.fillText(fmtDepth(d), 2, yy);
    });
    var grad = g.createLinearGradient(0, M.t, 0, h - M.b);
    grad.addColorStop(0, 'rgba(47,212,196,0.55)');
    grad.addColorStop(1, 'rgba(47,212,196,0.05)');
    g.beginPath();
    g.moveTo(x(profilePts[0].d), y(bottom));
    profilePts.forEach(function (pt) { g.lineTo(x(pt.d), y(pt.p.depth_m)); });
    g.lineTo(x(profilePts[profilePts.length - 1].d), y(bottom));
    g.closePath();
    g.fillStyle = grad;
    g.fill();
    g.beginPath();
    profilePts.forEach(function (pt, i) {
      if (i === 0) g.moveTo(x(pt.d), y(pt.p.depth_m)); else g.lineTo(x(pt.d), y(pt.p.depth_m));
    });
    g.strokeStyle = '#2fd4c4';
    g.lineWidth = 1.5;
    g.stroke();
    if (points.length) {
      var mx = x(points[current].d);
      g.beginPath();
      g.moveTo(mx, M.t);
      g.lineTo(mx, h - M.b);
      g.strokeStyle = '#ff3366';
      g.lineWidth = 1;
      g.stroke();
    }
  }
  function drawInfo() {
    if (!points.length) {
      setText('profile-info', '');
      return;
    }
    var pt = points[current];
    var elapsed = ((num(pt.p.timestamp_ms) || 0) - (num(points[0].p.timestamp_ms) || 0)) / 1000;
    setText('profile-info', fmtDepth(num(pt.p.depth_m) || 0) + ' \u00b7 ' + fmtLength(pt.d) + ' \u00b7 ' + fmtDuration(Math.max(0, elapsed)));
  }
  function setCurrent(i) {
    if (!points.length) return;
    current = Math.max(0, Math.min(points.length - 1, i));
    $('scrub').value = points.length > 1 ? Math.round(current / (points.length - 1) * 1000) : 0;
    var src = map.getSource('boat');
    if (src) src.setData(pointCollection([points[current]]));
    drawInfo();
    drawProfile();
  }
  function stop() {
    if (timer) clearInterval(timer);
    timer = null;
    $('play').textContent = '\u25b6';
  }
  function play() {
    if (timer) return stop();
    if (points.length < 2) return;
    if (current >= points.length - 1) setCurrent(0);
    var step = Math.max(1, Math.round(points.length / 600));
    $('play').textContent = '\u23f8';
    timer = setInterval(function () {
      setCurrent(current + step);
      var c = points[current].c;
      if (!map.getBounds().contains(c)) map.easeTo({ center: c, duration: 300 });
      if (current >= points.length - 1) stop();
    }, 33);
  }
  $('scrub').addEventListener('input', function () {
    setCurrent(Math.round(this.value / 1000 * (points.length - 1)));
  });
  function pick(e) {
    if (!points.length) return;
    var r = canvas.getBoundingClientRect();
    var f = Math.max(0, Math.min(1, (e.clientX - r.left - M.l) / Math.max(1, r.width - M.l - M.r)));
    var target = f * trackLength;
    for (var i = 0; i < points.length; i++) {
      if (points[i].d >= target) return setCurrent(i);
    }
    setCurrent(points.length - 1);
  }
  var dragging = false;
  canvas.addEventListener('pointerdown', function (e) { dragging = true; pick(e); });
  window.addEventListener('pointermove', function (e) { if (dragging) pick(e); });
  window.addEventListener('pointerup', function () { dragging = false; });
  $('play').addEventListener('click', play);
  $('profile-toggle').addEventListener('click', function () {
    var min = $('profile').classList.toggle('min');
    this.textContent = min ? '\u25b4' : '\u25be';
    drawProfile();
  });
  window.addEventListener('resize', drawProfile);

  Object.assign(V, {
    drawInfo: drawInfo, drawProfile: drawProfile, play: play, setCurrent: setCurrent
  });
})(window.KTViewer);
