// The Measure tab's closer-look box: drawing a region and sending the request.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var BASE = T.BASE, E = T.E, G = T.G, HIDE = T.HIDE, META = T.META, MS = T.MS, REGION_TOOLS = T.REGION_TOOLS, regionSummary = T.regionSummary, store = T.store, stored = T.stored, ui = T.ui, viewById = T.viewById;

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
    T.draw();
  }
  function currentRegion() {
    var r = MS.region;
    if (!r) return null;
    var v = viewById(r.view);
    var pts = r.shape === 'rect' ? r.pts : r.pts;
    return regionSummary(v, r.shape, pts, MS.views, T.handNow(), HIDE);
  }
  function closerBody(sum, note) {
    var site = askApi() ? askApi().site() : null;
    var body = { v: 1, id: 'cl-' + Date.now().toString(36) + Math.floor(Math.random() * 1296).toString(36),
      survey: site ? site.survey : META.title, rec: site ? site.recording : '', file: META.input_file,
      view: MS.region.view, region: sum.region, note: note.trim() };
    if (MS.region && T.handNow()) body.fish_height_by_hand = { h: MS.hand.h, sh: MS.hand.sh };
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
    clearBtn.addEventListener('click', function () { MS.region = null; refreshRegion(); T.draw(); });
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

  // For the other parts of the tab.
  T.buildCloser = buildCloser;
  T.closerLooksCard = closerLooksCard;
  T.finishRegion = finishRegion;
  T.refreshRegion = refreshRegion;
  T.renderSent = renderSent;
})(typeof window !== 'undefined' ? window : globalThis);
