import { describe, expect, it } from 'vitest';
import { bannerFacts } from '../src/overlays/health_banner';
import { CPU_FAN, CPU_TEMP, setup } from './app_fixture';
import { burnerTopClear } from '../src/tune/model/strip_model';
import { toastTopClear } from '../src/kit/surfaces';
import { labelBottomClear } from '../src/control/curve_editor';

const COOLANT = '/lpc/nct/0/temperature/2';
import { bannerItems, bannerSignature, thermalEmergency, type BannerFacts, type ThermalFacts } from '../src/overlays/banner_model';
import { cubeAngles, cubeDrawing, cubeFaces } from '../src/overlays/cube_model';
import { netCfmText, pressureChip, smartPressureChip, swatchFans } from '../src/overlays/readout_model';
import { placeLabelStack, placeTags, ringState, type RingHeader } from '../src/overlays/tag_model';

describe('case-pressure chip', () => {
  it.each([
    [0.1001, 'positive'], [0.1, 'neutral'], [0, 'neutral'], [-0.1, 'neutral'], [-0.1001, 'negative'],
  ])('balance %f is %s', (b, cls) => expect(pressureChip(b).cls).toBe(cls));

  it.each([
    [-0.02, 'neg', '-2 %'], [0.01, 'even', '+1 %'], [0.05, 'slight', '+5 %'], [0.2, 'high', '+20 %'],
  ])('smart chip at %f is %s (%s)', (b, cls, pct) => expect(smartPressureChip(b, 0.02, 0.1)).toMatchObject({ cls, pct }));

  it.each([
    [120.4, 80.2, 'en', '+40'], [50, 50, 'en', '0'], [10, 15.4, 'en', '\u22125'], [2000, 0, 'fr', '+2\u202F000'],
  ])('net of %f in and %f out reads %s (%s)', (i, o, lang, text) => expect(netCfmText(i, o, lang as 'en' | 'fr')).toBe(text));
});

describe('selection swatches', () => {
  it('30 fans are sampled evenly into 14 swatches', () => {
    expect(swatchFans(30)).toEqual([1, 3, 5, 7, 9, 11, 13, 16, 18, 20, 22, 24, 26, 28]);
    expect(swatchFans(3)).toEqual([0, 1, 2]);
    expect(swatchFans(0)).toEqual([]);
  });
});

describe('view cube', () => {
  it('is never drawn face-on: yaw 95° draws as 104°, pitch 80° as 64°', () => {
    expect(cubeAngles(95, 80)).toEqual({ yaw: 104, pitch: 64 });
    expect(cubeAngles(80, 5)).toEqual({ yaw: 76, pitch: 14 });
    expect(cubeAngles(45, 30)).toEqual({ yaw: 45, pitch: 30 });
  });

  it('the window side decides which faces carry the side preset', () => {
    expect(cubeFaces(1).find((f) => f.id === 'left')!.normal).toEqual([-1, 0, 0]);
    expect(cubeFaces(-1).find((f) => f.id === 'left')!.normal).toEqual([1, 0, 0]);
    expect(cubeFaces(-1).find((f) => f.id === 'side')!.normal).toEqual([-1, 0, 0]);
  });

  it('shows the three faces that face the camera, labels those facing it enough', () => {
    const faces = cubeDrawing(-60, 30, 1);
    expect(faces.filter((f) => f.visible).map((f) => f.id).sort()).toEqual(['front', 'side', 'top']);
    for (const f of faces.filter((x) => x.visible)) expect(f.points.split(' ')).toHaveLength(4);
    const front = faces.find((f) => f.id === 'front')!;
    expect(front.label.y).toBeCloseTo(front.center.y + 2.6, 6);
  });

  it('a label may take 0.82 of its face polygon\'s width, which narrows as the face turns away', () => {
    const face = (yaw: number) => cubeDrawing(yaw, 30, 1).find((f) => f.id === 'front')!;
    const near = face(-90);
    const xs = near.points.split(' ').map((p) => Number(p.split(',')[0]));
    expect(near.labelMax).toBeCloseTo(0.82 * (Math.max(...xs) - Math.min(...xs)), 9);
    expect(face(-60).labelMax).toBeLessThan(near.labelMax);
  });
});

