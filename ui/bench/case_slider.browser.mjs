// One step of a drag on the case's Width slider, with the heaviest rig the case page can describe:
// every zone filled, push-pull radiators on a custom loop, both graphics cards. A step is the
// slider's input event (everything it does at once) plus the work it leaves to the next frame (the
// page's views and the 3D view's frame). Target: under 16 ms median, one step per frame. The
// figures are the median and the 95th percentile of 120 steps after 10 warm-up steps, timed in the
// page with performance.now(). It also counts the rig saves sent while the drag lasts: none.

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

export async function run({ page, origin }) {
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
  const { median, p95, sync, savesDuring } = await slider.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const rigSaves = () => window.fakeProgram.calls.filter((c) => c.cmd === 'set_rig').length;
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    const savesBefore = rigSaves();
    const start = Number(el.value);
    const steps = [];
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
        steps.push(b - a + work);
        syncs.push(b - a);
      }
    }
    const savesDuring = rigSaves() - savesBefore;
    el.dispatchEvent(new Event('change', { bubbles: true }));
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    steps.sort((x, y) => x - y);
    syncs.sort((x, y) => x - y);
    return { median: steps[60], p95: steps[114], sync: syncs[60], savesDuring };
  });
  console.log(`case width slider step, worst rig                     median ${median.toFixed(2)} ms   p95 ${p95.toFixed(2)} ms   (at once ${sync.toFixed(2)} ms)`);
  console.log(`${median < 16 ? 'within' : 'OVER'} the 16 ms target; ${savesDuring} set_rig sent during the drag (the release sends the one)`);
}
