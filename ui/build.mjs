// Builds the page: one script, one style sheet (both named by a hash of their content) and the
// page that refers to them. Usage: node build.mjs [--outdir DIR] [--keep-names]
// Writes DIR/index.html, DIR/assets/index-<hash>.js, DIR/assets/index-<hash>.css and
// DIR/build-info.json (paths, content types, sizes plain and brotli-compressed, the script's hash).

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
  metafile: true,
  logLevel: 'warning',
  absWorkingDir: here,
};

const outputOf = (result) => Object.keys(result.metafile.outputs)[0];

const js = await build({
  ...common,
  entryPoints: { index: join(here, 'src/main.ts') },
  format: 'esm',
  target: 'es2022',
  platform: 'browser',
  charset: 'utf8',
  loader: { '.txt': 'text' },
});
const css = await build({
  ...common,
  entryPoints: { index: join(here, 'styles/index.css') },
  target: 'chrome110',
  charset: 'utf8',
});

const urlOf = (result) => `/${relative(outdir, resolve(here, outputOf(result))).split('\\').join('/')}`;
const scriptUrl = urlOf(js);
const styleUrl = urlOf(css);
const page = readFileSync(join(here, 'index.html'), 'utf8').replace('%SCRIPT%', scriptUrl).replace('%STYLE%', styleUrl);
writeFileSync(join(outdir, 'index.html'), page);

const compressed = (file) => brotliCompressSync(readFileSync(file), {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
}).length;
const scriptDigest = createHash('sha256').update(readFileSync(join(outdir, scriptUrl.slice(1)))).digest('base64');
const info = { assets: [], scriptHashes: [`'sha256-${scriptDigest}'`] };
for (const [url, type] of [['/index.html', 'text/html'], [styleUrl, 'text/css'], [scriptUrl, 'text/javascript']]) {
  const file = join(outdir, url.slice(1));
  const bytes = readFileSync(file).length;
  info.assets.push({ path: url, file: url.slice(1), contentType: type, bytes, brotliBytes: compressed(file) });
}
writeFileSync(join(outdir, 'build-info.json'), `${JSON.stringify(info, null, 2)}\n`);
for (const a of info.assets) console.log(`ui: ${a.path} ${a.bytes} bytes (${a.brotliBytes} compressed)`);