describe('scene tags', () => {
  const header = (health: string, extra: Partial<RingHeader> = {}): RingHeader => ({ health, owned: true, dutyPct: null, rpm: null, minStartPct: 0, ...extra });

  it.each([
    ['one lost and one stalled header: missing wins', ['a', 'b'], { a: header('lost'), b: header('degraded', { dutyPct: 40, rpm: 0 }) }, 'lost'],
    ['an emergency beats everything', ['a', '', 'b'], { a: header('crit'), b: header('lost') }, 'crit'],
    ['a driven fan below its start duty is not stalled', ['a'], { a: header('degraded', { dutyPct: 20, rpm: 0, minStartPct: 25 }) }, null],
    ['a header not owned is not stalled', ['a'], { a: header('degraded', { dutyPct: 60, rpm: 0, owned: false }) }, null],
    ['an empty position makes the group unbound', ['a', ''], { a: header('ok') }, 'unbound'],
    ['healthy headers give no tag', ['a', 'a'], { a: header('ok') }, null],
  ])('%s', (_n, channels, headers, state) => {
    const map = headers as Record<string, RingHeader>;
    expect(ringState(channels, (id) => map[id] ?? null)).toBe(state);
  });

  it('three tags over one anchor stack upwards 3 px apart; the lowest anchor is placed first', () => {
    const tags = [{ w: 40, h: 20, ax: 100, ay: 200 }, { w: 40, h: 20, ax: 100, ay: 200 }, { w: 40, h: 20, ax: 100, ay: 200 }];
    const placed = placeTags(tags, 16);
    expect(placed.map((p) => p.top)).toEqual([164, 141, 118]);
    expect(placed.map((p) => p.lead)).toEqual([16, 39, 62]);
    const lowFirst = placeTags([{ w: 40, h: 20, ax: 100, ay: 150 }, { w: 40, h: 20, ax: 100, ay: 160 }], 16);
    expect(lowFirst[1]!.top).toBe(124);
    expect(lowFirst[0]!.top).toBe(101);
  });

  it('a probe tag avoids the scene tags it is given and leaves apart tags where they are', () => {
    const scene = [{ left: 80, top: 164, right: 120, bottom: 184 }];
    const [p] = placeTags([{ w: 30, h: 16, ax: 100, ay: 196 }], 12, [...scene]);
    expect(p!.rect.bottom).toBeLessThanOrEqual(161);
    const [far] = placeTags([{ w: 30, h: 16, ax: 300, ay: 196 }], 12, [...scene]);
    expect(far!.top).toBe(168);
  });
});

describe('smart label stacks', () => {
  const at = (ax: number, ay: number) => ({ w: 40, h: 20, ax, ay });
  const tops = (rects: ({ top: number } | null)[]) => rects.map((r) => (r ? r.top : null));

  it('ghost labels go 10 px below the anchor and step down by height + 4 twice; a fourth is left out', () => {
    expect(tops(placeLabelStack([at(100, 200), at(100, 200), at(100, 200), at(100, 200)], true, 10))).toEqual([210, 234, 258, null]);
  });

  it('reason tags go 14 px above, lowest anchor first, stepping upwards', () => {
    expect(tops(placeLabelStack([at(100, 150), at(100, 160)], false, 14))).toEqual([92, 126]);
  });

  it('labels apart do not move; one over an element to avoid is left out, not moved', () => {
    const dial = { left: 0, top: 250, right: 500, bottom: 300 };
    expect(tops(placeLabelStack([at(100, 200), at(300, 200), at(100, 240)], true, 10, [dial]))).toEqual([210, 210, null]);
  });
});

describe('thermal emergency', () => {
  const facts = (over: Partial<ThermalFacts> = {}): ThermalFacts => ({
    channels: [
      { id: 'cpu', enabled: true, sources: ['t1', 't2'], tempC: 80, pwmPct: 100 },
      { id: 'gpu', enabled: true, sources: ['t3'], tempC: 70, pwmPct: 80 },
      { id: 'off', enabled: false, sources: ['t4'], tempC: 10, pwmPct: 100 },
    ],
    sourceValue: (id) => ({ t1: 82, t2: 79, t3: 75, t4: 99 } as Record<string, number>)[id] ?? null,
    sensorName: (id) => (id === 't3' ? 'GPU core' : ''),
    link: 'connected', master: 'auto', owned: ['cpu', 'gpu'], gated: [],
    ...over,
  });

  it('picks the source furthest past its threshold, names it, and says whether Kestrova drives the fans', () => {
    expect(thermalEmergency(facts())).toEqual({ channel: 'gpu', sensor: 'GPU core', temp: 75, threshold: 70, driven: true, pct: 80 });
    expect(thermalEmergency(facts({ master: 'released' }))?.driven).toBe(false);
    expect(thermalEmergency(facts({ gated: ['gpu'] }))?.driven).toBe(false);
    expect(thermalEmergency(facts({ link: 'degraded' }))?.driven).toBe(false);
  });

  it('a logical source is judged by its hottest leaf, not by the average it reads', () => {
    const { app, telemetry } = setup({ config: {
      channels: [{ channelId: CPU_FAN, name: 'CPU Fan', enabled: true, kind: 'fan', mix: { op: 'max', sources: [{ sensorId: 'vs:l1' }] }, emergency: { tempC: 90, pwmPct: 100 } }],
      virtualSensors: [{ id: 'vs:l1', name: 'Both', op: 'avg', inputs: [CPU_TEMP, COOLANT] }],
    } });
    telemetry.ingest({ ts: 1000, values: { [CPU_TEMP]: 95, [COOLANT]: 60 } });
    expect(bannerFacts(app).thermal).toMatchObject({ channel: CPU_FAN, temp: 95, threshold: 90 });
    telemetry.ingest({ ts: 2000, values: { [CPU_TEMP]: 85, [COOLANT]: 60 } });
    expect(bannerFacts(app).thermal).toBeNull();
  });

  it('a tie keeps the first found; nothing at or past a threshold gives none', () => {
    const tie = facts({ sourceValue: (id) => ({ t1: 85, t3: 75 } as Record<string, number>)[id] ?? null });
    expect(thermalEmergency(tie)?.channel).toBe('cpu');
    expect(thermalEmergency(tie)?.sensor).toBe('t1');
    expect(thermalEmergency(facts({ sourceValue: () => 20 }))).toBeNull();
  });
});

