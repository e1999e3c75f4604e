// Runs the interface benchmarks in node: each *.bench.ts is bundled to a temporary script and run.
// Usage: node bench/run.mjs [name-filter]

import { build } from 'esbuild';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const filter = process.argv[2] ?? '';
const out = mkdtempSync(join(tmpdir(), 'kestrova-bench-'));
try {
  for (const file of readdirSync(here).filter((f) => f.endsWith('.bench.ts') && f.includes(filter)).sort()) {
    const target = join(out, file.replace(/\.ts$/, '.mjs'));
    await build({ entryPoints: [join(here, file)], bundle: true, platform: 'node', format: 'esm', outfile: target, logLevel: 'warning' });
    console.log(`# ${file}`);
    await import(pathToFileURL(target).href);
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
