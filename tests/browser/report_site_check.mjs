// Checks the report's review-site rules (settings.js, ask.js) as modules in node: the page's
// site context from its path, the settings it accepts, the posted fields with their size rules
// and the reading of the site's answer. Prints one JSON line {"failures": [...]}.
// Usage: node report_site_check.mjs <templates/report folder>
import { same, check, run, pageScript, report as printFailures } from './report_check_support.mjs';

const S = pageScript('settings.js');
const A = pageScript('ask.js');
const prefix = ['kestrune', 'review'];

run('site context from the path', () => {
  const site = (base, user, survey, recording) => ({ base, user, survey, recording });
  for (const [path, want] of [
    ['/kestrune/review/reports/alice/harbour/report/index.html', site('/kestrune/review', 'alice', 'harbour', '')],
    ['/kestrune/review/reports/alice/harbour/report/', site('/kestrune/review', 'alice', 'harbour', '')],
    ['/x/kestrune/review/reports/al%20ice/lake%202/line%207.RSD/report/index.html', site('/x/kestrune/review', 'al ice', 'lake 2', 'line 7.RSD')],
    ['/kestrune/review/reports/alice/harbour/report/report/index.html', site('/kestrune/review', 'alice', 'harbour', '')],
    ['/kestrune/review/reports/alice//report/index.html', null],
    ['/kestrune/review/reports/alice/report/index.html', null],
    ['/kestrune//review/reports/alice/harbour/report/index.html', null],
    ['/other/review/reports/alice/harbour/report/index.html', null],
    ['/kestrune/review/reports/alice/harbour/a/b/report/index.html', null],
    ['/kestrune/review/reports/alice/harbour/index.html', null],
    ['/home/me/runs/harbour/report/index.html', null],
  ]) same(path, S.siteContext(path, prefix), want);
});

run('review site and settings', () => {
  const settings = S.merge({ reviewDomains: ['Review.Example.org', 'bad domain', 7] });
  same('domains kept', settings.reviewDomains, ['review.example.org']);
  for (const [protocol, hostname, want] of [['https:', 'review.example.org', true], ['https:', 'eu.review.example.org', true],
    ['http:', 'review.example.org', true], ['https:', 'evilreview.example.org', false], ['https:', 'review.example.org.evil.net', false],
    ['file:', 'review.example.org', false], ['https:', 'example.org', false]]) {
    same(`${protocol}//${hostname}`, S.onReviewSite({ protocol, hostname }, settings), want);
  }
  same('no domains: always off site', S.onReviewSite({ protocol: 'https:', hostname: 'a.b' }, S.merge(null)), false);
  const hosts = S.merge({ hosts: { osm: 'http://tiles.example.org', esri: 'https://tiles.example.org/', topo: 'http://127.0.0.1:8080' }, glyphs: 'javascript:alert(1)' });
  same('only https or loopback hosts', [hosts.hosts.osm, hosts.hosts.esri, hosts.hosts.topo, hosts.glyphs],
    ['https://tile.openstreetmap.org', 'https://tiles.example.org', 'http://127.0.0.1:8080', 'https://demotiles.maplibre.org']);
  same('a prefix needs two plain segments', [S.merge({ reviewPrefix: ['a/b', 'c'] }).reviewPrefix, S.merge({ reviewPrefix: ['a', 'b'] }).reviewPrefix],
    [prefix, ['a', 'b']]);
});

run('posted fields', () => {
  const site = { base: '/kestrune/review', user: 'u', survey: 'harbour', recording: 'line 7' };
  const long = 'x'.repeat(2000);
  const ask = A.askFields('Question', long, site);
  same('ask fields', [ask.topic, ask.choice, ask.text.length], ['Question', 'harbour/line 7', 1990]);
  same('choice cut to 80', A.askFields('Suggestion', 'a', { survey: 's'.repeat(100), recording: '' }).choice.length, 80);
  same('message with the place', A.messageWithPlace('Why?', true, 'Measure', 'Port waterfall (ch 0)'), 'Why?\n[tab Measure, picture Port waterfall (ch 0)]');
  same('message without the place', A.messageWithPlace('Why?', false, 'Map', null), 'Why?');
  const body = (poly, note) => ({ v: 1, id: 'cl-x', survey: 'harbour', rec: '', file: 'a.RSD', view: 'ps1',
    region: { shape: 'lasso', ch: 1, side: 'starboard', ping: [1, 2], sample: [3, 4], poly }, note });
  const small = A.closerFields(body([[1.5, 2]], 'bow'), site);
  same('closer-look fields', [small.topic, small.choice, small.text],
    ['Closer look', 'harbour/line 7', 'CLOSER-LOOK {"v":1,"id":"cl-x","survey":"harbour","rec":"","file":"a.RSD","view":"ps1","region":{"shape":"lasso","ch":1,"side":"starboard","ping":[1,2],"sample":[3,4],"poly":[[1.5,2]]},"note":"bow"}']);
  const many = Array.from({ length: 200 }, (_, i) => [i + 0.5, 100.5]);
  const noPoly = JSON.parse(A.closerFields(body(many, 'bow'), site).text.slice(12));
  same('a long outline is dropped', [noPoly.region.poly, noPoly.note], [undefined, 'bow']);
  const cut = JSON.parse(A.closerFields(body(many, 'n'.repeat(1700)), site).text.slice(12));
  same('then the note is cut to 300', [cut.region.poly, cut.note.length], [undefined, 300]);
  const fits = JSON.parse(A.closerFields(body([[1, 2]], 'n'.repeat(1500)), site).text.slice(12));
  same('a request that fits keeps both', [fits.region.poly, fits.note.length], [[[1, 2]], 1500]);
});

run('answers', () => {
  for (const [url, want] of [['https://r.org/kestrune/review/thanks?saved=1', 'saved'], ['https://r.org/login?next=/answer', 'signedOut'],
    ['https://r.org/login?saved=1', 'signedOut'], ['https://r.org/kestrune/review/answer', 'unconfirmed'], ['', 'unconfirmed']]) {
    same(url, A.answerState(url), want);
  }
  const list = Array.from({ length: 7 }, (_, i) => ({ at: `2026-01-0${i + 1}T10:2${i}:00.000Z`, kind: 'Question', text: 'q' + i + 'x'.repeat(200) }));
  const lines = A.recentLines(list);
  same('last five, newest first', [lines.length, lines[0].slice(0, 31)], [5, '2026-01-07 10:26 Question: q6xx']);
  same('text cut to 120', lines[0].length, '2026-01-07 10:26 Question: '.length + 120);
});

printFailures();