describe('health banner items', () => {
  const base = (over: Partial<BannerFacts> = {}): BannerFacts => ({
    sentinel: [], thermal: null, link: 'connected', reasonText: null, service: 'running', serviceAvailable: true, elevated: true, pawnio: 'ok', controllableCount: 4,
    fights: [], crash: null, enabledChannels: [], released: false, schemaVersion: 1, gated: [], smartState: 'off', smartFaultReason: null,
    workspace: 'cooling', channelName: (id) => `H-${id}`,
    ...over,
  });
  const thermal = { channel: 'cpu', sensor: 'CPU', temp: 91.4, threshold: 85, driven: true, pct: 80 };

  it('a Sentinel guard outranks a thermal emergency; neither can be closed', () => {
    const items = bannerItems(base({ thermal, sentinel: [{ kind: 'guard', id: 'cpu', title: 'G', sub: 'g', actuated: false }] }));
    expect(items.map((i) => [i.kind, i.rank, i.dismissible])).toEqual([['guard', 65, false], ['thermal', 60, false]]);
    expect(items[0]).toMatchObject({ fix: 'boost', fix2: 'sentinel' });
  });

  it.each([
    ['driven below 100 %', { driven: true, pct: 80 }, 'Above the 85\u202F°C emergency threshold: the fans on this curve are forced to 80%.'],
    ['driven at full speed', { driven: true, pct: 100 }, 'Above the 85\u202F°C emergency threshold: the fans on this curve are forced to full speed.'],
    ['left on BIOS whatever the duty', { driven: false, pct: 80 }, 'Above the 85\u202F°C emergency threshold, and Kestrova is NOT in control: the fans are on BIOS.'],
  ])('thermal emergency %s', (_n, over, sub) => {
    const [item] = bannerItems(base({ thermal: { ...thermal, ...over } }));
    expect(item).toMatchObject({ kind: 'thermal', id: 'cpu', title: 'CPU at 91\u202F°C — emergency', sub, fix: 'show', tone: 'crit' });
  });

  it.each([
    ['connecting says what the page waits for, with nothing to fix', { link: 'connecting', service: 'none' }, 'connecting', null],
    ['offline without a service offers the elevated engine', { link: 'offline', service: 'none' }, 'offline', 'installService'],
    ['offline with the service installed offers the engine settings', { link: 'offline', service: 'installed' }, 'offline', 'engine'],
    ['a missing driver offers its install', { pawnio: 'missing' }, 'pawnio', 'installDriver'],
    ['no controllable header offers a rescan', { controllableCount: 0 }, 'nofans', 'rescan'],
    // Where no service can be installed, the banner offers what the system can do instead.
    ['offline where no service exists offers the engine settings', { link: 'offline', service: 'none', serviceAvailable: false }, 'offline', 'engine'],
    // An engine program the program could not start is said as such, not as an offline engine.
    ['an engine program missing beside the program', { link: 'offline', service: 'none', engineStart: 'missing' }, 'notStarted', 'engine'],
    ['an engine program the system would not run', { link: 'offline', service: 'none', engineStart: 'failed' }, 'notStarted', 'engine'],
    ['a non-elevated engine without fans, where no service exists, offers a rescan', { elevated: false, controllableCount: 0, serviceAvailable: false }, 'nofans', 'rescan'],
  ])('%s', (_n, over, id, fix) => {
    const items = bannerItems(base(over as Partial<BannerFacts>));
    expect(items.find((i) => i.kind === 'driver')).toMatchObject({ id, fix });
  });

  it('a missing driver where no service exists offers only the driver', () => {
    const item = bannerItems(base({ pawnio: 'missing', elevated: false, serviceAvailable: false })).find((i) => i.kind === 'driver');
    expect(item).toMatchObject({ fix: 'installDriver', fix2: null });
  });

  it('a newer configuration shows only the config item, even with gated headers', () => {
    const items = bannerItems(base({ schemaVersion: 2, gated: ['a'] }));
    expect(items.map((i) => `${i.kind}:${i.id}`)).toEqual(['schema:config']);
    const gated = bannerItems(base({ gated: ['a', 'b'] }));
    expect(gated[0]).toMatchObject({ id: 'gated', title: '2 headers left on BIOS' });
    expect(gated[0]!.sub).toContain('H-a, H-b');
  });

  it('a fail-safe with a reason adds it after the detail sentence; fights count only while connected', () => {
    const [f] = bannerItems(base({ link: 'degraded', reasonText: 'Driver missing: PawnIO', fights: [{ control: 'x', suspects: [] }] }));
    expect(f!.sub.endsWith(' Reason: Driver missing: PawnIO')).toBe(true);
    const fights = bannerItems(base({ fights: [{ control: 'x', suspects: [] }, { control: 'y', suspects: ['A', 'B'] }] }));
    expect(fights.map((i) => [i.title, i.sub])).toEqual([
      ['Another app is writing to H-x', 'An unknown app. Close it or turn off its fan control.'],
      ['Another app is writing to H-y', 'A, B. Close it or turn off its fan control.'],
    ]);
    expect(bannerSignature(fights)).toBe('fight:x,fight:y');
  });

  it('a crash counts the held headers that no enabled channel took back', () => {
    const [c] = bannerItems(base({ crash: { atMs: 5, orphaned: ['a', 'b', 'c'] }, enabledChannels: ['a'] }));
    expect(c).toMatchObject({ id: 'crash:5', fix: null });
    expect(c!.sub.startsWith('2 motherboard fan headers held')).toBe(true);
    expect(bannerItems(base({ crash: { atMs: 5, orphaned: [] } }))).toEqual([]);
  });

  it('smart states: a stopped trial offers a restart; a too-new model offers Smart except in its workspace', () => {
    expect(bannerItems(base({ smartState: 'fallback' }))[0]).toMatchObject({ kind: 'smartFault', id: 'fault', fix: 'smartReset' });
    expect(bannerItems(base({ smartState: 'tooNew' }))[0]).toMatchObject({ kind: 'smartTooNew', fix: 'smartOpen' });
    expect(bannerItems(base({ smartState: 'tooNew', workspace: 'smart' }))[0]!.fix).toBeNull();
  });
});

