// A big machine in the page: 2,000 sensors / 64 fans and 10,000 sensors / 256 fans, every fan
// under control, telemetry polled as the page does. For each size:
// - boot: from navigation to usable (booted, every fan listed as a channel), and the longest task
//   seen on the main thread meanwhile (long-task entries); target under 1.5 s and no task over
//   200 ms at 10k/256. Each long boot task is listed with the start-up steps it ran, and the longest
//   frame (a task with the rendering after it) is given beside;
// - frames per second in every workspace over 3 s with the telemetry flowing (target 60);
// - the JS heap after a garbage collection once every workspace has been shown (target < 40 MB).
// Run: node bench/browser.mjs big_machine
// KESTROVA_BENCH_PROFILE=<folder> also records a CPU profile of the boot and of each workspace there
// (boot-10000.cpuprofile, sensors-10000.cpuprofile, …) and prints the functions that took the most.
// KESTROVA_BENCH_SIZES=10000/256 measures only the sizes listed (comma-separated).
// KESTROVA_BENCH_MARKS=1 also prints the start-up's steps and its long frames on the page's timeline.

import { fps, profiled as profiledIn, startupTasks, timedPage } from './page_timing.mjs';

const SIZES = process.env.KESTROVA_BENCH_SIZES
  ? process.env.KESTROVA_BENCH_SIZES.split(',').map((t) => {
    const [sensors, fans] = t.split('/').map(Number);
    return { sensors, fans };
  })
  : [{ sensors: 2000, fans: 64 }, { sensors: 10000, fans: 256 }];
const PROFILE_DIR = process.env.KESTROVA_BENCH_PROFILE ?? '';
const profiled = (cdp, name, body) => profiledIn(cdp, PROFILE_DIR, name, body);
const WORKSPACES = ['cooling', 'control', 'sensors', 'smart'];
const BOOT_TARGET_MS = 1500;
const TASK_TARGET_MS = 200;
const HEAP_TARGET_MB = 40;

async function measure(browser, origin, { sensors, fans }) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  try {
    const cdp = await timedPage(page, PROFILE_DIR);
    // The time the page itself saw the condition hold (not when the answer came back).
    const bootMs = await profiled(cdp, `boot-${sensors}`, async () => {
      await page.goto(`${origin}/frame.html?headers=${fans}&sensors=${sensors}&own=all`);
      const seen = await page.waitForFunction((n) => document.documentElement.dataset.booted === 'true'
        && window.__ks?.app.channels.filter((h) => h.owned).length === n && performance.now(), fans, { timeout: 120_000, polling: 10 });
      return seen.jsonValue();
    });
    const bootLongest = await page.evaluate(() => window.__longest);
    // Each long task of the start-up, named by the start-up steps marked inside it (frame/boot.ts).
    const { bootTasks, bootFrames, marks } = await startupTasks(page, bootMs);
    if (process.env.KESTROVA_BENCH_MARKS) {
      console.log(`  start-up steps (ms from navigation): ${marks}`);
      console.log(`  long frames: ${bootFrames.map((f) => `${f.ms.toFixed(0)} ms at ${f.start.toFixed(0)} (rendering ${f.render.toFixed(0)})`).join('; ')}`);
    }
    const bootFrame = Math.max(0, ...bootFrames.map((f) => f.ms));
    const rates = {};
    const tasks = {};
    let longest = bootLongest;
    for (const ws of WORKSPACES) {
      await page.evaluate(() => { window.__longest = 0; });
      await page.evaluate((w) => window.__ks.app.place.setWorkspace(w), ws);
      await fps(page, 500);
      rates[ws] = await profiled(cdp, `${ws}-${sensors}`, () => fps(page, 3000));
      tasks[ws] = await page.evaluate(() => window.__longest);
      longest = Math.max(longest, tasks[ws]);
    }
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize, backingStorageSize } = await cdp.send('Runtime.getHeapUsage');
    return { bootMs, bootLongest, bootTasks, bootFrame, longest, rates, tasks, heapMb: usedSize / (1 << 20), buffersMb: (backingStorageSize ?? 0) / (1 << 20) };
  } finally {
    await page.close();
  }
}

export async function run({ page, origin }) {
  const browser = page.context().browser();
  for (const size of SIZES) {
    const r = await measure(browser, origin, size);
    const label = `${size.sensors} sensors / ${size.fans} fans`;
    console.log(`${label}: usable after ${r.bootMs.toFixed(0)} ms, longest task during boot ${r.bootLongest.toFixed(0)} ms (frame with its rendering ${r.bootFrame.toFixed(0)} ms), overall ${r.longest.toFixed(0)} ms`);
    console.log(`  boot tasks over 50 ms: ${r.bootTasks.map((t) => `${t.ms.toFixed(0)} ms at ${t.start.toFixed(0)}${t.steps.length ? ` (${t.steps.join(', ')})` : ''}`).join('; ')}`);
    console.log(`  fps ${WORKSPACES.map((w) => `${w} ${r.rates[w].toFixed(1)}`).join(', ')}`);
    console.log(`  longest task from switching in ${WORKSPACES.map((w) => `${w} ${r.tasks[w].toFixed(0)} ms`).join(', ')}`);
    console.log(`  JS heap after GC ${r.heapMb.toFixed(1)} MB (array buffers besides: ${r.buffersMb.toFixed(1)} MB)`);
    if (size.sensors === 10000) {
      const ok = r.bootMs < BOOT_TARGET_MS && r.bootLongest < TASK_TARGET_MS && r.heapMb < HEAP_TARGET_MB;
      console.log(`  ${ok ? 'within' : 'OVER'} the targets (usable < ${BOOT_TARGET_MS} ms, no boot task over ${TASK_TARGET_MS} ms, heap < ${HEAP_TARGET_MB} MB)`);
    }
  }
}
