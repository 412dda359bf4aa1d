// Shared helpers of the report's script checks: load a page script as a module and collect
// the failing cases, printed as one JSON line {"failures": [...]}.
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
export const failures = [];

// The page script `name` of the templates folder given as the first argument, after the helper
// script that the page loads before its own.
export function pageScript(name) {
  globalThis.KTShared = globalThis.KTShared || require(join(process.argv[2], '../shared/shared.js'));
  return require(join(process.argv[2], name));
}
export function same(name, got, want) {
  const a = JSON.stringify(got);
  const b = JSON.stringify(want);
  if (a !== b) failures.push(`${name}: got ${a}, want ${b}`);
}
export function near(name, got, want, tol = 1e-6) {
  if (!(typeof got === 'number' && Math.abs(got - want) <= tol)) failures.push(`${name}: got ${got}, want ${want}`);
}
export function check(name, ok, detail = '') {
  if (!ok) failures.push(`${name} ${detail}`);
}
// Runs one group of cases; an exception fails the group instead of ending the check.
export function run(name, body) {
  try {
    body();
  } catch (e) {
    failures.push(`${name}: threw ${e.stack}`);
  }
}
export function report() {
  process.stdout.write(JSON.stringify({ failures }) + '\n');
}
