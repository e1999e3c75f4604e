// The local smart planner in the page on the largest rig the model allows: every case zone with 8
// fans on a push-pull radiator whose pull ring has a header of its own (split duos), a header per
// slot, both graphics-card zones, all under control. Targets: one preview scenario under 15 ms
// (the point where a preview counts as slow) and the sweep of the 41 ceilings 55..95 under 300 ms.
// Figures are timed in the page with performance.now(): per scenario the median, 95th percentile
// and worst of 40 solves after 5 warm-up solves (the planner itself is built once and cached).

const caseZones = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud'];
const models = ['arctic-p12', 'noctua-nf-f12', 'corsair-ml120', 'arctic-f12', 'noctua-nf-a12x25', 'bequiet-silentwings4-120', 'corsair-ll120'];
const fpi = ['sparse', 'medium', 'dense'];
const depth = ['slim', 'standard', 'thick'];

function seed() {
  const zones = caseZones.map((id, z) => ({
    id, name: '', enabled: true, fanCount: 8, fanSize: 120, defaultSpecId: models[z], pullSpecId: models[(z + 3) % models.length],
    defaultChannelId: `/bench/${id}/control/0`, pullChannelId: `/bench/${id}/control/pull`,
    content: { type: 'radiator', radiator: { size: 360, fpi: fpi[z % 3], depth: depth[(z + 1) % 3], config: 'push-pull', loopId: 'L', portSide: 'front' } },
    slots: Array.from({ length: 8 }, (_, index) => ({ index, specId: '', role: (index + z) % 3 === 0 ? 'exhaust' : 'intake', channelId: `/bench/${id}/control/${index}`, cfmOverride: null })),
  }));
  zones.push(...['gpu1', 'gpu2'].map((id) => ({
    id, name: '', enabled: true, fanCount: 8, fanSize: 92, defaultSpecId: '', defaultChannelId: `/gpu/${id}/gpu-fan`, content: { type: 'air' },
    slots: Array.from({ length: 8 }, (_, index) => ({ index, specId: '', role: 'intake', channelId: '', cfmOverride: null })), pullChannelId: '', pullSpecId: '',
  })));
  const headers = zones.flatMap((z) => [z.defaultChannelId, z.pullChannelId, ...z.slots.map((s) => s.channelId)]).filter(Boolean);
  const gpuCurve = [{ dutyPct: 30, rpm: 900 }, { dutyPct: 60, rpm: 1800 }, { dutyPct: 100, rpm: 3000 }];
  const channels = [...new Set(headers)].map((channelId) => ({
    channelId, name: channelId, enabled: true, kind: 'fan', output: { minStartPct: 20, maxPct: 100 },
    curve: { type: 'points', points: [{ tempC: 30, pwmPct: 30 }, { tempC: 80, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
    calibration: channelId.startsWith('/gpu/') ? { startDuty: 0, minDuty: 30, stopDuty: 0, rpmCurve: gpuCurve, controllable: true } : { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
  }));
  return {
    ui: { lastWorkspace: 'smart' },
    rig: { version: 1, towerSize: 'full', loops: [{ id: 'L', kind: 'aio' }], zones, pumps: [{ id: 'p', loopId: 'L', kind: 'aio', channelId: '/bench/pump', mountZone: 'top', heightRank: 0 }], reservoirs: [], probes: [] },
    config: { channels, smart: { version: 1, mode: 'trial', ceilingC: 80, character: 'balanced' } },
    health: { smart: { available: true, version: 1, mode: 'trial', state: 'trial' } },
  };
}

export async function run({ page, origin }) {
  await page.addInitScript((s) => { window.__fakeSeed = s; }, seed());
  await page.goto(`${origin}/frame.html`);
  // Generous: the page boots with its 3D view in software WebGL, slow on a loaded machine.
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
  await page.waitForFunction(() => (window.__ks.app.smart.smartRoleMap?.groups.length ?? 0) > 0, null, { timeout: 20_000 });
  const r = await page.evaluate(() => {
    const sm = window.__ks.app.smart;
    const map = sm.smartRoleMap;
    const out = { groups: map.groups.length, headers: Object.keys(map.headers).length, scenarios: {}, sweep: 0, evals: 0 };
    for (const scenario of ['idle', 'gaming', 'full', 'now']) {
      for (let i = 0; i < 5; i++) sm.smartPreview({ ceilingC: 80, character: 'balanced', scenario });
      const t = [];
      let evals = 0;
      for (let i = 0; i < 40; i++) {
        const a = performance.now();
        const p = sm.smartPreview({ ceilingC: 60 + (i % 30), character: 'balanced', scenario });
        t.push(performance.now() - a);
        evals = Math.max(evals, p.plan.evals);
      }
      t.sort((x, y) => x - y);
      out.scenarios[scenario] = { median: t[20], p95: t[38], max: t[39], evals };
    }
    const a = performance.now();
    for (let c = 55; c <= 95; c++) sm.smartPreview({ ceilingC: c, character: 'balanced', scenario: 'now' });
    out.sweep = performance.now() - a;
    return out;
  });
  console.log(`rig: ${r.groups} groups, ${r.headers} headers`);
  let worst = 0;
  for (const [name, s] of Object.entries(r.scenarios)) {
    worst = Math.max(worst, s.max);
    console.log(`${`preview ${name}`.padEnd(24)} median ${s.median.toFixed(2)} ms   p95 ${s.p95.toFixed(2)} ms   worst ${s.max.toFixed(2)} ms   (${s.evals} solves)`);
  }
  console.log(`${worst < 15 ? 'within' : 'OVER'} the 15 ms target per scenario (worst ${worst.toFixed(2)} ms)`);
  console.log(`41-ceiling sweep ${r.sweep.toFixed(1)} ms: ${r.sweep < 300 ? 'within' : 'OVER'} the 300 ms target`);
}
