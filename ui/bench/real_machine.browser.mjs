// The real program with its stand-in engine, at the stock machine and at a big one (10,000 sensors /
// 256 fans by default), side by side in one run: for each build and size, in interleaved rounds,
// - usable: from navigation to the page booted with the engine online, a telemetry frame in and
//   the fans' headers listed (all but one of them: the stand-in's pump) (the page's own clock); goal within 1.3x the stock machine's;
// - the longest start-up task: from navigation until 2 s after usable, which takes in the 3D view's
//   first frames (the program opens on Cooling); goal none over 200 ms;
// - for each workspace switched to (Control, Sensors, Smart, then Cooling again), the longest task
//   from the switch on and the frames per second over 3 s with the telemetry flowing; goal >= 58.
// Run: KESTROVA_BUILD=<build dir> node bench/browser.mjs real_machine
// KESTROVA_BENCH_BUILDS=before=<dir>,after=<dir> measures several builds of the program in the same
//   run (each folder holding kestrova and kestrova-engine); without it, $KESTROVA_BUILD as "this".
// KESTROVA_BENCH_SIZES=stock,10000/256 the sizes (stock: the stand-in's own machine).
// KESTROVA_BENCH_ROUNDS=2 rounds; each figure is the median over them.
// KESTROVA_BENCH_PROFILE=<folder> records CPU profiles of each start-up and workspace there.
// To measure under load, run this beside a compile on the same cores (taskset both).

import { readFileSync } from 'node:fs';
import { launch } from '../e2e/program_host.mjs';
import { fps, profiled, startupTasks, timedPage } from './page_timing.mjs';

const BUILDS = (process.env.KESTROVA_BENCH_BUILDS ?? `this=${process.env.KESTROVA_BUILD ?? ''}`).split(',').map((t) => {
  const at = t.indexOf('=');
  return { name: t.slice(0, at), dir: t.slice(at + 1) };
});
const SIZES = (process.env.KESTROVA_BENCH_SIZES ?? 'stock,10000/256').split(',').map((t) => {
  if (t === 'stock') return { label: 'stock', sensors: 0, fans: 0 };
  const [sensors, fans] = t.split('/').map(Number);
  return { label: `${sensors}/${fans}`, sensors, fans };
});
const ROUNDS = Number(process.env.KESTROVA_BENCH_ROUNDS ?? 2);
const PROFILE_DIR = process.env.KESTROVA_BENCH_PROFILE ?? '';
const WORKSPACES = ['control', 'sensors', 'smart', 'cooling'];
const SETTLE_MS = 2000;
const TASK_GOAL_MS = 200;
const FPS_GOAL = 58;
const USABLE_RATIO_GOAL = 1.3;

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

/** Starts the program of `build` at `size`, the stand-in engine sized through its environment. */
async function start(build, size) {
  process.env.KESTROVA_BUILD = build.dir;
  if (size.sensors > 0) {
    process.env.KESTROVA_STANDIN_SENSORS = String(size.sensors);
    process.env.KESTROVA_STANDIN_FANS = String(size.fans);
  } else {
    delete process.env.KESTROVA_STANDIN_SENSORS;
    delete process.env.KESTROVA_STANDIN_FANS;
  }
  return launch();
}

