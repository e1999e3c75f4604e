// What the browser benchmarks time in a page: frames per second over a span, the main thread's
// long tasks (and long animation frames) since navigation, and the functions with the most self
// time in a CPU profile.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Frames per second the page draws over `ms`. */
export async function fps(page, ms) {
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

/**
 * Records the page's long tasks from navigation on: `window.__longest` (reset by the caller between
 * spans), `window.__tasks` ({start, ms}) and `window.__frames` (long animation frames, a task with
 * the style, layout and paint that followed it, which the long-task entries leave out).
 */
export async function watchLongTasks(page) {
  await page.addInitScript(() => {
    window.__longest = 0;
    window.__tasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__longest = Math.max(window.__longest, e.duration);
        window.__tasks.push({ start: e.startTime, ms: e.duration });
      }
    }).observe({ type: 'longtask', buffered: true });
    window.__frames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__frames.push({ start: e.startTime, ms: e.duration, render: e.renderStart ? e.startTime + e.duration - e.renderStart : 0 });
      }
    }).observe({ type: 'long-animation-frame', buffered: true });
  });
}

/**
 * Readies a fresh page for timing: its long tasks watched (`watchLongTasks`) and a DevTools session
 * on it, with the CPU profiler enabled when profiles are to be written to `profileDir`.
 */
export async function timedPage(page, profileDir) {
  await watchLongTasks(page);
  const cdp = await page.context().newCDPSession(page);
  if (profileDir) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  }
  return cdp;
}

/** The functions with the most self time in a CPU profile, for a quick look at the hot spots. */
export function topSelf(profile, n) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([k, ms]) => `    ${ms.toFixed(0).padStart(6)} ms ${((100 * ms) / total).toFixed(1).padStart(5)} %  ${k}`).join('\n');
}

/** Runs `body` under the CPU profiler when `dir` is set, writing `<name>.cpuprofile` there. */
export async function profiled(cdp, dir, name, body) {
  if (!dir) return body();
  await cdp.send('Profiler.start');
  const out = await body();
  const { profile } = await cdp.send('Profiler.stop');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.cpuprofile`), JSON.stringify(profile));
  console.log(`  profile ${name}:\n${topSelf(profile, 25)}`);
  return out;
}

/**
 * The long tasks and long frames that started before `until` (ms from navigation), each task named
 * by the start-up steps marked inside it (frame/boot.ts's `boot:` marks), and the marks themselves.
 */
export async function startupTasks(page, until) {
  return page.evaluate((end) => {
    const steps = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('boot:'));
    return {
      bootTasks: window.__tasks.filter((t) => t.start < end).map((t) => ({
        ...t, steps: steps.filter((m) => m.startTime >= t.start && m.startTime <= t.start + t.ms).map((m) => m.name.slice(5)),
      })),
      bootFrames: window.__frames.filter((f) => f.start < end),
      marks: steps.map((m) => `${m.name.slice(5)} ${m.startTime.toFixed(0)}`).join(', '),
    };
  }, until);
}
