// The ask box under every tab, and the sending of questions and closer-look requests. On the
// operator's review site they are posted to the site's answer form (same origin only); every
// other copy of the report sends nothing and offers a small file to e-mail back instead.
(function (root) {
  'use strict';

  var S = root.KTSettings || (typeof require === 'function' ? require('./settings.js') : null);

  function choiceOf(site) {
    return (site.survey + (site.recording ? '/' + site.recording : '')).slice(0, 80);
  }
  function askFields(kind, message, site) {
    return { topic: kind, choice: choiceOf(site), text: message.slice(0, 1990) };
  }
  // The request as posted: a lasso's outline goes first, then the note is shortened, while the
  // JSON is longer than 1750 characters.
  function closerFields(body, site) {
    var b = JSON.parse(JSON.stringify(body));
    var text = JSON.stringify(b);
    if (text.length > 1750 && b.region) {
      delete b.region.poly;
      text = JSON.stringify(b);
    }
    if (text.length > 1750 && typeof b.note === 'string') {
      b.note = b.note.slice(0, 300);
      text = JSON.stringify(b);
    }
    return { topic: 'Closer look', choice: choiceOf(site), text: 'CLOSER-LOOK ' + text };
  }
  // What the site's answer means, from the address it ended on.
  function answerState(finalUrl) {
    var u = String(finalUrl || '');
    if (u.indexOf('/login') >= 0) return 'signedOut';
    if (u.indexOf('saved=1') >= 0) return 'saved';
    return 'unconfirmed';
  }
  function messageWithPlace(text, tick, tab, picture) {
    if (!tick) return text;
    var parts = ['tab ' + tab];
    if (picture) parts.push('picture ' + picture);
    return text + '\n[' + parts.join(', ') + ']';
  }
  function recentLines(list) {
    return list.slice(-5).reverse().map(function (m) {
      return String(m.at).slice(0, 16).replace('T', ' ') + ' ' + m.kind + ': ' + String(m.text).slice(0, 120);
    });
  }

  function site() {
    return S && S.site ? S.site() : null;
  }
  // Posts the form to <base>/answer on this page's own origin.
  function send(fields) {
    var s = site();
    if (!s) return Promise.resolve({ state: 'failed', error: 'not on the review site' });
    var target = new URL(s.base + '/answer', location.origin);
    if (target.origin !== location.origin) return Promise.resolve({ state: 'failed', error: 'not on the review site' });
    var form = new URLSearchParams();
    Object.keys(fields).forEach(function (k) { form.append(k, fields[k]); });
    return fetch(target.href, { method: 'POST', body: form, credentials: 'same-origin', redirect: 'follow' }).then(function (r) {
      return { state: answerState(r.url), status: r.status };
    }, function (e) {
      return { state: 'failed', error: e && e.message ? e.message : String(e) };
    });
  }

  var KTAsk = {
    askFields: askFields, closerFields: closerFields, answerState: answerState, messageWithPlace: messageWithPlace,
    recentLines: recentLines, site: site, send: send,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTAsk;
  root.KTAsk = KTAsk;
  if (typeof document === 'undefined' || !root.KTReport) return;

  var P = root.KTReport;
  var el = P.el;
  var host = document.getElementById('ask');
  if (!host) return;
  var onSite = !!site();
  var storeKey = 'ktAsk.' + location.pathname;
  var PLACEHOLDER = {
    Question: 'What would you like to know about this survey or the report?',
    Suggestion: 'What would make this report more useful? A feature, a change, something missing.',
  };
  var kind = el('select', { id: 'ask-kind' }, [el('option', { value: 'Question', text: 'Question' }), el('option', { value: 'Suggestion', text: 'Suggestion' })]);
  var text = el('textarea', { id: 'ask-text', maxlength: '1500', rows: '3', placeholder: PLACEHOLDER.Question });
  kind.addEventListener('change', function () { text.placeholder = PLACEHOLDER[kind.value]; });
  var tick = el('input', { type: 'checkbox', id: 'ask-place' });
  tick.checked = true;
  var sendButton = el('button', { type: 'button', class: 'btn primary', id: 'ask-send', text: onSite ? 'Send' : 'Save as a file' });
  var closer = el('button', { type: 'button', class: 'btn', id: 'ask-closer', text: 'Highlight a spot for a closer look',
    title: 'Draw around a spot on a waterfall or the mosaic and send it for a closer analysis' });
  var status = el('p', { class: 'note', id: 'ask-status' });
  var recent = el('div', { class: 'note', id: 'ask-recent' });
  [el('h2', { text: 'Ask a question or make a suggestion' }), kind, text,
    el('label', { class: 'ms-row' }, [tick, ' Say which tab I am on (and which picture, in Measure)']),
    el('p', { class: 'note', text: onSite ? 'Send goes to the reviewer site you are signed in to. Only what you type (and, if ticked, which tab you are on) is sent.'
      : 'This copy of the report is not on the reviewer site: Send saves a small text file instead (nothing is sent) that you can email back.' }),
    el('div', { class: 'btns' }, [sendButton, closer]), status, recent].forEach(function (n) { host.appendChild(n); });

  function tabName() {
    var b = document.querySelector('.tabs button.active');
    return b && b.firstChild ? String(b.firstChild.textContent).trim() : '';
  }
  function showRecent() {
    var list = P.load(storeKey, []);
    P.clear(recent);
    recentLines(Array.isArray(list) ? list : []).forEach(function (line) { recent.appendChild(el('div', { text: line })); });
  }
  sendButton.addEventListener('click', function () {
    var typed = text.value.trim();
    if (!typed) { status.textContent = 'Type your question or suggestion first.'; return; }
    var inMeasure = P.currentTab() === 'measure' && root.KTMeasure && root.KTMeasure.viewLabel ? root.KTMeasure.viewLabel() : null;
    var message = messageWithPlace(typed, tick.checked, tabName(), inMeasure);
    if (!onSite) {
      P.download('kestrune-' + kind.value.toLowerCase() + '.txt', kind.value + ' about ' + (document.title || 'this report') + '\n\n' + message + '\n', 'text/plain');
      status.textContent = 'Saved a text file. Nothing was sent: email it back to whoever gave you this report.';
      return;
    }
    sendButton.disabled = true;
    status.textContent = 'Sending...';
    send(askFields(kind.value, message, site())).then(function (answer) {
      sendButton.disabled = false;
      if (answer.state === 'saved') {
        var list = P.load(storeKey, []);
        list = (Array.isArray(list) ? list : []).concat([{ at: new Date().toISOString(), kind: kind.value, text: typed }]).slice(-30);
        P.save(storeKey, list);
        text.value = '';
        status.textContent = 'Sent, thank you. The operator reads every one.';
        showRecent();
      } else if (answer.state === 'signedOut') {
        status.textContent = 'You are signed out: sign in on the reviewer site, come back to this page and press Send again. Your text is still in the box.';
      } else if (answer.state === 'failed') {
        status.textContent = answer.error;
      } else {
        status.textContent = 'The site did not confirm (' + answer.status + '). Nothing was saved; your text is still in the box.';
      }
    });
  });
  closer.addEventListener('click', function () {
    P.showTab('measure');
    if (root.KTMeasure && root.KTMeasure.openCloserLook) root.KTMeasure.openCloserLook();
  });
  showRecent();
})(typeof window !== 'undefined' ? window : globalThis);
