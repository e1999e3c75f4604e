// Runs the interface's browser benchmarks (*.browser.mjs) in Debian's Chromium: the real page with
// the in-page program of the browser suites in front of it, served on 127.0.0.1. Each benchmark
// prints its own figures. Usage: node bench/browser.mjs [name filter]
// KESTROVA_BENCH_UIS=before=<ui folder>,after=<ui folder> also builds and serves the interface of
// other checkouts (each folder a checkout's ui/, its packages installed or linked), for the
// benchmarks that compare them in one run (`origins`); the others time the first one.

import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..');
const filter = process.argv[2] ?? '';
const chromiumPath = process.env.KESTROVA_CHROMIUM ?? '/usr/bin/chromium';
if (!existsSync(chromiumPath)) {
  console.error(`bench: ${chromiumPath} not found (scripts/bootstrap installs Debian's chromium)`);
  process.exit(1);
}

const UIS = (process.env.KESTROVA_BENCH_UIS ?? `this=${ui}`).split(',').map((t) => {
  const at = t.indexOf('=');
  return { name: t.slice(0, at), dir: t.slice(at + 1) };
});

const work = mkdtempSync(join(tmpdir(), 'kestrova-bench-'));

/** Builds the page of the checkout's interface in `uiDir` with the in-page program in front of it. */
async function buildPage(uiDir, dist) {
  execFileSync(process.execPath, [join(uiDir, 'build.mjs'), '--outdir', dist, ...(process.env.KESTROVA_BENCH_PROFILE ? ['--keep-names'] : [])], { stdio: 'ignore' });
  await build({
    entryPoints: [join(uiDir, 'e2e', 'fake_program.ts')], bundle: true, format: 'iife', target: 'es2022', outfile: join(dist, 'bench-fake.js'),
    logLevel: 'warning', absWorkingDir: uiDir,
  });
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  writeFileSync(join(dist, 'frame.html'), html.replace('<script type="module"', '<script src="/bench-fake.js"></script>\n<script type="module"'));
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
/** Serves `dist` on a port of its own; answers its origin and the server. */
async function serve(dist) {
  const server = createServer((req, res) => {
    const file = join(dist, normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)));
    if (!file.startsWith(dist) || !existsSync(file)) return void res.writeHead(404).end();
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

const servers = [];
const origins = [];
for (const [i, u] of UIS.entries()) {
  const dist = join(work, `dist-${i}`);
  await buildPage(resolve(u.dir), dist);
  const { server, origin } = await serve(dist);
  servers.push(server);
  origins.push({ name: u.name, origin });
}
const { origin } = origins[0];

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run'] });
try {
  for (const file of readdirSync(here).filter((f) => f.endsWith('.browser.mjs') && f.includes(filter)).sort()) {
    console.log(`# ${file}`);
    const { run } = await import(pathToFileURL(join(here, file)).href);
    const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
    try {
      await run({ page, origin, origins });
    } finally {
      await page.close();
    }
  }
} finally {
  await browser.close();
  for (const server of servers) server.close();
  rmSync(work, { recursive: true, force: true });
}
