// What the page costs the machine's processors: CPU seconds of each Chromium process type (the
// browser, the renderer, the GPU process, the network service, …), read from /proc, for
// - one load: from navigation to the page booted with the engine "Online";
// - the page at rest on My PC, Control and Smart: nothing changing but the program's telemetry,
//   over KESTROVA_BENCH_REST_S seconds after a settle, per workspace. No input reaches the page, and
//   30 s after the last one it lowers its frame rate: My PC, measured first, is mostly before that,
//   the same for every interface.
// A desktop program's window at rest should cost next to nothing. With KESTROVA_BENCH_UIS set
// (browser.mjs), every interface is measured in the same run, in interleaved rounds.
// Run: taskset -c <cores> node bench/browser.mjs rest
// KESTROVA_BENCH_REST_S=20 the span at rest; KESTROVA_BENCH_ROUNDS=1 rounds (figures are medians);
// KESTROVA_BENCH_PROFILE=<folder> also records CPU profiles of the load and of each workspace at rest
// (the profiler's own cost then counts in the figures).

import { readdirSync, readFileSync } from 'node:fs';
import { profiled } from './page_timing.mjs';

const REST_S = Number(process.env.KESTROVA_BENCH_REST_S ?? 20);
const SETTLE_MS = 3000;
const ROUNDS = Number(process.env.KESTROVA_BENCH_ROUNDS ?? 1);
const PROFILE_DIR = process.env.KESTROVA_BENCH_PROFILE ?? '';
const WORKSPACES = [['My PC', 'cooling'], ['Control', 'control'], ['Smart', 'smart']];
const TICK = 100; // USER_HZ on Linux

/** Every process under this one: its parent, its CPU seconds so far and its Chromium type. */
function processes() {
  const all = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      all.set(Number(d), { parent: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / TICK, stat });
    } catch {
      // Gone meanwhile.
    }
  }
  const mine = new Map();
  for (const [pid, p] of all) {
    let q = pid;
    for (let i = 0; i < 30 && q > 1 && q !== process.pid; i++) q = all.get(q)?.parent ?? 0;
    if (q !== process.pid || pid === process.pid) continue;
    let type = 'other';
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      if (/chrom/.test(args[0] ?? '')) {
        const t = args.find((a) => a.startsWith('--type='))?.slice(7);
        const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.split('.').pop();
        type = t ? (t === 'utility' && sub ? sub : t) : 'browser';
      }
    } catch {
      continue;
    }
    mine.set(pid, { cpu: p.cpu, type });
  }
  return mine;
}

/** CPU seconds by process type from `before` to `after` (a process new meanwhile counts from nought). */
function spent(before, after) {
  const by = {};
  for (const [pid, p] of after) {
    const d = p.cpu - (before.get(pid)?.cpu ?? 0);
    if (d > 0) by[p.type] = (by[p.type] ?? 0) + d;
  }
  return by;
}

const total = (by) => Object.values(by).reduce((a, b) => a + b, 0);
const show = (by) => `${total(by).toFixed(2)} (${Object.entries(by).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')})`;

async function measure(browser, origin, name) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  try {
    const cdp = PROFILE_DIR ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    }
    const t0 = processes();
    const load = await profiled(cdp, PROFILE_DIR, `load-${name}`, async () => {
      await page.goto(`${origin}/frame.html`);
      await page.waitForFunction(() => document.documentElement.dataset.booted === 'true'
        && document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online', null, { timeout: 120_000, polling: 50 });
      return spent(t0, processes());
    });
    const rest = {};
    for (const [label, ws] of WORKSPACES) {
      await page.evaluate((w) => window.__ks.app.place.setWorkspace(w), ws);
      await page.waitForTimeout(SETTLE_MS);
      const r0 = processes();
      await profiled(cdp, PROFILE_DIR, `rest-${ws}-${name}`, () => page.waitForTimeout(REST_S * 1000));
      rest[label] = spent(r0, processes());
    }
    return { load, rest };
  } finally {
    await page.close();
  }
}

/** The median of each process type's figure over the rounds. */
function medianBy(list) {
  const types = new Set(list.flatMap((by) => Object.keys(by)));
  const out = {};
  for (const t of types) {
    const xs = list.map((by) => by[t] ?? 0).sort((a, b) => a - b);
    const m = xs.length >> 1;
    out[t] = xs.length % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
  }
  return out;
}

export async function run({ page, origin, origins = [{ name: 'this', origin }] }) {
  const browser = page.context().browser();
  const results = new Map(origins.map((o) => [o.name, []]));
  // The browser's first page also starts its GPU process and fills its caches: a load before the
  // rounds, not counted, so that the first interface measured pays no more than the others.
  const warm = await browser.newPage();
  await warm.goto(`${origins[0].origin}/frame.html`);
  await warm.waitForFunction(() => document.documentElement.dataset.booted === 'true', null, { timeout: 120_000 });
  await warm.close();
  for (let round = 0; round < ROUNDS; round++) {
    for (const o of origins) {
      const r = await measure(browser, o.origin, o.name);
      results.get(o.name).push(r);
      console.log(`round ${round + 1} ${o.name}: load ${total(r.load).toFixed(2)} CPU-s; at rest over ${REST_S} s `
        + WORKSPACES.map(([l]) => `${l} ${total(r.rest[l]).toFixed(2)}`).join(', '));
    }
  }
  console.log(`\nCPU-s by process type, medians over ${ROUNDS} round(s):`);
  for (const [name, rs] of results) {
    console.log(`${name}:`);
    console.log(`  one load to Online: ${show(medianBy(rs.map((r) => r.load)))}`);
    for (const [label] of WORKSPACES) console.log(`  ${label} at rest ${REST_S} s: ${show(medianBy(rs.map((r) => r.rest[label])))}`);
  }
}
