// The bridge object of the Kestrune window, put into the page before any page script runs.
// window.__KESTRUNE__ offers core.invoke (the program's commands), event.listen/unlisten and a
// read-only opener; every call is one message to the program, answered once by a script that
// the program runs in the page.
(() => {
  'use strict';
  if (window.__KESTRUNE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kestrune;
  if (!channel) return;

  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  // Calls waiting for their answers, by id. The program answers each call once by script, under
  // its id; ids start at a random point so that an answer meant for an earlier page of the
  // window cannot settle a call of this one.
  const waiting = new Map();
  let lastId = Math.floor(Math.random() * 2 ** 40);

  function invoke(cmd, args) {
    let message;
    const id = ++lastId;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, id });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try {
        channel.postMessage(message);
      } catch (e) {
        waiting.delete(id);
        reject(errorText(e));
      }
    });
  }

  function answer(id, envelope) {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (envelope && envelope.ok) call.resolve(envelope.value);
    else call.reject(envelope ? envelope.error : 'no answer');
  }
  Object.defineProperty(window, '__KESTRUNE_ANSWER__', { value: answer });

  const subscribers = new Map();
  function deliver(ids, event, payload) {
    for (const id of ids) {
      const handler = subscribers.get(id);
      if (!handler) continue;
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, '__KESTRUNE_DELIVER__', { value: deliver });

  function unlisten(event, id) {
    subscribers.delete(id);
    return invoke('event.unlisten', { event: String(event), id });
  }
  async function listen(event, handler) {
    const id = await invoke('event.listen', { event: String(event) });
    subscribers.set(id, handler);
    return () => unlisten(event, id);
  }

  const opener = Object.freeze({
    openUrl: (url, program) => invoke('opener.open_url', { url, with: program === undefined ? null : program }),
    openPath: (path, program) => invoke('opener.open_path', { path, with: program === undefined ? null : program }),
    revealItemInDir: (paths) => invoke('opener.reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] }),
  });

  Object.defineProperty(window, '__KESTRUNE__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, unlisten }),
      opener,
    }),
    enumerable: true,
  });

  // Links that leave the page (a new-tab target, or Ctrl/Shift held) open in the default
  // application; every other click keeps the page's own behaviour.
  const OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!link) return;
    const newTab = link.target === '_blank' || e.ctrlKey || e.shiftKey;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (!newTab || !OUTSIDE.includes(url.protocol)) return;
    e.preventDefault();
    opener.openUrl(url.href).catch((err) => console.error(err));
  });
})();
