// Opens a run's survey report in headless Chromium, shows its Metrics tab and reports, as one
// JSON line, the length axis of the "Echo strength across the range" chart (its tick labels
// and their values in metres), the chart's note and the "Range resolution" figure. Only local
// files load.
// Usage: node range_axis_check.mjs <report/index.html>
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchOffline, startWatchdog } from '../browser/page_check_support.mjs';

const [reportPage] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [] };
const watchdog = startWatchdog(result, 120000);
const metres = { m: 1, km: 1000, ft: 0.3048, nm: 1852 };
let context;
try {
  context = await launchOffline(chromium, profile);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  await page.goto(pathToFileURL(reportPage).href);
  await page.click('.tabs button[data-tab="metrics"]');
  const chart = await page.evaluate(() => {
    const card = Array.from(document.querySelectorAll('#charts .card'))
      .find((c) => c.querySelector('h2') && c.querySelector('h2').textContent === 'Echo strength across the range');
    if (!card) return null;
    const svg = card.querySelector('svg');
    const bottom = svg ? Number(svg.getAttribute('height') || svg.getBoundingClientRect().height) : 0;
    // The x labels are the texts on the bottom line of the chart.
    const labels = svg ? Array.from(svg.querySelectorAll('text')).filter((t) => Number(t.getAttribute('y')) >= bottom - 10)
      .map((t) => t.textContent) : [];
    const note = card.querySelector('p.note');
    return { labels, note: note ? note.textContent : '' };
  });
  const figure = await page.$$eval('#metric-figures .figure', (nodes) => {
    const n = nodes.find((x) => x.querySelector('.label').textContent === 'Range resolution');
    return n ? n.querySelector('.value').textContent : null;
  });
  result.rangeResolution = figure;
  if (!chart) {
    result.errors.push('no echo strength chart');
  } else {
    result.labels = chart.labels;
    result.note = chart.note;
    result.metres = chart.labels.map((text) => {
      const m = /^([0-9.]+) (m|km|ft|nm)$/.exec(text);
      return m ? Number(m[1]) * metres[m[2]] : null;
    });
  }
} catch (e) {
  result.errors.push('check: ' + e.message);
}
await closeQuietly(context);
rmSync(profile, { recursive: true, force: true });
finish(watchdog, result);
