import { afterEach, describe, expect, it } from 'vitest';
import type { EngineView } from '../src/core/engine_monitor';
import {
  failsafeReasonText, familyOfId, familyOfKind, headerHealth, isReleasedRefusal, masterRefusal, modeText, percentText, sensorValueText,
  parentPath, sensorsByParent, tachometerIn, tachometerOf, worstHealth, type HeaderState,
} from '../src/core/health';
import { buildHardwareIndex } from '../src/core/host_views';
import { normalizeSentinelSummary } from '../src/control/model/sentinel_records';
import { normalizeSmartSummary } from '../src/smart/model/smart_runtime_records';
import { NNBSP } from '../src/kit/format';
import { applyLanguage } from '../src/kit/i18n';

afterEach(() => applyLanguage('en'));

const engine = (part: Partial<EngineView> = {}): EngineView => ({
  link: 'connected', reason: null, loopAgeMs: null, service: 'running', elevated: true, pawnio: 'ok',
  versions: { app: '0.1.49', engine: null, lhm: null, pawnio: null }, ownedChannels: [], gatedChannels: [], fights: [],
  conflictors: [], manual: {}, master: 'auto', controllableCount: 0, staleMs: 5000,
  sentinel: normalizeSentinelSummary(null), smart: normalizeSmartSummary(null), ...part,
});

const header = (part: Partial<HeaderState> = {}): HeaderState => ({
  id: 'c1', engine: engine(), owned: true, present: true, lastValueMs: 1000, now: 2000, staleMs: 5000, identifying: false,
  calibrating: false, dutyPct: 40, stalledForMs: 0, tempC: 50, emergencyC: 90, engineFault: null, ...part,
});

describe('header rule', () => {
  it.each([
    ['healthy', {}, 'ok', 'auto', null],
    ['missing', { present: false }, 'lost', 'auto', 'Header missing from the last scan'],
    ['at its emergency temperature while offline', { tempC: 90, engine: engine({ link: 'offline' }) }, 'crit', 'failsafe', `Emergency temperature reached (90${NNBSP}°C)`],
    ['manual while offline', { engine: engine({ link: 'offline', manual: { c1: 30 } }) }, 'degraded', 'failsafe', 'The engine is offline: fans on BIOS'],
    ['manual', { engine: engine({ manual: { c1: 42.6 } }) }, 'degraded', 'manual', 'Manual override 43%'],
    ['gated', { engine: engine({ gatedChannels: ['c1'] }) }, 'degraded', 'auto', 'Config too new for this engine'],
    ['fought', { engine: engine({ fights: [{ control: 'c1', commandedPct: 1, actualPct: 2, sinceMs: 0, suspects: ['a.exe', 'b.exe'] }] }) }, 'degraded', 'auto', 'Another app writes this header (a.exe, b.exe)'],
    ['stalled without Sentinel', { engineFault: undefined, stalledForMs: 10_000, dutyPct: 80 }, 'degraded', 'auto', '0 RPM at 80%'],
    ['stalled with Sentinel and no fault', { engineFault: null, stalledForMs: 10_000, dutyPct: 80 }, 'ok', 'auto', null],
    ['Sentinel fault', { engineFault: 'pumpFault' }, 'degraded', 'auto', 'Sentinel: pump fault'],
    ['driver missing', { engine: engine({ pawnio: 'missing' }) }, 'degraded', 'auto', 'PawnIO driver missing: controls are not writable'],
    ['stale', { lastValueMs: null, staleMs: 4600 }, 'stale', 'auto', 'No reading for 5 s'],
    ['released', { engine: engine({ master: 'released' }) }, 'idle', 'released', 'Master switch is on BIOS'],
    ['not owned', { owned: false }, 'idle', 'bios', "On BIOS: Kestrova doesn't drive this header"],
    ['connecting', { engine: engine({ link: 'connecting' }) }, 'reconnecting', 'auto', 'The engine is connecting'],
    ['calibrating', { calibrating: true }, 'reconnecting', 'calibrating', 'Calibration is running'],
  ] as const)('%s', (_name, part, health, mode, reason) => {
    expect(headerHealth(header(part as Partial<HeaderState>))).toEqual({ health, mode, reason });
  });
});

