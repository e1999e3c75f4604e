import { describe, expect, it } from 'vitest';
import {
  autoProbeMembers, buildProbeView, freeProbePoint, newFreeProbe, normalizeProbeList, probeMarkerBox, probePosFromMm, probePosFromPoint,
  probePosToMm, withAxisFromMm, type HardwareFamilyEntry, type ProbeSceneGeometry,
} from '../src/sensors/model/probe_model';

const texts = { cpu: 'CPU', gpu: 'GPU', probeN: 'Probe {n}' };

describe('probe list', () => {
  it('an absent list gives exactly the default CPU and GPU probes', () => {
    const l = normalizeProbeList(undefined);
    expect(l.map((p) => [p.id, p.anchor, p.auto, p.visible, p.show.op, p.show.sensorId])).toEqual([
      ['cpu', 'cpu', true, true, 'sensor', ''], ['gpu', 'gpu', true, true, 'sensor', ''],
    ]);
  });

  it('drops bad and repeated ids, keeps 14 free probes, reads anchors from ids', () => {
    const free = Array.from({ length: 20 }, (_, i) => ({ id: `probe-${i + 1}`, auto: true }));
    const l = normalizeProbeList([
      { id: 'probe-0' }, { id: 'probe-01' }, { id: 'probe-10000' }, { id: 'probe-3', name: 'first' }, { id: 'gpu', auto: 'yes' },
      { id: 'cpu', anchor: 'free', auto: false }, ...free,
    ]);
    expect(l.map((p) => p.id)).toEqual(['cpu', 'gpu', 'probe-3', ...free.filter((f) => f.id !== 'probe-3').slice(0, 13).map((f) => f.id)]);
    expect(l[0]).toMatchObject({ anchor: 'cpu', auto: false });
    expect(l[1]?.auto).toBe(true);
    expect(l[2]).toMatchObject({ name: 'first', auto: false });
  });

  it.each([
    [1.7, 1], [-0.2, 0], ['0.3', 0.5], [0.123456, 0.1235], [NaN, 0.5],
  ])('position %s reads %s', (stored, read) => {
    expect(normalizeProbeList([{ id: 'probe-1', pos: { x: stored, y: 0.5, z: 0.5 } }])[2]?.pos.x).toBe(read);
  });

  it('keeps 16 sensors and shows the first when the shown one is not a member', () => {
    const sensors = Array.from({ length: 20 }, (_, i) => `s${i}`);
    const p = normalizeProbeList([{ id: 'probe-1', sensors: [...sensors, 's1', ''], show: { op: 'sensor', sensorId: 'zz' } }])[2];
    expect(p?.sensors).toEqual(sensors.slice(0, 16));
    expect(p?.show).toEqual({ op: 'sensor', sensorId: 's0' });
  });

  it('new free probes stack up from the centre', () => {
    const l = normalizeProbeList([]);
    const a = newFreeProbe(l);
    expect([a.id, a.pos.z]).toEqual(['probe-1', 0.5]);
    const b = newFreeProbe([...l, a]);
    expect([b.id, b.pos.z]).toEqual(['probe-2', 0.56]);
    const c = newFreeProbe([...l, { ...a, id: 'probe-2' }]);
    expect([c.id, c.pos.z]).toEqual(['probe-1', 0.56]);
  });
});

describe('automatic members', () => {
  const names: Record<string, string> = { a: 'CPU Package', b: 'Core (Tctl/Tdie)', c: 'CCD1 (Tdie)', d: 'Board', g1: 'GPU Memory Junction', g2: 'GPU Hot Spot', g3: 'GPU Core' };
  const fams: HardwareFamilyEntry[] = [
    { kind: 'Cpu', family: 'cpu', temps: ['a', 'b', 'c', 'd'] },
    { kind: 'GpuIntel', family: 'gpu', temps: ['i1'] },
    { kind: 'GpuNvidia', family: 'gpu', temps: ['g1', 'g2', 'g3'] },
  ];
  const nameOf = (id: string) => names[id] ?? id;
  it('ranks the CPU sensors and picks the shown one', () => {
    expect(autoProbeMembers('cpu', fams, nameOf)).toEqual({ sensors: ['b', 'c', 'a', 'd'], show: { op: 'sensor', sensorId: 'b' } });
  });
  it('prefers a discrete graphics card and ranks its sensors', () => {
    expect(autoProbeMembers('gpu', fams, nameOf)).toEqual({ sensors: ['g3', 'g2', 'g1'], show: { op: 'sensor', sensorId: 'g3' } });
    expect(autoProbeMembers('gpu', [fams[0] as HardwareFamilyEntry], nameOf)).toEqual({ sensors: [], show: { op: 'sensor', sensorId: '' } });
  });
});

describe('probe view', () => {
  const looks: Record<string, { name: string; type: string | null; value: number | null }> = {
    t: { name: 'Water', type: 'Temperature', value: 31 }, p: { name: 'Power', type: 'Power', value: 120 }, u: { name: 'Gone', type: 'Temperature', value: null },
  };
  const probe = (op: string, sensors: string[], sensorId = '') => normalizeProbeList([{ id: 'probe-2', sensors, show: { op, sensorId } }])[2]!;
  it.each([
    ['max over a temperature and a power', probe('max', ['t', 'p']), { value: null, mixed: true, type: null, health: 'lost' }],
    ['the chosen member', probe('sensor', ['t', 'p'], 'p'), { value: 120, mixed: false, type: 'Power', health: 'ok' }],
    ['a member without value', probe('avg', ['t', 'u']), { value: null, missing: ['Gone'], type: 'Temperature', health: 'lost' }],
    ['no members', probe('sum', []), { value: null, missing: [], health: 'idle', name: 'Probe 2' }],
  ])('%s', (_n, p, expected) => {
    expect(buildProbeView(p, [], (id) => looks[id] ?? null, texts)).toMatchObject(expected);
  });
});

describe('positions', () => {
  const c = { widthMm: 226, depthMm: 476, heightMm: 26 };
  it('millimetres round trip and keep the other axes', () => {
    expect(probePosToMm({ x: 0.5, y: 0.25, z: 0.3 }, c)).toEqual({ x: 100, y: 112.5, z: 0 });
    expect(probePosFromMm({ x: 250, y: 45, z: 3 }, c)).toEqual({ x: 1, y: 0.1, z: 0.5 });
    expect(withAxisFromMm({ x: 0.2, y: 0.7, z: 0.4 }, 'x', 50, c)).toEqual({ x: 0.25, y: 0.7, z: 0.4 });
  });
  const g: ProbeSceneGeometry = { W: 2, D: 4, H: 4, unitPerMm: 0.01, tray: 1, cooler: null, gpu: null };
  it.each([[{ x: 0, y: 0, z: 0 }], [{ x: 0.25, y: 0.8, z: 1 }], [{ x: 1, y: 0.5, z: 0.1 }]])('a scene point comes back to %j', (pos) => {
    expect(probePosFromPoint(freeProbePoint(pos, g), g)).toEqual(pos);
    expect(probePosFromPoint(freeProbePoint(pos, { ...g, tray: -1 }), { ...g, tray: -1 })).toEqual(pos);
  });
  it('the drag box keeps the margin', () => {
    expect(probeMarkerBox(g)).toEqual({ min: [-0.87, 0.13, -1.87], max: [0.87, 3.87, 1.87] });
  });
});
