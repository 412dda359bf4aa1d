// Shared guards of the page checks: a page or browser that stops answering must fail the check
// with a JSON line, never hang the test run.

// Ends the process with the result and a time-out error after `ms`; clear it when done.
export function startWatchdog(result, ms) {
  return setTimeout(() => {
    result.errors.push('check: timed out');
    process.stdout.write(JSON.stringify(result) + '\n');
    process.exit(2);
  }, ms);
}

// The promise, or a rejection naming `what` after `ms`.
export function within(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) =>
    setTimeout(() => reject(new Error(what + ' did not finish in ' + ms + ' ms')), ms).unref())]);
}

// Closes the browser context without letting a stuck close hold the check.
export async function closeQuietly(context) {
  if (context) await within(context.close(), 15000, 'browser close').catch(() => {});
}

// Writes the result line and ends the process (a browser child must not keep it alive).
export function finish(watchdog, result) {
  clearTimeout(watchdog);
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
}

// Headless Chromium on the profile folder `profile` that may load only local files: any request
// that would leave them is refused (and handed to `onBlocked`), so no check reaches another host.
export async function launchOffline(chromium, profile, onBlocked = () => {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  await context.route('**/*', (route) => {
    if (route.request().url().startsWith('file:')) return route.continue();
    onBlocked(route.request().url());
    return route.abort();
  });
  return context;
}
