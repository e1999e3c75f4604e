// Small rigs for the smart planner tests: a front intake of three fans, a rear exhaust, a 360 mm
// top radiator on the CPU loop and the graphics card's own fans.

import type { JsonObject } from '../src/base/json';

export interface RigOptions {
  pushPull?: 'none' | 'same' | 'split';
  loop?: boolean;
  gpuCurve?: { dutyPct: number; rpm: number }[];
  frontSpec?: string;
  frontCurrentA?: number;
  frontCount?: number;
  confirmA?: number;
  sentinelGpuCore?: string | null;
  topHeader?: string;
}

const specs = [
  { id: 'case-120', name: 'Case 120', size: 120, minRpm: 300, maxRpm: 1500, maxCfm: 55, maxStaticPressure: 2, maxNoiseDba: 24, currentA: 0.1 },
  { id: 'case-120b', name: 'Case 120 B', size: 120, minRpm: 300, maxRpm: 1500, maxCfm: 55, maxStaticPressure: 2, maxNoiseDba: 26, currentA: 0.1 },
  { id: 'rad-120', name: 'Radiator 120', size: 120, minRpm: 400, maxRpm: 2000, maxCfm: 60, maxStaticPressure: 3.2, maxNoiseDba: 30, currentA: 0.15 },
  { id: 'pull-120', name: 'Pull 120', size: 120, minRpm: 300, maxRpm: 1600, maxCfm: 50, maxStaticPressure: 1.4, maxNoiseDba: 25, currentA: 0.1 },
  { id: 'gpu-92', name: 'GPU 92', size: 92, minRpm: 0, maxRpm: 3000, maxCfm: 38, maxStaticPressure: 2.2, maxNoiseDba: 34 },
];

const slots = (n: number, role: string, specId = '', channelId = '') =>
  Array.from({ length: n }, (_, index) => ({ index, specId, role, channelId, cfmOverride: null }));

export function rigConfig(o: RigOptions = {}): JsonObject {
  const pp = o.pushPull ?? 'none';
  const loop = o.loop ?? true;
  const frontSpecs = specs.map((s) => (s.id === 'case-120' && o.frontCurrentA !== undefined ? { ...s, currentA: o.frontCurrentA } : s));
  const zones: JsonObject[] = [
    {
      id: 'front', name: '', enabled: true, fanCount: o.frontCount ?? 3, fanSize: 120, defaultSpecId: o.frontSpec ?? 'case-120', defaultChannelId: 'hdr/front',
      content: { type: 'air' }, slots: slots(o.frontCount ?? 3, 'intake'), pullChannelId: '', pullSpecId: '',
    },
    {
      id: 'rear', name: '', enabled: true, fanCount: 1, fanSize: 120, defaultSpecId: 'case-120b', defaultChannelId: 'hdr/rear',
      content: { type: 'air' }, slots: slots(1, 'exhaust'), pullChannelId: '', pullSpecId: '',
    },
    {
      id: 'gpu1', name: '', enabled: true, fanCount: 2, fanSize: 92, defaultSpecId: 'gpu-92', defaultChannelId: 'gpu/gpu-fan',
      content: { type: 'air' }, slots: slots(2, 'intake'), pullChannelId: '', pullSpecId: '',
    },
  ];
  if (loop) {
    zones.splice(1, 0, {
      id: 'top', name: 'Roof', enabled: true, fanCount: 3, fanSize: 120, defaultSpecId: 'rad-120', defaultChannelId: o.topHeader ?? 'hdr/top',
      content: { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: pp === 'none' ? 'push' : 'push-pull', loopId: 'loop1', portSide: 'front' } },
      slots: slots(3, 'exhaust'), pullChannelId: pp === 'split' ? 'hdr/pull' : '', pullSpecId: pp === 'none' ? '' : 'pull-120',
    });
  }
  const channels = ['hdr/front', 'hdr/rear', o.topHeader ?? 'hdr/top', 'hdr/pull', 'gpu/gpu-fan', 'hdr/pump'].map((channelId) => ({
    channelId, enabled: true, kind: channelId === 'hdr/pump' ? 'pump' : 'fan', output: { minStartPct: 20, maxPct: 100 },
    calibration: channelId === 'gpu/gpu-fan' && o.gpuCurve ? { startDuty: 0, minDuty: 30, rpmCurve: o.gpuCurve } : null,
  }));
  const confirmations = o.confirmA !== undefined ? { 'hdr/front': { maxCurrentA: o.confirmA } } : {};
  return {
    rig: {
      version: 1, towerSize: 'mid', loops: loop ? [{ id: 'loop1', kind: 'aio' }] : [], zones,
      pumps: loop ? [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: 'hdr/pump', mountZone: 'top', heightRank: 0 }] : [],
      reservoirs: [], fanSpecs: frontSpecs, case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} }, probes: [],
    },
    channels,
    calibrations: {},
    sentinel: { sensors: { coolant: 'cool-1', tctl: 'tctl-1', gpuCore: o.sentinelGpuCore === undefined ? 'gpu-1' : o.sentinelGpuCore } },
    smart: { version: 1, mode: 'trial', ceilingC: 80, character: 'balanced', headerConfirmations: confirmations },
  };
}

export const GOOD_GPU_CURVE = [
  { dutyPct: 30, rpm: 900 }, { dutyPct: 60, rpm: 1800 }, { dutyPct: 100, rpm: 3000 },
];