async function measure(browser, build, size) {
  const program = await start(build, size);
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const name = `${build.name}-${size.label.replace('/', 'x')}`;
  try {
    const cdp = await timedPage(page, PROFILE_DIR);
    const usableMs = await profiled(cdp, PROFILE_DIR, `boot-${name}`, async () => {
      await page.goto(program.url);
      const seen = await page.waitForFunction((fans) => {
        const app = window.__ks?.app;
        return document.documentElement.dataset.booted === 'true' && app
          && document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online'
          && app.telemetry.ts > 0 && app.channels.length >= Math.max(1, fans - 1) && performance.now();
      }, size.fans, { timeout: Number(process.env.KESTROVA_BENCH_USABLE_MS ?? 180_000), polling: 10 }).catch(async (e) => {
        const state = await page.evaluate(() => ({
          booted: document.documentElement.dataset.booted, engine: document.querySelector('[data-pill="engine"] .pv')?.textContent,
          telemetryTs: window.__ks?.app.telemetry.ts, headers: window.__ks?.app.channels.length,
        }));
        throw new Error(`not usable: ${JSON.stringify(state)}`, { cause: e });
      });
      const at = await seen.jsonValue();
      await page.waitForTimeout(SETTLE_MS);
      return at;
    });
    const { bootTasks } = await startupTasks(page, usableMs + SETTLE_MS);
    const startLongest = Math.max(0, ...bootTasks.map((t) => t.ms));
    const startWorst = bootTasks.filter((t) => t.ms > TASK_GOAL_MS)
      .map((t) => `${t.ms.toFixed(0)}@${t.start.toFixed(0)}${t.steps.length ? `(${t.steps.join(',')})` : ''}`);
    const rates = {};
    const tasks = {};
    for (const ws of WORKSPACES) {
      await page.evaluate(() => { window.__longest = 0; });
      await page.evaluate((w) => window.__ks.app.place.setWorkspace(w), ws);
      await fps(page, 500);
      rates[ws] = await profiled(cdp, PROFILE_DIR, `${ws}-${name}`, () => fps(page, 3000));
      tasks[ws] = await page.evaluate(() => window.__longest);
    }
    return { usableMs, startLongest, startWorst, rates, tasks, load: loadAverage() };
  } finally {
    await page.close();
    await program.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const f0 = (v) => v.toFixed(0);

export async function run({ page }) {
  const browser = page.context().browser();
  const results = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    for (const build of BUILDS) {
      for (const size of SIZES) {
        const r = await measure(browser, build, size);
        const key = `${build.name} ${size.label}`;
        if (!results.has(key)) results.set(key, []);
        results.get(key).push(r);
        console.log(`round ${round + 1} ${key} (load ${r.load}): usable ${f0(r.usableMs)} ms, longest start-up task ${f0(r.startLongest)} ms`
          + `${r.startWorst.length ? ` [over ${TASK_GOAL_MS}: ${r.startWorst.join(' ')}]` : ''}; switch ${WORKSPACES.map((w) => `${w} ${f0(r.tasks[w])}`).join(', ')} ms;`
          + ` fps ${WORKSPACES.map((w) => `${w} ${r.rates[w].toFixed(1)}`).join(', ')}`);
      }
    }
  }
  console.log(`\nmedians over ${ROUNDS} round(s):`);
  console.log(`| build size | usable ms | x stock | longest start-up task ms | longest switch task ms (${WORKSPACES.join('/')}) | fps (${WORKSPACES.join('/')}) | goals |`);
  console.log('|---|---|---|---|---|---|---|');
  for (const build of BUILDS) {
    const stock = results.get(`${build.name} stock`);
    const stockUsable = stock ? median(stock.map((r) => r.usableMs)) : null;
    for (const size of SIZES) {
      const rs = results.get(`${build.name} ${size.label}`);
      const usable = median(rs.map((r) => r.usableMs));
      const ratio = stockUsable ? usable / stockUsable : null;
      const start = median(rs.map((r) => r.startLongest));
      const sw = WORKSPACES.map((w) => median(rs.map((r) => r.tasks[w])));
      const rate = WORKSPACES.map((w) => median(rs.map((r) => r.rates[w])));
      const ok = (ratio === null || ratio <= USABLE_RATIO_GOAL) && start <= TASK_GOAL_MS
        && sw.every((t) => t <= TASK_GOAL_MS) && rate.every((v) => v >= FPS_GOAL);
      console.log(`| ${build.name} ${size.label} | ${f0(usable)} | ${ratio === null ? '-' : ratio.toFixed(2)} | ${f0(start)} | ${sw.map(f0).join(' / ')}`
        + ` | ${rate.map((v) => v.toFixed(1)).join(' / ')} | ${ok ? 'within' : 'OVER'} |`);
    }
  }
  console.log(`goals: usable <= ${USABLE_RATIO_GOAL}x stock, no task over ${TASK_GOAL_MS} ms, every workspace >= ${FPS_GOAL} fps`);
}
