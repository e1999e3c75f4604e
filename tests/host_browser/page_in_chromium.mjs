// Opens the browser host's address in Debian's chromium through playwright-core and reports, as
// one JSON line, what the real page did: whether it booted without errors, and what a call made
// from inside the page (under the page's own policy) over the page's bridge address answered.
// Usage: node page_in_chromium.mjs <playwright-core folder> <address>

import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [playwrightDir, address] = process.argv.slice(2);
const { chromium } = createRequire(join(playwrightDir, 'package.json'))('playwright-core');
const profile = mkdtempSync(join(tmpdir(), 'kestrova-host-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.KESTROVA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});
const result = { errors: [] };
try {
  const page = await context.newPage();
  page.on('pageerror', (e) => result.errors.push(String(e)));
  // The page's update check reaches outside this machine, which has no such network here: a
  // failed load of anything not served by the host itself is not the page's fault.
  const own = new URL(address).origin;
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const from = m.location()?.url ?? '';
    if (/ERR_NAME_NOT_RESOLVED|ERR_CONNECTION|ERR_INTERNET_DISCONNECTED/.test(m.text()) && from && !from.startsWith(own)) return;
    result.errors.push(m.text());
  });
  // Generous bounds: a sanitizer build on a busy two-core machine serves the page slowly.
  const response = await page.goto(address, { timeout: 90000 });
  result.status = response.status();
  result.policy = response.headers()['content-security-policy'] ?? null;
  await page.waitForFunction(() => document.querySelectorAll('#kestrova-icons symbol').length > 0, null, { timeout: 90000 });
  result.reply = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/bridge${location.search}`);
    ws.addEventListener('open', () => ws.send(JSON.stringify({ id: 77, cmd: 'echo', args: { from: 'page' } })));
    ws.addEventListener('message', (ev) => { const m = JSON.parse(ev.data); if (m.id === 77) resolve(m); });
    ws.addEventListener('error', () => resolve({ failed: true }));
  }));
} catch (err) {
  result.failure = String(err);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
