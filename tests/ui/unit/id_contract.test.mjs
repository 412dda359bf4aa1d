// The contract between the document and the page scripts: every element id a script names
// exists exactly once in index.html, and the navigation and tab values match their sections
// and panes. Every script file of ui/ is checked, so a new page file is covered by itself.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { UI_FOLDER } from '../support/load_ui.mjs';

const html = readFileSync(new URL('index.html', UI_FOLDER), 'utf8');
const scripts = readdirSync(UI_FOLDER).filter((f) => f.endsWith('.js'));

function countIds(text) {
  const counts = new Map();
  for (const m of text.matchAll(/\sid="([^"]*)"/g)) counts.set(m[1], (counts.get(m[1]) || 0) + 1);
  return counts;
}

// Ids named by the id-taking helpers: the first argument as a string literal, or an array of
// string literals (several ids wired alike).
const ID_CALLS = /(?<![\w.$])(?:\$|setText|setConsole|setChip|on|onEach|checked|getElementById)\(\s*(\[[^\]]*\]|'[^']*'|"[^"]*")/g;
function idsNamedIn(source) {
  const ids = [];
  for (const m of source.matchAll(ID_CALLS)) {
    for (const s of m[1].matchAll(/'([^']*)'|"([^"]*)"/g)) ids.push(s[1] ?? s[2]);
  }
  return ids;
}

test('every id a script names exists exactly once', () => {
  const counts = countIds(html);
  assert.ok(scripts.includes('app.js'));
  const problems = [];
  let named = 0;
  for (const file of scripts) {
    for (const id of idsNamedIn(readFileSync(new URL(file, UI_FOLDER), 'utf8'))) {
      named += 1;
      const n = counts.get(id) || 0;
      if (n !== 1) problems.push(file + ': ' + id + ' appears ' + n + ' times');
    }
  }
  assert.deepEqual(problems, []);
  assert.ok(named > 20, 'the scan found the ids of app.js');
});

test('no id appears twice in the document', () => {
  const twice = [...countIds(html)].filter(([, n]) => n > 1).map(([id]) => id);
  assert.deepEqual(twice, []);
});

test('navigation and tab values match their sections and panes', () => {
  const counts = countIds(html);
  const values = (attr) => [...html.matchAll(new RegExp(attr + '="([^"]*)"', 'g'))].map((m) => m[1]);
  assert.deepEqual(values('data-section'), ['pipeline', 'live', 'deps']);
  assert.deepEqual(values('data-tab'), ['map', 'waterfall', 'vireon', 'results', 'log']);
  for (const s of values('data-section')) assert.equal(counts.get('section-' + s), 1, s);
  for (const t of values('data-tab')) assert.equal(counts.get('pane-' + t), 1, t);
  const sections = [...counts.keys()].filter((id) => id.startsWith('section-'));
  assert.equal(sections.length, 3, 'only the three sections have ids beginning "section-"');
});

test('the scan reads every form of id argument', () => {
  assert.deepEqual(idsNamedIn("$('a'); setText(\"b\", x); on('c', 'click'); onEach(['d', \"e\"], 'change'); checked('f'); x.on('no'); f$('no')"), ['a', 'b', 'c', 'd', 'e', 'f']);
});

test('the document loads the style sheet in its head and the scripts last', () => {
  const head = html.slice(0, html.indexOf('</head>'));
  assert.match(head, /<link rel="stylesheet" href="styles.css">/);
  const tail = html.slice(html.lastIndexOf('</main>'));
  const loaded = [...tail.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.equal(loaded[0], 'app.js');
  assert.deepEqual([...loaded].sort(), [...scripts].sort(), 'every script file of ui/ is loaded, once');
  assert.doesNotMatch(html, /<script>|\son\w+="|\sstyle="/, 'no inline scripts, handlers or styles');
});