describe('texts that must stay readable are moved clear of each other', () => {
  const box = (left: number, top: number, w: number, h: number) => ({ left, right: left + w, top, bottom: top + h });

  it('moves the load readout under a top-column banner that reaches its corner, and leaves it where nothing does', () => {
    const burner = box(12, 160, 190, 40);
    expect(burnerTopClear(burner, [box(150, 154, 400, 48)], 100)).toBe(110);
    expect(burnerTopClear(burner, [box(150, 154, 400, 48), box(180, 240, 300, 28)], 100), 'moved under the banner, it would cover the chip: under that too').toBe(176);
    expect(burnerTopClear(burner, [box(150, 154, 400, 48), box(250, 210, 300, 28)], 100), 'a chip it does not reach leaves it under the banner').toBe(110);
    expect(burnerTopClear(burner, [box(220, 154, 400, 48)], 100)).toBeNull();
    expect(burnerTopClear(burner, [], 100)).toBeNull();
  });

  it.each([
    ['clear already', { top: 192, height: 40 }, { top: 300, bottom: 700 }, 900, null],
    ['room above the dialog', { top: 192, height: 40 }, { top: 100, bottom: 720 }, 820, 52],
    ['room only below it', { top: 192, height: 40 }, { top: 30, bottom: 600 }, 820, 608],
    ['no room at all', { top: 192, height: 40 }, { top: 24, bottom: 796 }, 820, 8],
  ])('puts toasts over a dialog %s at %s', (_what, toasts, dialog, view, want) => {
    expect(toastTopClear(toasts, dialog, view)).toBe(want);
  });

  it('drops the alongside curve\'s label under the emergency word it would cover', () => {
    const emerg = box(400, 10, 44, 12);
    expect(labelBottomClear(box(330, 10, 120, 12), emerg)).toBe(36);
    expect(labelBottomClear(box(200, 10, 120, 12), emerg)).toBe(22);
    expect(labelBottomClear(box(330, 60, 120, 12), emerg)).toBe(72);
    expect(labelBottomClear(box(330, 10, 120, 12), null)).toBe(22);
  });
});
