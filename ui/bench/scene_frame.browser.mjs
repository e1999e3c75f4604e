// The 3D view's per-frame script time in Chromium with software WebGL (SwiftShader): a rig of 40 fans
// with the airflow cloud at its 1,400-dot budget, the scene kept busy so that every frame draws; the
// time of each render() call (scene update, particle step and issuing the draw, not the GPU's work)
// and of the particle step alone. Target: under 4 ms median per frame. Run by node bench/browser.mjs scene_frame.
const FAN = '/lpc/nct6701d/0/control/2';
const pp = (id) => ({ id, enabled: true, fanCount: 3, defaultChannelId: FAN, content: { type: 'radiator', radiator: { size: 360, config: 'push-pull' } } });
const rig = {
  version: 1, towerSize: 'full',
  zones: [pp('front'), pp('top'), pp('bottom'), pp('side-front'), pp('side-rear'),
    { id: 'rear', enabled: true, fanCount: 1, defaultChannelId: FAN, content: { type: 'radiator', radiator: { size: 120, config: 'push-pull' } } },
    { id: 'psu-shroud', enabled: true, fanCount: 3, defaultChannelId: FAN }, { id: 'gpu1', enabled: true, fanCount: 3, defaultChannelId: FAN }, { id: 'gpu2', enabled: true, fanCount: 2, defaultChannelId: FAN }],
};

export async function run({ page, origin }) {
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.addInitScript((s) => { window.__fakeSeed = s; }, { rig });
  await page.goto(`${origin}/frame.html`);
  await page.waitForSelector('html[data-booted=true]');
  if (!(await page.evaluate(() => window.__ks.scene !== null))) {
    console.log('no WebGL in this browser: nothing to time');
    return;
  }
  const r = await page.evaluate(async () => {
    const { app, scene } = window.__ks;
    app.place.setWorkspace('cooling');
    app.uiPrefs.setSceneTool('airflow', true);
    scene.setFlowLive(false);
    const frames = [];
    const steps = [];
    const sim = scene.flow?.sim;
    // Frames at a 60 Hz rhythm, driven from here so that the page's own timers do not interleave.
    const spin = (ms) => { const end = performance.now() + ms; while (performance.now() < end) { /* wait */ } };
    for (let n = 0; frames.length < 200 && n < 1000; n++) {
      spin(16.7);
      scene.wake(1000);
      const t0 = performance.now();
      const drew = scene.render();
      const t1 = performance.now();
      if (drew && n > 20) frames.push(t1 - t0);
    }
    if (sim) {
      const duties = new Map();
      for (let i = 0; i < 500; i++) {
        const t0 = performance.now();
        sim.step(duties, 1 / 60);
        steps.push(performance.now() - t0);
      }
    }
    const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)] ?? NaN;
    const p90 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.9)] ?? NaN;
    return { info: scene.inspect(), frame: { median: med(frames), p90: p90(frames), n: frames.length }, step: { median: med(steps), p90: p90(steps) } };
  });
  console.log(`rig: ${r.info.fans} fans, ${r.info.dots} dots`);
  console.log(`render() per drawn frame: median ${r.frame.median.toFixed(3)} ms, p90 ${r.frame.p90.toFixed(3)} ms (${r.frame.n} frames)`);
  console.log(`particle step alone: median ${r.step.median.toFixed(3)} ms, p90 ${r.step.p90.toFixed(3)} ms`);
}
