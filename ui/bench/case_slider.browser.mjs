// One step of a drag on the case's Width slider, with the heaviest rig the case page can describe:
// every zone filled, push-pull radiators on a custom loop, both graphics cards. A step is the
// slider's input event (everything it does at once) plus the work it leaves to the next frame (the
// page's views and the 3D view's frame). Target: under 16 ms median, one step per frame. The
// figures are the median and the 95th percentile of 120 steps after 10 warm-up steps, timed in the
// page with performance.now(), once the 3D view has warmed up. It also counts the rig saves sent
// while the drag lasts: none.
// Then a drag by the mouse as a hand makes it, 1.4 s back and forth over the track at a move a
// frame, and its release: the longest task of the page from the press to the release, and from the
// release until the rig is saved and the page settled (the long-task entries of the page). Target:
// none over 100 ms.
// KESTROVA_BENCH_UIS=before=<ui>,after=<ui> (bench/browser.mjs) measures several checkouts in
// interleaved rounds, side by side; KESTROVA_BENCH_ROUNDS=3 rounds, each figure the median over them.
// KESTROVA_BENCH_PROFILE=<folder> records CPU profiles of the steps and of the mouse drag there.
import { readFileSync } from 'node:fs';
import { profiled, timedPage } from './page_timing.mjs';

const CPU_FAN = '/lpc/nct6701d/0/control/0';
const SYS_FAN = '/lpc/nct6701d/0/control/2';
const SYS_FAN_2 = '/lpc/nct6701d/0/control/3';

const radiator = (size) => ({ type: 'radiator', radiator: { size, loopId: 'W', depth: 'thick', config: 'push-pull' } });
export const WORST_RIG = {
  version: 1, towerSize: 'full',
  case: { glass: { auto: false, window: true, tray: true, front: true, top: true }, dualChamber: false },
  loops: [{ id: 'W', kind: 'custom' }],
  pumps: [{ id: 'd5', loopId: 'W', kind: 'custom', heightRank: 1, channelId: CPU_FAN }],
  reservoirs: [{ id: 'res', loopId: 'W', heightRank: 2 }],
  zones: [
    { id: 'front', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN, pullChannelId: SYS_FAN_2, content: radiator(360) },
    { id: 'top', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN, pullChannelId: SYS_FAN_2, content: radiator(360) },
    { id: 'bottom', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN },
    { id: 'side-front', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN_2 },
    { id: 'rear', enabled: true, fanCount: 1, defaultChannelId: SYS_FAN },
    { id: 'psu-shroud', enabled: true, fanCount: 2, defaultChannelId: SYS_FAN_2 },
    { id: 'gpu1', enabled: true, fanCount: 3 },
    { id: 'gpu2', enabled: true, fanCount: 3 },
  ],
};

const ROUNDS = Number(process.env.KESTROVA_BENCH_ROUNDS ?? 3);
const PROFILE_DIR = process.env.KESTROVA_BENCH_PROFILE ?? '';
const STEP_GOAL_MS = 16;
const TASK_GOAL_MS = 100;
const DRAG_MS = 1400;
const MOVE_MS = 1000 / 60;

/** A fresh page on `origin` with the worst rig, the case's size card open; answers its Width slider. */
async function openCase(page, origin) {
  await page.addInitScript((rig) => { window.__fakeSeed = { rig, ui: { lastWorkspace: 'cooling' } }; }, WORST_RIG);
  await page.goto(`${origin}/frame.html`);
  await page.waitForSelector('html[data-booted=true]');
  await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
  await page.evaluate(() => window.__ks.app.select('case', 'case'));
  const card = page.locator('#insp-body [data-card="case-size"]');
  await card.waitFor({ timeout: 20_000 });
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
  const slider = page.locator('[data-fkey="case-w:range"]');
  await slider.waitFor({ timeout: 20_000 });
  // The 3D view builds its shaders in short tasks after the start; a step is timed without them.
  await page.waitForFunction(() => !window.__ks.scene?.inspect().why.includes('warming'), null, { timeout: 120_000 });
  return slider;
}

/** Steps sent straight to the slider: the median and 95th percentile step, the part done at once. */
function steps(slider) {
  return slider.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const rigSaves = () => window.fakeProgram.calls.filter((c) => c.cmd === 'set_rig').length;
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    const savesBefore = rigSaves();
    const start = Number(el.value);
    const all = [];
    const syncs = [];
    for (let i = 0; i < 130; i++) {
      // Back and forth over a few centimetres, as a hand drags.
      el.value = String(Math.round((start + (i % 40 < 20 ? i % 20 : 20 - (i % 20)) * 0.3) * 10) / 10);
      const frameStart = frame();
      const a = performance.now();
      el.dispatchEvent(new Event('input', { bubbles: true }));
      const b = performance.now();
      const frameEnd = frame();
      const work = (await frameEnd) - (await frameStart);
      if (i >= 10) {
        all.push(b - a + work);
        syncs.push(b - a);
      }
    }
    const savesDuring = rigSaves() - savesBefore;
    el.dispatchEvent(new Event('change', { bubbles: true }));
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    all.sort((x, y) => x - y);
    syncs.sort((x, y) => x - y);
    return { median: all[60], p95: all[114], sync: syncs[60], savesDuring };
  });
}

