// Opens a run's survey report in headless Chromium, shows its Metrics tab and reports, as one
// JSON line, what each chart draws: its title, the note it shows instead of a plot ("No data"),
// and for a plot the number of points of its lines and dots and of its bars, how many distinct
// heights they take and the share of them at the most common height (a line flat at 0 with one
// spike has nearly all its points there).
// Only local files load.
// Usage: node report_charts_check.mjs <report/index.html>
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchOffline, startWatchdog } from '../browser/page_check_support.mjs';

const [reportPage] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [], charts: {} };
const watchdog = startWatchdog(result, 120000);
let context;
try {
  context = await launchOffline(chromium, profile);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  await page.goto(pathToFileURL(reportPage).href);
  await page.click('.tabs button[data-tab="metrics"]');
  result.charts = await page.evaluate(() => {
    const charts = {};
    for (const card of document.querySelectorAll('#charts .card')) {
      const title = card.querySelector('h2') ? card.querySelector('h2').textContent : '';
      const box = card.querySelector('.chart-box');
      const note = box && box.querySelector('p.note');
      const heights = new Map();
      const add = (value) => {
        const key = Math.round(Number(value) * 10);
        heights.set(key, (heights.get(key) || 0) + 1);
      };
      let points = 0;
      for (const path of card.querySelectorAll('svg path')) {
        const numbers = (path.getAttribute('d') || '').match(/-?[0-9.]+/g) || [];
        for (let i = 1; i < numbers.length; i += 2) add(numbers[i]);
        points += numbers.length / 2;
      }
      for (const dot of card.querySelectorAll('svg circle')) {
        add(dot.getAttribute('cy'));
        points += 1;
      }
      let bars = 0;
      for (const bar of card.querySelectorAll('svg rect[rx]')) {
        add(bar.getAttribute('height'));
        bars += 1;
      }
      const most = Math.max(0, ...heights.values());
      charts[title] = {
        note: note ? note.textContent : null, points, bars, heights: heights.size,
        topShare: points + bars > 0 ? most / (points + bars) : 0,
      };
    }
    return charts;
  });
} catch (e) {
  result.errors.push('check: ' + e.message);
}
await closeQuietly(context);
rmSync(profile, { recursive: true, force: true });
finish(watchdog, result);