describe('texts', () => {
  it('percent text in both languages', () => {
    expect(percentText(42.6)).toBe('43%');
    applyLanguage('fr');
    expect(percentText(42.6)).toBe(`43${NNBSP}%`);
  });

  it.each([
    ['en', 'stale', 'The engine loop stalled'],
    ['en', 'stale: loop 7 s old', 'The engine loop stalled: loop 7 s old'],
    ['en', 'Engine unreachable', 'Engine unreachable'],
    ['en', 'something else', 'something else'],
    // French puts its narrow no-break space before the colon of a reason with its detail.
    ['fr', 'stale: loop 7 s old', `La boucle du moteur s'est figée${NNBSP}: loop 7 s old`],
  ] as const)('fail-safe reason in %s: %j', (lang, reason, text) => {
    applyLanguage(lang);
    expect(failsafeReasonText(reason)).toBe(text);
  });

  it('mode and sensor values', () => {
    expect(modeText('manual', 40)).toBe('Manual 40%');
    expect(modeText('manual')).toBe('Manual');
    expect(modeText('tuneHold')).toBe('Test: full speed');
    expect(sensorValueText('Load', 12)).toBe('12%');
    expect(sensorValueText('Power', 1234)).toBe(`1,234${NNBSP}W`);
    expect(sensorValueText('Voltage', 40)).toBe(`40${NNBSP}°C`);
    expect(sensorValueText('Fan', null)).toBe('—');
    applyLanguage('fr');
    expect(sensorValueText('Load', 12)).toBe(`12${NNBSP}%`);
  });

  it('master refusals and the released test', () => {
    expect(masterRefusal('manual', 'auto')).toBeNull();
    expect(masterRefusal('calibrate', 'emergency')).toBe('Calibration is not available while every fan runs at full speed');
    expect(isReleasedRefusal(new Error('released: fans on BIOS'))).toBe(true);
    expect(isReleasedRefusal('releasedX')).toBe(false);
    expect(isReleasedRefusal('refused by engine.released')).toBe(true);
  });

  it('orders health words', () => {
    expect(worstHealth(['ok', 'stale', 'degraded'])).toBe('degraded');
    expect(worstHealth([])).toBe('idle');
    expect(worstHealth(['lost', 'crit'])).toBe('crit');
  });
});

