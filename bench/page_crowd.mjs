// The real program's page in Debian's chromium beside a local process that holds connections
// without the token, each sending nothing or one byte and never more, and opens a new one as soon
// as the program closes one: of 20 page loads (each in a fresh browser context) and of 10 reloads of
// an open page, how many came whole within 10 s (the document, its style sheet, its scripts, a
// frame from its bridge). Aim: all of them. Each crowd runs against every build given in turn, so
// that the builds share what else the machine is doing.
//
//   node bench/page_crowd.mjs <build folder>...   (each holding kestrova and kestrova-engine)

import { execFile } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const builds = process.argv.slice(2).map((b) => resolve(b));
if (builds.length === 0) {
  console.error('usage: node bench/page_crowd.mjs <build folder>...');
  process.exit(2);
}
const crowds = [
  { size: 200, bytes: '' },
  { size: 64, bytes: '' },
  { size: 200, bytes: 'G' },
  { size: 64, bytes: 'G' },
];
const script = join(repo, 'tests', 'host_browser', 'page_in_a_crowd.mjs');
const playwright = join(repo, 'ui', 'node_modules', 'playwright-core');

console.log('crowd                 build                          loads whole   reloads whole');
for (const crowd of crowds) {
  for (const build of builds) {
    // The program's starter finds the programs through this variable.
    process.env.KESTROVA_BUILD = build;
    const { launch } = await import(join(repo, 'ui', 'e2e', 'program_host.mjs'));
    const program = await launch();
    let line;
    try {
      const { stdout } = await promisify(execFile)(process.execPath,
        [script, playwright, program.url, String(crowd.size), crowd.bytes, '20', '10', '10000'], { maxBuffer: 1 << 24 });
      line = JSON.parse(stdout.slice(stdout.lastIndexOf('{"loads"')).split('\n')[0]);
    } finally {
      await program.stop();
    }
    const name = `${crowd.size} ${crowd.bytes ? `sending "${crowd.bytes}"` : 'silent'}`;
    console.log(`${name.padEnd(22)}${build.slice(-30).padEnd(31)}${`${line.loadsWhole}/${line.loads}`.padEnd(14)}${line.reloadsWhole}/${line.reloads}`
      + (line.failure ? `  (${line.failure})` : ''));
    for (const failure of line.failures.slice(0, 3)) console.log(`    ${failure}`);
  }
}
