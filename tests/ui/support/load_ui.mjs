// Loads page files of ui/ into a fresh script context, as the page's classic scripts share one
// global scope, without a document or a bridge. Top-level functions and constants of the files
// are read with get():
//
//   const page = loadUi('app.js', 'map.js');
//   const fmtLen = page.get('fmtLen');
//
// A page file must therefore touch the DOM only inside functions (start-up runs on
// DOMContentLoaded), never while it loads.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const UI_FOLDER = new URL('../../../ui/', import.meta.url);

export function loadUi(...files) {
  return loadUiWith({}, ...files);
}

// The same with extra globals the files see while they load (a fake bridge as `window`, fake
// timers or a stand-in `document`).
export function loadUiWith(globals, ...files) {
  // atob is a global of the page's engine as it is of Node.
  const context = vm.createContext({ console, setTimeout, clearTimeout, atob, ...globals });
  for (const file of files) {
    const url = new URL(file, UI_FOLDER);
    vm.runInContext(readFileSync(url, 'utf8'), context, { filename: url.pathname });
  }
  return {
    context,
    get: (name) => vm.runInContext(name, context),
  };
}