/** A drag by the mouse and its release: the longest task during each, and whether the rig was saved. */
async function mouseDrag(page, slider) {
  const box = await slider.boundingBox();
  const [min, max, value] = await slider.evaluate((el) => [Number(el.min), Number(el.max), Number(el.value)]);
  const y = box.y + box.height / 2;
  const x0 = box.x + (box.width * (value - min)) / (max - min);
  const reach = box.width * 0.3 * (x0 - box.x > box.width / 2 ? -1 : 1);
  const saves = () => page.evaluate(() => window.fakeProgram.calls.filter((c) => c.cmd === 'set_rig').length);
  const savesBefore = await saves();
  await page.mouse.move(x0, y);
  const pressed = await slider.evaluate((el) => {
    window.__tasks = [];
    window.__inputs = 0;
    el.addEventListener('input', () => { window.__inputs++; });
    return performance.now();
  });
  await page.mouse.down();
  // A move a frame, back and forth, paced by the clock as a hand is.
  const t0 = Date.now();
  let moves = 0;
  for (let i = 1; ; i++) {
    const wait = t0 + i * MOVE_MS - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    const t = Date.now() - t0;
    if (t >= DRAG_MS) break;
    await page.mouse.move(x0 + reach * Math.sin((Math.PI * 2 * t) / 700), y);
    moves++;
  }
  const [released, inputs] = await page.evaluate(() => [performance.now(), window.__inputs]);
  await page.mouse.up();
  // The rig goes out 250 ms after the release; a second takes in that and what follows it.
  await page.waitForTimeout(1000);
  const tasks = await page.evaluate(() => window.__tasks);
  const longest = (from, to) => Math.max(0, ...tasks.filter((t) => t.start >= from && t.start < to).map((t) => t.ms));
  return { dragTask: longest(pressed, released), releaseTask: longest(released, Infinity), saved: (await saves()) - savesBefore, moves, inputs };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const f1 = (v) => v.toFixed(1);

export async function run({ page, origin, origins = [{ name: 'this', origin }] }) {
  const browser = page.context().browser();
  const results = new Map(origins.map((o) => [o.name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const o of origins) {
      const p = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
      try {
        const cdp = await timedPage(p, PROFILE_DIR);
        const slider = await openCase(p, o.origin);
        const s = await profiled(cdp, PROFILE_DIR, `steps-${o.name}-${round + 1}`, () => steps(slider));
        await p.waitForTimeout(500);
        const d = await profiled(cdp, PROFILE_DIR, `drag-${o.name}-${round + 1}`, () => mouseDrag(p, slider));
        const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
        results.get(o.name).push({ ...s, ...d });
        console.log(`round ${round + 1} ${o.name} (load ${load}): step median ${f1(s.median)} ms, p95 ${f1(s.p95)} ms, at once ${f1(s.sync)} ms;`
          + ` mouse drag (${d.moves} moves, ${d.inputs} inputs): longest task ${f1(d.dragTask)} ms, release ${f1(d.releaseTask)} ms; set_rig ${s.savesDuring} during the steps, ${d.saved} after the drag`);
      } finally {
        await p.close();
      }
    }
  }
  console.log(`\ncase width slider, worst rig, medians over ${ROUNDS} round(s):`);
  console.log('| build | step median ms | step p95 ms | at once ms | longest task of the drag ms | of the release ms | goals |');
  console.log('|---|---|---|---|---|---|---|');
  for (const [name, rs] of results) {
    const m = (k) => median(rs.map((r) => r[k]));
    const ok = m('median') < STEP_GOAL_MS && m('dragTask') <= TASK_GOAL_MS && m('releaseTask') <= TASK_GOAL_MS && rs.every((r) => r.savesDuring === 0);
    console.log(`| ${name} | ${f1(m('median'))} | ${f1(m('p95'))} | ${f1(m('sync'))} | ${f1(m('dragTask'))} | ${f1(m('releaseTask'))} | ${ok ? 'within' : 'OVER'} |`);
  }
  console.log(`goals: step under ${STEP_GOAL_MS} ms median, no task over ${TASK_GOAL_MS} ms while dragging or at the release, no set_rig during the drag`);
}
