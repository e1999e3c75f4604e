// Builds the page: its script, the scripts it loads later (the 3D view's) and the code they share,
// one style sheet (each named by a hash of its content) and the page that refers to them, which
// asks the browser to fetch every script up front. Usage: node build.mjs [--outdir DIR] [--keep-names]
// Writes DIR/index.html, DIR/assets/index-<hash>.js, the other scripts beside it,
// DIR/assets/index-<hash>.css and DIR/build-info.json (paths, content types, sizes plain and
// brotli-compressed, the first script's hash).

import { build } from 'esbuild';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import { brotliCompressSync, constants } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const outIndex = argv.indexOf('--outdir');
const outdir = resolve(outIndex >= 0 ? argv[outIndex + 1] : join(here, 'dist'));
const keepNames = argv.includes('--keep-names'); // readable function names, for CPU profiles

rmSync(outdir, { recursive: true, force: true });
mkdirSync(join(outdir, 'assets'), { recursive: true });

const common = {
  bundle: true,
  minify: !keepNames,
  minifyWhitespace: true,
  sourcemap: false,
  legalComments: 'none',
  outdir: join(outdir, 'assets'),
  entryNames: '[name]-[hash]',
  chunkNames: '[name]-[hash]',
  metafile: true,
  logLevel: 'warning',
  absWorkingDir: here,
};

const entryOf = (result) => Object.keys(result.metafile.outputs).find((o) => result.metafile.outputs[o].entryPoint);

const js = await build({
  ...common,
  entryPoints: { index: join(here, 'src/main.ts') },
  format: 'esm',
  target: 'es2022',
  platform: 'browser',
  charset: 'utf8',
  loader: { '.txt': 'text' },
  splitting: true,
});
const css = await build({
  ...common,
  entryPoints: { index: join(here, 'styles/index.css') },
  target: 'chrome110',
  charset: 'utf8',
});

const urlOf = (output) => `/${relative(outdir, resolve(here, output)).split('\\').join('/')}`;
const scriptUrl = urlOf(entryOf(js));
const styleUrl = urlOf(entryOf(css));
const laterUrls = Object.keys(js.metafile.outputs).map(urlOf).filter((u) => u !== scriptUrl).sort();
const preloads = laterUrls.map((u) => `<link rel="modulepreload" crossorigin href="${u}">`).join('\n');
const page = readFileSync(join(here, 'index.html'), 'utf8').replace('%SCRIPT%', scriptUrl).replace('%STYLE%', styleUrl)
  .replace('%PRELOADS%', preloads);
writeFileSync(join(outdir, 'index.html'), page);

const compressed = (file) => brotliCompressSync(readFileSync(file), {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
}).length;
const scriptDigest = createHash('sha256').update(readFileSync(join(outdir, scriptUrl.slice(1)))).digest('base64');
const info = { assets: [], scriptHashes: [`'sha256-${scriptDigest}'`] };
for (const [url, type] of [['/index.html', 'text/html'], [styleUrl, 'text/css'], [scriptUrl, 'text/javascript'], ...laterUrls.map((u) => [u, 'text/javascript'])]) {
  const file = join(outdir, url.slice(1));
  const bytes = readFileSync(file).length;
  info.assets.push({ path: url, file: url.slice(1), contentType: type, bytes, brotliBytes: compressed(file) });
}
writeFileSync(join(outdir, 'build-info.json'), `${JSON.stringify(info, null, 2)}\n`);
for (const a of info.assets) console.log(`ui: ${a.path} ${a.bytes} bytes (${a.brotliBytes} compressed)`);
