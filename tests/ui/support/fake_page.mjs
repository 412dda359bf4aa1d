// Stand-ins for what page files reach outside themselves, so Node can drive their flows: a
// document of plain elements found by id, a bridge whose commands the test answers by hand, and
// timers the test runs itself.
//
//   const page = fakePage(['pipelineInput', 'previewStatus']);
//   const ui = loadUiWith(page.globals, 'app.js', 'preview.js');
//   page.bridge.calls      // [{ name, args, resolve, reject }] in the order sent
//   page.timers.runAll()   // runs the timers that are waiting
import { loadUiWith } from './load_ui.mjs';

class FakeClassList {
  constructor() {
    this.names = new Set();
  }
  add(...names) {
    for (const n of names) this.names.add(n);
  }
  remove(...names) {
    for (const n of names) this.names.delete(n);
  }
  toggle(name, force) {
    const on = force === undefined ? !this.names.has(name) : Boolean(force);
    if (on) this.names.add(name);
    else this.names.delete(name);
    return on;
  }
  contains(name) {
    return this.names.has(name);
  }
}

export class FakeElement {
  constructor(tag = 'div') {
    this.tagName = tag.toUpperCase();
    this.textContent = '';
    this.title = '';
    this.value = '';
    this.checked = false;
    this.disabled = false;
    this.className = '';
    this.dataset = {};
    this.style = {};
    this.children = [];
    this.classList = new FakeClassList();
    this.listeners = {};
  }
  append(...nodes) {
    this.children.push(...nodes);
  }
  appendChild(node) {
    this.children.push(node);
    return node;
  }
  replaceChildren(...nodes) {
    this.children = nodes;
  }
  // Attributes are kept as plain properties.
  setAttribute(name, value) {
    this[name] = String(value);
  }
  removeAttribute(name) {
    delete this[name];
  }
  remove() {
    this.removed = true;
  }
  addEventListener(type, handler) {
    (this.listeners[type] ||= []).push(handler);
  }
  // Runs the handlers of `type` as the page would on that event.
  dispatch(type, event = {}) {
    for (const handler of this.listeners[type] || []) handler({ preventDefault() {}, target: this, currentTarget: this, ...event });
  }
  getBoundingClientRect() {
    return { left: 0, top: 0, width: 0, height: 0 };
  }
}

export function fakePage(ids = []) {
  const elements = new Map(ids.map((id) => [id, new FakeElement()]));
  const document = {
    getElementById: (id) => elements.get(id) || null,
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => ({ textContent: String(text) }),
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener: () => {},
  };
  const calls = [];
  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      calls.push({ name, args, resolve, reject });
    });
  const waiting = new Map();
  let nextTimer = 1;
  const timers = {
    waiting,
    setTimeout: (fn, ms) => {
      const id = nextTimer++;
      waiting.set(id, { fn, ms });
      return id;
    },
    clearTimeout: (id) => waiting.delete(id),
    runAll() {
      const due = [...waiting.values()];
      waiting.clear();
      for (const t of due) t.fn();
    },
  };
  const window = { __KESTRUNE__: { core: { invoke } }, devicePixelRatio: 1 };
  return {
    element: (id) => elements.get(id),
    bridge: { calls },
    timers,
    globals: {
      window,
      document,
      setTimeout: timers.setTimeout,
      clearTimeout: timers.clearTimeout,
      // Repeating timers are only recorded: a test runs the ticks itself.
      setInterval: timers.setTimeout,
      clearInterval: timers.clearTimeout,
    },
  };
}

// The page files loaded over a fake page; `ui.get(name)` reads their globals.
export function loadFakePage(ids, ...files) {
  const page = fakePage(ids);
  return { page, ui: loadUiWith(page.globals, ...files) };
}

// Lets pending promise callbacks run (answers resolved by hand, awaits inside the page).
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
