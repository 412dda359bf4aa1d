// The window paints a moment after the page changes: pictures are decoded and two frames drawn
// before the screenshot, so it shows what the user sees.
export async function settledScreenshot(app, file) {
  await app.runAsync(
    'await Promise.all([...document.images].map((i) => i.decode().catch(() => {}))); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;',
  );
  await new Promise((r) => setTimeout(r, 300));
  return app.screenshot(file);
}

// What the window tests ask of the page, for the window `getApp()` gives once it is started.
export function pageHelpers(getApp, screenshots) {
  return {
    shot: (name) => settledScreenshot(getApp(), screenshots + '/kestrune-' + name + '.png'),
    click: (selector) => getApp().run('document.querySelector(arguments[0]).click()', selector),
    text: (id) => getApp().run('return document.getElementById(arguments[0]).textContent', id),
    shown: (id) =>
      getApp().run('const e = document.getElementById(arguments[0]); return !!e && e.getClientRects().length > 0', id),
  };
}