describe('hardware', () => {
  it.each([['SuperIO', 'board'], ['GpuNvidia', 'gpu'], ['Cpu', 'cpu'], ['Storage', 'storage'], ['Psu', 'other']] as const)('kind %s', (k, f) => {
    expect(familyOfKind(k)).toBe(f);
  });

  it.each([['/lpc/nct6798d', 'board'], ['/gpu-nvidia/0', 'gpu'], ['/amdcpu/0', 'cpu'], ['/nvme/1', 'storage'], ['/ram', 'memory'], ['/lpcx/1', 'other']] as const)('id %s', (id, f) => {
    expect(familyOfId(id)).toBe(f);
  });

  const hw = (sensors: { id: string; type: string }[]) => [{ id: '/lpc/x', sensors }];

  it('pairs a control with the fan of the same number', () => {
    const fans = Array.from({ length: 7 }, (_, i) => ({ id: `/lpc/x/fan/${i + 1}`, type: 'Fan' }));
    expect(tachometerOf('/lpc/x/control/3', hw([...fans, { id: '/lpc/x/control/3', type: 'Control' }]))).toBe('/lpc/x/fan/3');
  });

  it('pairs by sorted position when numbers do not match, and refuses a mismatch of counts', () => {
    const list = hw([
      { id: '/lpc/x/control/4', type: 'Control' }, { id: '/lpc/x/control/2', type: 'Control' }, { id: '/lpc/x/control/0', type: 'Control' },
      { id: '/lpc/x/fan/11', type: 'Fan' }, { id: '/lpc/x/fan/7', type: 'Fan' }, { id: '/lpc/x/fan/9', type: 'Fan' },
    ]);
    expect(tachometerOf('/lpc/x/control/2', list)).toBe('/lpc/x/fan/9');
    expect(tachometerOf('/lpc/x/control/0', hw([{ id: '/lpc/x/control/0', type: 'Control' }, { id: '/lpc/x/control/1', type: 'Control' }, { id: '/lpc/x/fan/5', type: 'Fan' }]))).toBe('/lpc/x/fan/5');
    expect(tachometerOf('/lpc/x/control/0', hw([{ id: '/lpc/x/control/0', type: 'Control' }]))).toBeNull();
  });

  // The pairing as it was first written, scanning the whole list for every control: the index by
  // parent must give the same answers on big and odd snapshots.
  const scanTachometer = (controlId: string, hardware: { sensors: { id: string; type: string }[] }[]): string | null => {
    const parent = parentPath(controlId);
    if (parent === null) return null;
    const fans: string[] = [];
    const controls: string[] = [];
    for (const h of hardware) for (const s of h.sensors) {
      if (parentPath(s.id) !== parent) continue;
      if (s.type === 'Fan') fans.push(s.id);
      else if (s.type === 'Control') controls.push(s.id);
    }
    const m = /\/control\/(\d+)$/i.exec(controlId);
    if (m) {
      const hit = fans.find((f) => f.toLowerCase() === `${controlId.slice(0, controlId.length - m[0].length)}/fan/${m[1]}`.toLowerCase());
      if (hit) return hit;
    }
    if (fans.length === 0) return null;
    const n = (id: string) => Number(id.slice(id.lastIndexOf('/') + 1)) || 0;
    fans.sort((a, b) => n(a) - n(b));
    controls.sort((a, b) => n(a) - n(b));
    if (fans.length === controls.length) return fans[controls.indexOf(controlId)] ?? null;
    return fans.length === 1 ? (fans[0] ?? null) : null;
  };

  it.each([
    ['hubs of eight with matching numbers', 40, (hub: number, i: number) => [`/lpc/hub/${hub}/fan/${i}`, `/lpc/hub/${hub}/control/${i}`]],
    ['numbers shifted (pairs by sorted position)', 12, (hub: number, i: number) => [`/lpc/hub/${hub}/fan/${i + 3}`, `/lpc/hub/${hub}/control/${i}`]],
    ['upper-case kind words', 9, (hub: number, i: number) => [`/lpc/hub/${hub}/FAN/${i}`, `/lpc/hub/${hub}/control/${i}`]],
    ['one fan per hub, many controls', 7, (hub: number, i: number) => [i === 0 ? `/ec/${hub}/fan/9` : null, `/ec/${hub}/control/${i}`]],
    ['controls without a kind word', 5, (hub: number, i: number) => [`/x${hub}/fan/${i}`, `/x${hub}/ctl${i}`]],
  ] as const)('the index by parent pairs as the full scan does: %s', (_name, hubs, ids) => {
    const hardware = Array.from({ length: hubs }, (_, hub) => ({
      id: `/hw/${hub}`,
      sensors: Array.from({ length: 8 }, (_, i) => {
        const [fan, control] = ids(hub, i) as [string | null, string];
        return [...(fan ? [{ id: fan, type: 'Fan' }] : []), { id: control, type: 'Control', controllable: true }, { id: `/lpc/hub/${hub}/temperature/${i}`, type: 'Temperature' }];
      }).flat(),
    }));
    const byParent = sensorsByParent(hardware);
    const index = buildHardwareIndex(hardware);
    let paired = 0;
    for (const h of hardware) for (const s of h.sensors.filter((x) => x.type === 'Control')) {
      const want = scanTachometer(s.id, hardware);
      expect(tachometerIn(s.id, byParent)).toBe(want);
      expect(index.tachOf.get(s.id)).toBe(want);
      if (want !== null) paired++;
    }
    if (!_name.startsWith('controls without')) expect(paired).toBeGreaterThan(0);
  });
});
