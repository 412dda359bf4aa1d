// Serves a report folder from a loopback server under a review-site path, standing in for the
// operator's site: its answer form, its sign-in redirect and its chart tiles. Checks in Chromium
// that the ask box and the closer-look request post the three fields there (and nowhere else),
// and how the page reads each answer. Prints one JSON line.
// Usage: node report_review_check.mjs <report folder>
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { GUARD_MS, WEBGL_ARGS, closeQuietly, finish, launchChromium, startWatchdog, within } from './page_check_support.mjs';

const [folder] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [], posts: [], foreign: [] };
const watchdog = startWatchdog(result, 240000);
const PAGE = '/kestrune/review/reports/alice/harbour%20north/line%207/report/';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg', '.json': 'application/json' };
let answer = 'saved';

// The run's output folder is the parent of report/; the page links into it with "../".
const root = normalize(join(folder, '..'));
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (req.method === 'POST' && url.pathname === '/kestrune/review/answer') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      result.posts.push({ answer, cookie: req.headers.cookie || '', fields: Object.fromEntries(new URLSearchParams(body)) });
      if (answer === 'saved') res.writeHead(303, { location: '/kestrune/review/thanks?saved=1' });
      else if (answer === 'login') res.writeHead(303, { location: '/login?next=%2Fkestrune%2Freview%2Fanswer' });
      else res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    });
    return;
  }
  // Sheets the site delivered; an address that is not http(s) must not become a link.
  if (url.pathname.endsWith('/report/closer-looks.js')) {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end('var CLOSER_LOOKS = [{"href":"https://sheets.example.org/cl-1","title":"Bow <b>close</b>","id":"cl-1","when":"2026-01-02"},' +
      '{"href":"javascript:alert(1)","id":"cl-2","when":"2026-01-03"}];');
    return;
  }
  if (url.pathname.startsWith('/font/')) {
    res.writeHead(200, { 'content-type': 'application/x-protobuf' });
    res.end();
    return;
  }
  if (url.pathname.startsWith('/tiles/noaa-enc-feet/')) {
    result.chartTiles = (result.chartTiles || 0) + 1;
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(readFileSync(join(folder, 'img', 'overview.png')));
    return;
  }
  if (url.pathname === '/kestrune/review/thanks' || url.pathname === '/login') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('thanks');
    return;
  }
  const base = '/kestrune/review/reports/alice/harbour%20north/line%207/';
  const rel = url.pathname.startsWith(base) ? decodeURIComponent(url.pathname.slice(base.length)) : null;
  const file = rel === null ? null : normalize(join(root, rel.endsWith('/') || rel === '' ? rel + 'index.html' : rel));
  if (!file || !file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

let context;
try {
  context = await launchChromium(chromium, profile, { viewport: { width: 1400, height: 900 }, args: WEBGL_ARGS });
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (u.startsWith(origin + '/')) return route.continue();
    result.foreign.push(u.replace(/\?.*$/, ''));
    return route.abort();
  });
  await context.addCookies([{ name: 'session', value: 'alice-1', url: origin }]);
  await context.addInitScript(() => { window.KT_REPORT_SETTINGS = { reviewDomains: ['127.0.0.1'], glyphs: location.origin }; });
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/closer-looks\.js|404/.test(m.text() + (m.location().url || ''))) result.errors.push('console: ' + m.text());
  });
  await page.goto(origin + PAGE + 'index.html');
  result.labels = { send: await page.textContent('#ask-send') };

  const ask = async (mode, text) => {
    answer = mode;
    await page.fill('#ask-text', text);
    await page.click('#ask-send');
    await within(page.waitForFunction(() => !document.querySelector('#ask-send').disabled &&
      document.querySelector('#ask-status').textContent !== 'Sending...'), GUARD_MS, 'answer');
    return { status: await page.textContent('#ask-status'), box: await page.inputValue('#ask-text') };
  };
  await page.click('.tabs button[data-tab="detections"]');
  result.signedOut = await ask('login', 'Is T001 a wreck?');
  result.unconfirmed = await ask('nothing', 'Is T001 a wreck?');
  result.saved = await ask('saved', 'Is T001 a wreck?');
  result.recent = await page.$$eval('#ask-recent div', (d) => d.map((n) => n.textContent.slice(17)));
  result.empty = (await page.click('#ask-send'), await page.textContent('#ask-status'));

  // The chart probe finds the site's tiles: the chart can be chosen.
  await page.click('.tabs button[data-tab="charts"]');
  await within(page.waitForSelector('[data-panel="charts"] input[value="noaa"]'), GUARD_MS, 'charts');
  result.chartEnabled = !(await page.$eval('[data-panel="charts"] input[value="noaa"]', (i) => i.disabled));

  // A closer look: a box drawn on the waterfall, sent with a note.
  await page.click('#ask-closer');
  await within(page.waitForFunction(() => KTMeasure.state.source), GUARD_MS, 'measure');
  await page.waitForTimeout(200);
  result.closerOpen = await page.$eval('#closer-look', (d) => d.open);
  result.delivered = await page.evaluate(() => ({
    badge: document.querySelector('.tabs button[data-tab="measure"] .badge.closer').textContent,
    links: Array.from(document.querySelectorAll('#closer-looks a')).map((a) => [a.getAttribute('href'), a.textContent, a.rel]),
    text: Array.from(document.querySelectorAll('#closer-looks div')).map((d) => d.textContent),
  }));
  result.labels.closer = await page.$eval('#closer-look .btn.primary', (b) => b.textContent);
  await page.click('#closer-look button[data-region="rect"]');
  await page.$eval('.ms-stage', (s) => s.scrollIntoView({ block: 'center' }));
  const box = await page.$eval('.ms-canvas', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.mouse.move(box.x + box.w * 0.5, box.y + box.h * 0.3);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.6, box.y + box.h * 0.4, { steps: 5 });
  await page.mouse.up();
  result.regionText = await page.textContent('.ms-region');
  await page.fill('#closer-look textarea', 'What is this?');
  answer = 'saved';
  await page.click('#closer-look .btn.primary');
  await within(page.waitForFunction(() => Array.from(document.querySelectorAll('#closer-look p.note'))
    .some((p) => p.textContent.startsWith('Sent (request cl-'))), GUARD_MS, 'closer look');
  result.sentList = await page.$$eval('#closer-look .ms-sent div', (d) => d.map((n) => n.textContent.replace(/^[^·]*· /, '')));
} catch (e) {
  result.errors.push('check: ' + e.message);
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
  server.close();
}
finish(watchdog, result);
