// Runs the browser suites (*.e2e.mjs) in Debian's Chromium (its headless shell) through
// playwright-core. It builds the harness and the real page into a temporary folder, serves both on
// 127.0.0.1, and prints one line per test and a closing "N passed, N failed". Exits non-zero when a
// test fails.
// Usage: node e2e/run.mjs [name filter] — a case runs when its "suite: name" holds the filter, or
// one of several filters given as "a|b". The cases run in KESTROVA_E2E_LANES browsers at once
// (2 unless set; 1 runs them one after another in file order).

import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { watchPluralMarks } from './page_checks.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..');
const filter = process.argv[2] ?? '';
const lanes = laneCount(process.env.KESTROVA_E2E_LANES);
// The headless shell draws the same pages as the whole browser, with a lighter frame pipeline:
// the suites take a fifth less processor time in it. KESTROVA_CHROMIUM=/usr/bin/chromium runs them
// in the whole browser.
const chromiumPath = process.env.KESTROVA_CHROMIUM ?? '/usr/bin/chromium-headless-shell';
if (!existsSync(chromiumPath)) {
  console.error(`e2e: ${chromiumPath} not found (scripts/bootstrap installs Debian's chromium and its headless shell)`);
  process.exit(1);
}

/** The number of lanes KESTROVA_E2E_LANES asks for (2 when unset); anything but a whole number from 1 up ends the run. */
function laneCount(text) {
  if (text === undefined || text === '') return 2;
  if (!/^[1-9][0-9]*$/.test(text)) {
    console.error(`e2e: KESTROVA_E2E_LANES must be a whole number from 1 up, not "${text}"`);
    process.exit(1);
  }
  return Number(text);
}

const work = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
const harnessDir = join(work, 'harness');
const distDir = join(work, 'dist');
mkdirSync(harnessDir, { recursive: true });

execFileSync(process.execPath, [join(ui, 'build.mjs'), '--outdir', distDir], { stdio: 'ignore' });
await build({
  entryPoints: [join(here, 'harness.ts')], bundle: true, format: 'esm', target: 'es2022', outfile: join(harnessDir, 'harness.js'),
  logLevel: 'warning', absWorkingDir: ui, loader: { '.txt': 'text' },
});
await build({ entryPoints: [join(ui, 'styles/index.css')], bundle: true, outfile: join(harnessDir, 'harness.css'), logLevel: 'warning', absWorkingDir: ui });
copyFileSync(join(here, 'harness.html'), join(harnessDir, 'harness.html'));
// The real page with the in-page program in front of it (a classic script runs before the module).
await build({
  entryPoints: [join(here, 'fake_program.ts')], bundle: true, format: 'iife', target: 'es2022', outfile: join(harnessDir, 'harness-fake.js'),
  logLevel: 'warning', absWorkingDir: ui,
});
const pageHtml = readFileSync(join(distDir, 'index.html'), 'utf8');
writeFileSync(join(distDir, 'frame.html'), pageHtml.replace('<script type="module"', '<script src="/harness-fake.js"></script>\n<script type="module"'));

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
  const root = path.startsWith('/harness') ? harnessDir : distDir;
  const file = join(root, path === '/' ? 'index.html' : path);
  if (!file.startsWith(root) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

// Each lane is a browser of its own with its own profile; the cases go to whichever lane is free
// next, in file order but for those marked `long` (minutes, not seconds), which go first so that no
// lane is left waiting on one at the end. A case marked `alone` cannot share the machine (it bounds
// how late something happens): those run at the end, one by one, with the other lanes closed.
const launchLane = (i) => chromium.launchPersistentContext(join(work, `profile-${i}`), {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1280, height: 820 },
});

/**
 * A case's pages start with the interface's animations set to still (the user's own setting, which
 * the page stores): with software WebGL each frame of a turning rig keeps a core busy for as long
 * as the case runs. A case that looks at the motion says `motion: true` and gets the page's own
 * default; a setting a case stores itself stands.
 */
const stillUnlessAsked = (page, t) => (t.motion ? Promise.resolve() : page.addInitScript(() => {
  try {
    // MOTION_KEY of kit/easing.ts.
    if (localStorage.getItem('ks.animFps') === null) localStorage.setItem('ks.animFps', 'off');
  } catch {
    // A page without storage (about:blank) has no setting to take.
  }
}));

const suites = readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort();
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
const runStart = performance.now();
const suiteTimes = new Map();
let passed = 0;
let failed = 0;
let skipped = 0;
const long = [];
const shared = [];
const alone = [];
for (const file of suites) {
  const { tests } = await import(pathToFileURL(join(here, file)).href);
  const suite = file.replace('.e2e.mjs', '');
  for (const t of tests) {
    const name = `${suite}: ${t.name}`;
    if (filter && !filter.split('|').some((f) => name.includes(f))) continue;
    const skip = t.skip ? await t.skip() : null;
    if (skip) {
      console.log(`skip ${name}\n     (${skip})`);
      skipped++;
      continue;
    }
    suiteTimes.set(suite, 0);
    (t.alone && lanes > 1 ? alone : t.long && lanes > 1 ? long : shared).push({ suite, name, t });
  }
}

/** Runs one case in a fresh page of `context`; its lines are printed together once it is done. */
async function runCase(context, { suite, name, t }) {
  const caseStart = performance.now();
  const page = await context.newPage();
  const errors = [];
  const lines = [];
  const log = (text) => lines.push(text);
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await stillUnlessAsked(page, t);
  // Whatever a case shows, a count reaches the screen through the plural rule.
  const marks = await watchPluralMarks(page);
  try {
    await t.run({ page, origin, errors, context, log });
    if (marks.size > 0) throw new Error(`a plural mark reached the page: ${[...marks].slice(0, 6).map((m) => `"${m}"`).join(', ')}`);
    lines.push(`ok   ${name} (${seconds(performance.now() - caseStart)})`);
    passed++;
  } catch (err) {
    lines.push(`FAIL ${name} (${seconds(performance.now() - caseStart)})\n     ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n     ')}`);
    failed++;
  } finally {
    // A lane's profile is shared by the cases it runs: nothing stored by one (language, panel widths) reaches the next.
    await page.evaluate(() => localStorage.clear()).catch(() => {});
    await page.close();
  }
  suiteTimes.set(suite, suiteTimes.get(suite) + performance.now() - caseStart);
  console.log(lines.join('\n'));
}

async function lane(i, queue) {
  const context = await launchLane(i);
  try {
    for (let next = queue.shift(); next; next = queue.shift()) await runCase(context, next);
  } finally {
    await context.close();
  }
}

shared.unshift(...long);
await Promise.all(Array.from({ length: Math.min(lanes, Math.max(shared.length, 1)) }, (_, i) => lane(i, shared)));
if (alone.length > 0) await lane(0, alone);

server.close();
rmSync(work, { recursive: true, force: true });
// A suite's time is the time its cases took, whichever lane ran them.
console.log(`browser suites: ${[...suiteTimes].map(([suite, ms]) => `${suite} ${seconds(ms)}`).join(', ')}`);
console.log(`browser: ${passed} passed, ${failed} failed, ${skipped} skipped in ${seconds(performance.now() - runStart)}`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
