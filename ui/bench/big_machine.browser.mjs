// A big machine in the page: 2,000 sensors / 64 fans and 10,000 sensors / 256 fans, every fan
// under control, telemetry polled as the page does. For each size:
// - boot: from navigation to usable (booted, every fan listed as a channel), and the longest task
//   seen on the main thread meanwhile (long-task entries); target under 1.5 s and no task over
//   200 ms at 10k/256;
// - frames per second in every workspace over 3 s with the telemetry flowing (target 60);
// - the JS heap after a garbage collection once every workspace has been shown (target < 40 MB).
// Run: node bench/browser.mjs big_machine

const SIZES = [
  { sensors: 2000, fans: 64 },
  { sensors: 10000, fans: 256 },
];
const WORKSPACES = ['cooling', 'control', 'sensors', 'smart'];
const BOOT_TARGET_MS = 1500;
const TASK_TARGET_MS = 200;
const HEAP_TARGET_MB = 40;

async function fps(page, ms) {
  return page.evaluate((span) => new Promise((done) => {
    let frames = 0;
    const start = performance.now();
    const tick = (now) => {
      frames++;
      if (now - start < span) requestAnimationFrame(tick);
      else done((frames * 1000) / (now - start));
    };
    requestAnimationFrame(tick);
  }), ms);
}

async function measure(browser, origin, { sensors, fans }) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  try {
    await page.addInitScript(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(`${origin}/frame.html?headers=${fans}&sensors=${sensors}&own=all`);
    await page.waitForFunction((n) => document.documentElement.dataset.booted === 'true'
      && window.__ks?.app.channels.filter((h) => h.owned).length === n, fans, { timeout: 120_000, polling: 10 });
    const bootMs = await page.evaluate(() => performance.now());
    const bootLongest = await page.evaluate(() => window.__longest);
    const rates = {};
    for (const ws of WORKSPACES) {
      await page.evaluate((w) => window.__ks.app.setWorkspace(w), ws);
      await fps(page, 500);
      rates[ws] = await fps(page, 3000);
    }
    const longest = await page.evaluate(() => window.__longest);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return { bootMs, bootLongest, longest, rates, heapMb: usedSize / (1 << 20) };
  } finally {
    await page.close();
  }
}

export async function run({ page, origin }) {
  const browser = page.context().browser();
  for (const size of SIZES) {
    const r = await measure(browser, origin, size);
    const label = `${size.sensors} sensors / ${size.fans} fans`;
    console.log(`${label}: usable after ${r.bootMs.toFixed(0)} ms, longest task during boot ${r.bootLongest.toFixed(0)} ms, overall ${r.longest.toFixed(0)} ms`);
    console.log(`  fps ${WORKSPACES.map((w) => `${w} ${r.rates[w].toFixed(1)}`).join(', ')}`);
    console.log(`  JS heap after GC ${r.heapMb.toFixed(1)} MB`);
    if (size.sensors === 10000) {
      const ok = r.bootMs < BOOT_TARGET_MS && r.bootLongest < TASK_TARGET_MS && r.heapMb < HEAP_TARGET_MB;
      console.log(`  ${ok ? 'within' : 'OVER'} the targets (usable < ${BOOT_TARGET_MS} ms, no boot task over ${TASK_TARGET_MS} ms, heap < ${HEAP_TARGET_MB} MB)`);
    }
  }
}
