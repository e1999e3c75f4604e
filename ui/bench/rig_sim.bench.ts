// The airflow simulation and the advisor on the largest rig the model allows: every case zone with
// 8 fans on a push-pull radiator (56 sections of two rotors), both GPU zones with 8 fans, and a header
// per slot at its own duty, so that no two sections are alike.

import { advise } from '../src/rig/model/advisor_model';
import { normalizeRig } from '../src/rig/model/rig_records';
import { simulateRig } from '../src/rig/model/rig_sim_model';

const caseZones = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud'];
const models = ['arctic-p12', 'noctua-nf-f12', 'generic-120', 'corsair-ml120', 'lianli-p28-120', 'arctic-f12', 'phanteks-t30'];
const fpi = ['sparse', 'medium', 'dense'];
const depth = ['slim', 'standard', 'thick'];

const rig = normalizeRig({
  loops: [{ id: 'L', kind: 'aio' }],
  pumps: [{ id: 'p', loopId: 'L', kind: 'aio', channelId: 'pump' }],
  zones: [
    ...caseZones.map((id, z) => ({
      id, fanCount: 8, defaultSpecId: models[z], pullSpecId: models[(z + 3) % models.length], defaultChannelId: `${id}-d`, pullChannelId: `${id}-pull`,
      content: { type: 'radiator', radiator: { size: 360, fpi: fpi[z % 3], depth: depth[(z + 1) % 3], config: 'push-pull', loopId: 'L' } },
      slots: Array.from({ length: 8 }, (_, index) => ({ index, role: (index + z) % 3 === 0 ? 'exhaust' : 'intake', channelId: `${id}-${index}` })),
    })),
    { id: 'gpu1', fanCount: 8, defaultChannelId: 'g1' },
    { id: 'gpu2', fanCount: 8, defaultChannelId: 'g2' },
  ],
});

const duties: Record<string, number> = { g1: 70, g2: 70, pump: 100 };
let k = 0;
for (const z of rig.zones) {
  duties[z.pullChannelId] = 55;
  for (const s of z.slots) duties[s.channelId] = 35 + ((k++ * 7) % 60);
}
const inputs = { duties, rpmOf: () => null, isStalled: () => false };
const headers = Object.keys(duties);

function time(label: string, runs: number, fn: () => unknown): void {
  for (let i = 0; i < 20; i++) fn();
  const t: number[] = [];
  for (let i = 0; i < runs; i++) {
    const a = performance.now();
    fn();
    t.push(performance.now() - a);
  }
  t.sort((x, y) => x - y);
  const q = (p: number) => t[Math.min(t.length - 1, Math.floor(p * t.length))]!.toFixed(3);
  console.log(`${label}: median ${q(0.5)} ms, p90 ${q(0.9)} ms, min ${q(0)} ms (${runs} runs)`);
}

const sim = simulateRig(rig, inputs);
console.log(`rig: ${sim.fans.length} rotors, ${sim.fans.filter((f) => !f.readOnly).length / 2} sections; balance ${sim.pressure.balance.toFixed(3)}, ${advise(rig, sim, headers).length} findings`);
time('simulateRig', 200, () => simulateRig(rig, inputs));
time('advise', 200, () => advise(rig, sim, headers));
