// Opens a processed report offline in headless Chromium in the units given (imperial or metric)
// and reports, as one JSON line, what a reader sees on the views that write figures of their
// own: the Overview's figures, facts and its two cards' heights, the Metrics figures and the
// file names of "Outputs by size", the Map tab's note and layer rows, and the Measure tab's range scale,
// pointer line and hand-entered fish height. With KESTRUNE_SCREENSHOTS set, a PNG of each view
// lands there.
// Usage: node report_views_check.mjs <report folder> <imperial|metric>
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { GUARD_MS, closeQuietly, finish, launchOffline, startWatchdog, within } from './page_check_support.mjs';

const [folder, units] = process.argv.slice(2);
const shots = process.env.KESTRUNE_SCREENSHOTS || '';
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [] };
const watchdog = startWatchdog(result, 240000);
let context;
const shot = async (page, name) => {
  if (shots) await page.screenshot({ path: join(shots, `views-${units}-${name}.png`), fullPage: name !== 'measure' });
};
try {
  context = await launchOffline(chromium, profile);
  await context.addInitScript((u) => {
    localStorage.setItem('ktr.units', JSON.stringify(u));
    // What the Measure tab writes on its canvas.
    window.__canvasTexts = [];
    const fill = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      window.__canvasTexts.push(String(text));
      return fill.call(this, text, ...rest);
    };
  }, units);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  await page.goto(pathToFileURL(join(folder, 'index.html')).href);

  const figures = (selector) => page.$$eval(selector + ' .figure', (nodes) => Object.fromEntries(nodes.map((n) => [
    n.querySelector('.label').textContent,
    { value: n.querySelector('.value').textContent, small: (n.querySelector('.small') || {}).textContent || '' }])));
  result.overview = await figures('#figures');
  result.facts = await page.$$eval('#facts dt', (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  // The empty height between the Coverage card's last content and its bottom edge.
  result.coverageGap = await page.evaluate(() => {
    const card = document.getElementById('coverage').closest('.card');
    const kids = Array.from(card.querySelectorAll('#coverage > *'));
    const bottom = Math.max(...kids.map((k) => k.getBoundingClientRect().bottom), card.querySelector('h2').getBoundingClientRect().bottom);
    return Math.round(card.getBoundingClientRect().bottom - bottom);
  });
  // The empty height under the shorter of the Overview's two cards, beside the other.
  result.columnsGap = await page.evaluate(() => {
    const bottoms = Array.from(document.querySelectorAll('[data-panel="overview"] .columns > .card')).map((c) => c.getBoundingClientRect().bottom);
    return Math.round(Math.max(...bottoms) - Math.min(...bottoms));
  });
  await shot(page, 'overview');

  await page.click('.tabs button[data-tab="metrics"]');
  await page.waitForTimeout(400);
  result.metrics = await figures('#metric-figures');
  result.outputs = await page.evaluate(() => {
    const card = Array.from(document.querySelectorAll('#charts .card'))
      .find((c) => c.querySelector('h2') && c.querySelector('h2').textContent === 'Outputs by size');
    const svg = card && card.querySelector('svg');
    if (!svg) return null;
    // The file names are the texts that carry the whole name as their tooltip; each must end
    // before the bars begin.
    const labels = Array.from(svg.querySelectorAll('text')).filter((t) => t.querySelector('title'));
    const barsStart = Math.min(...Array.from(svg.querySelectorAll('rect')).map((r) => Number(r.getAttribute('x'))));
    const overruns = labels.filter((t) => { const b = t.getBBox(); return b.x + b.width > barsStart; }).length;
    return { labels: labels.map((t) => t.childNodes[0].textContent), titles: labels.map((t) => t.querySelector('title').textContent), overruns };
  });
  await shot(page, 'metrics');

  if (await page.$('.tabs button[data-tab="map"]')) {
    await page.click('.tabs button[data-tab="map"]');
    await within(page.waitForFunction(() => window.KTReportMaps && KTReportMaps.gis() && KTReportMaps.gis().ready), GUARD_MS, 'map');
    await page.waitForTimeout(500);
    result.map = await page.evaluate(() => ({
      rows: Array.from(document.querySelectorAll('[data-panel="map"] .map-side .map-row')).map((r) => r.textContent.trim()),
      notes: Array.from(document.querySelectorAll('[data-panel="map"] .map-msg, [data-panel="map"] .map-message')).map((n) => n.textContent.trim()).filter(Boolean),
      text: document.querySelector('[data-panel="map"]').textContent,
    }));
    await shot(page, 'map');
  }

  await page.click('.tabs button[data-tab="measure"]');
  await within(page.waitForFunction(() => window.KTMeasure && KTMeasure.state.source && KTMeasure.state.source.view === KTMeasure.state.view), GUARD_MS, 'measure picture');
  await page.waitForTimeout(300);
  const canvas = await page.$eval('.ms-canvas', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.mouse.move(canvas.x + canvas.w * 0.6, canvas.y + canvas.h * 0.5);
  await page.waitForTimeout(200);
  result.measure = await page.evaluate(() => ({
    scale: window.__canvasTexts.filter((t) => /^\d+ (m|ft)$/.test(t)),
    hover: document.querySelector('.ms-hover').textContent,
    hand: Array.from(document.querySelectorAll('.ms-hand label.ms-row')).map((l) => l.textContent.trim()),
    handValue: document.getElementById('ms-hand-h').value,
    fileHeight: document.querySelector('.ms-hand .note').textContent,
  }));
  await shot(page, 'measure');
} catch (e) {
  result.errors.push('check: ' + e.message);
}
await closeQuietly(context);
rmSync(profile, { recursive: true, force: true });
finish(watchdog, result);
