// Opens a run's survey report and survey viewer in headless Chromium, both in feet and knots,
// and reports as one JSON line the figures and layers each page shows, so that a test can hold
// the two pages to the same figures. Only local files load.
// Usage: node survey_pages_check.mjs <report/index.html> <viewer/index.html> [<screenshot folder>]
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchOffline, startWatchdog } from './page_check_support.mjs';

const [reportPage, viewerPage, shots] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [] };
const watchdog = startWatchdog(result, 240000);
let context;
try {
  context = await launchOffline(chromium, profile);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() !== 'error' || text.startsWith('Failed to load resource: net::ERR_FAILED')) return;
    // Every file a page asks for is beside it (the report's closer-looks.js too).
    result.errors.push('console: ' + text + ' (' + ((m.location() && m.location().url) || '') + ')');
  });
  // Label to value of every figure card under `selector`.
  const cards = (selector) => page.$$eval(selector, (nodes) => Object.fromEntries(nodes.map((n) =>
    [n.querySelector('.label').textContent, { value: n.querySelector('.value').textContent, small: n.querySelector('.small').textContent }])));

  await page.goto(pathToFileURL(reportPage).href);
  // The coverage track comes from the viewer's data script, loaded after the page.
  await page.waitForFunction(() => !document.querySelector('#coverage .coverage-track-box') ||
    document.querySelector('#coverage svg'), null, { timeout: 10000 }).catch(() => {});
  result.report = {
    figures: await cards('#figures .figure'),
    facts: await page.$$eval('#facts dt', (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]))),
    coverage: await page.$eval('#coverage', (box) => ({
      pictures: box.querySelectorAll('img').length,
      tracks: box.querySelectorAll('svg polyline').length,
      // The track drawn above the picture, not below it.
      trackFirst: !!box.querySelector('svg') && !!box.querySelector('img') &&
        !!(box.querySelector('svg').compareDocumentPosition(box.querySelector('img')) & Node.DOCUMENT_POSITION_FOLLOWING),
      notes: Array.from(box.querySelectorAll('p.note')).map((p) => p.textContent),
    })),
    tabs: await page.$$eval('.tabs button[data-tab]', (bs) => bs.map((b) => b.dataset.tab)),
  };
  if (shots) await page.screenshot({ path: join(shots, 'report-overview.png'), fullPage: true });
  await page.click('.tabs button[data-tab="metrics"]');
  result.report.metrics = await cards('#metric-figures .figure');

  await page.goto(pathToFileURL(viewerPage).href);
  await page.waitForSelector('body[data-ready="1"]');
  await page.click('#units button[data-units="imperial"]');
  result.viewer = await page.evaluate(() => {
    const stats = {};
    document.querySelectorAll('.stat').forEach((s) => { stats[s.querySelector('span').textContent] = s.querySelector('b').textContent; });
    const layer = (row, box) => {
      const r = document.getElementById(row);
      return { shown: getComputedStyle(r).display !== 'none', ticked: document.getElementById(box).checked };
    };
    const notice = document.getElementById('no-positions');
    return {
      stats, mosaic: layer('row-mosaic', 'lyr-mosaic'), strips: layer('row-strips', 'lyr-strips'),
      mapShown: getComputedStyle(document.getElementById('map')).display !== 'none',
      notice: notice && !notice.hidden ? notice.textContent : null,
    };
  });
  if (shots) await page.screenshot({ path: join(shots, 'viewer.png') });
} catch (e) {
  result.errors.push('check: ' + (e && e.message ? e.message : String(e)));
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
}
finish(watchdog, result);
