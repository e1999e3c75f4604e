// Loads the browser host's page in Debian's chromium through playwright-core while a local process
// holds a crowd of connections without the token, each sending nothing or a few bytes and never
// more, and opening a new one as soon as the host closes one. Reports, as one JSON line, how many
// loads (each in a fresh browser context) and how many reloads of one open page came whole: the
// document, its style sheet, its scripts (the page booted) and a frame from its bridge, all within
// the bound, with no request of the host's failed.
// Usage: node page_in_a_crowd.mjs <playwright-core folder> <address> <crowd> <bytes> <loads> <reloads> <bound ms>
//        node page_in_a_crowd.mjs --crowd <port> <crowd> <bytes>   (the crowd alone, until killed)

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

if (process.argv[2] === '--crowd') {
  const [port, size, bytes] = [Number(process.argv[3]), Number(process.argv[4]), process.argv[5] ?? ''];
  let up = 0;
  const open = () => {
    const socket = connect({ port, host: '127.0.0.1' });
    let counted = false;
    socket.on('connect', () => {
      if (bytes) socket.write(bytes);
      if (!counted && ++up === size) process.stdout.write('ready\n');
      counted = true;
    });
    socket.on('error', () => {});
    // A new one at once, but after the event loop has run: a refused connect must not spin.
    socket.on('close', () => setImmediate(open));
  };
  for (let i = 0; i < size; i++) open();
} else {
  await loadInACrowd();
}

async function loadInACrowd() {
  const [playwrightDir, address, crowdSize, bytes, loads, reloads, bound] = process.argv.slice(2);
  const url = new URL(address);
  const within = Number(bound);
  const result = { loads: Number(loads), loadsWhole: 0, reloads: Number(reloads), reloadsWhole: 0, failures: [] };
  const crowd = spawn(process.execPath, [fileURLToPath(import.meta.url), '--crowd', url.port, crowdSize, bytes], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const { chromium } = createRequire(join(playwrightDir, 'package.json'))('playwright-core');
  let browser;
  try {
    await new Promise((resolve, reject) => {
      crowd.stdout.on('data', (d) => String(d).includes('ready') && resolve());
      crowd.on('exit', () => reject(new Error('the crowd ended')));
    });
    browser = await chromium.launch({
      executablePath: process.env.KESTROVA_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
    });
    for (let i = 0; i < result.loads; i++) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const failure = await whole(page, url, within, () => page.goto(address, { timeout: within }));
      if (failure) result.failures.push(`load ${i}: ${failure}`);
      else result.loadsWhole++;
      await context.close();
    }
    const context = await browser.newContext();
    const page = await context.newPage();
    const opened = await whole(page, url, within, () => page.goto(address, { timeout: within }));
    for (let i = 0; i < result.reloads; i++) {
      const failure = opened ? `the page did not open: ${opened}` : await whole(page, url, within, () => page.reload({ timeout: within }));
      if (failure) result.failures.push(`reload ${i}: ${failure}`);
      else result.reloadsWhole++;
    }
    await context.close();
  } catch (err) {
    result.failure = String(err);
  } finally {
    await browser?.close();
    crowd.kill();
  }
  console.log(JSON.stringify(result));
}

// Navigates with `go` and waits for the whole page: what did not come, or null.
async function whole(page, url, within, go) {
  const problems = [];
  const own = (request) => request.url().startsWith(url.origin);
  const failed = (request) => own(request) && problems.push(`${new URL(request.url()).pathname} failed: ${request.failure()?.errorText}`);
  const answered = (response) => own(response) && response.status() >= 400 && problems.push(`${new URL(response.url()).pathname}: ${response.status()}`);
  let framed;
  const frame = new Promise((resolve) => { framed = resolve; });
  const socket = (ws) => ws.url().includes('/bridge') && ws.on('framereceived', framed);
  page.on('requestfailed', failed);
  page.on('response', answered);
  page.on('websocket', socket);
  const until = Date.now() + within;
  try {
    const response = await go();
    if (response?.status() !== 200) problems.push(`the document: ${response?.status()}`);
    const left = () => Math.max(1, until - Date.now());
    const booted = await page.waitForFunction(() => document.querySelectorAll('#kestrova-icons symbol').length > 0, null, { timeout: left() })
      .then(() => true, () => false);
    if (!booted) problems.push('the scripts did not boot the page');
    const styled = await page.evaluate(() => [...document.styleSheets].some((s) => {
      try {
        return s.href?.endsWith('.css') && s.cssRules.length > 0;
      } catch {
        return false; // a sheet that did not load has no rules to read
      }
    }));
    if (!styled) problems.push('no style sheet');
    const bridged = await Promise.race([frame.then(() => true), new Promise((r) => setTimeout(() => r(false), left()))]);
    if (!bridged) problems.push('no frame from the bridge');
  } catch (err) {
    problems.push(String(err).split('\n')[0]);
  } finally {
    page.off('requestfailed', failed);
    page.off('response', answered);
    page.off('websocket', socket);
  }
  return problems.length ? problems.join('; ') : null;
}
