import { describe, expect, it } from 'vitest';
import { CPU_FAN, SYS_FAN, setup } from './app_fixture';
import { noteString } from '../src/kit/live';
import { towerDims } from '../src/rig/model/case_model';
import { interiorLayout } from '../src/rig/model/placement_model';
import { probeSceneGeometry } from '../src/rig/model/probe_geometry_model';

function rigged() {
  const s = setup();
  s.app.rigStore.replace({
    zones: [
      { id: 'front', fanCount: 2, defaultSpecId: 'generic-120', defaultChannelId: CPU_FAN },
      { id: 'rear', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: SYS_FAN },
    ],
  });
  s.app.notify();
  return s;
}

describe('live airflow and advice', () => {
  it('are computed once per change and reused until the next change or frame', () => {
    const { app } = rigged();
    const first = app.rigOps.sim;
    expect(app.rigOps.sim).toBe(first);
    expect(app.rigOps.advice).toBe(app.rigOps.advice);
    app.notify();
    expect(app.rigOps.sim).not.toBe(first);
  });

  it('follow the duties and speeds of the latest telemetry frame', () => {
    const { app } = rigged();
    app.telemetryPoller.ingest({ ts: 1000, values: { [CPU_FAN]: 100, [SYS_FAN]: 0, '/lpc/nct/0/fan/2': 0 } });
    const full = app.rigOps.sim;
    expect(full.fans.filter((f) => f.zoneId === 'front').map((f) => f.rpm)).toEqual([1500, 1500]);
    expect(full.fans.find((f) => f.zoneId === 'rear')!.rpm).toBe(0);
    expect(app.rigOps.advice.map((f) => f.id)).toEqual([]);
    app.telemetryPoller.ingest({ ts: 1250, values: { [CPU_FAN]: 0, [SYS_FAN]: 100, '/lpc/nct/0/fan/0': 400 } });
    expect(app.rigOps.sim).not.toBe(full);
    expect(app.rigOps.sim.fans[0]!.rpm).toBe(400);
  });

  it('a fix applied through the ops is one undo step and removes its finding', () => {
    const { app } = rigged();
    app.rigStore.replace({ zones: [{ id: 'front', fanCount: 4 }] });
    app.notify();
    const id = app.rigOps.advice.find((f) => f.kind === 'unbound-fan')!.id;
    expect(app.rigOps.applyFix(id)).toBe(true);
    expect(app.undoStack.depth().undo).toBe(1);
    expect(app.rigOps.advice.some((f) => f.id === id)).toBe(false);
    expect(app.rig.zones[0]!.defaultChannelId).toBe(CPU_FAN);
  });

  it('enabling a missing zone adds it with three fans of its default role', () => {
    const { app } = rigged();
    app.rigOps.setZoneEnabled('top', true);
    expect(app.rig.zones.find((z) => z.id === 'top')).toMatchObject({ fanCount: 3, enabled: true });
    expect(app.rig.zones.find((z) => z.id === 'top')!.slots.map((s) => s.role)).toEqual(['exhaust', 'exhaust', 'exhaust']);
  });
});

describe('the case geometry of the rig on screen', () => {
  it('follows a change of thickness of a model the zones use', () => {
    const { app } = rigged();
    app.editRig((rig) => {
      rig.fanSpecs.push({ ...rig.fanSpecs.find((f) => f.id === 'generic-120')!, id: 'slim-120', name: 'Slim 120', thicknessMm: 15 });
      rig.zones.push({ ...rig.zones[0]!, id: 'bottom', fanCount: 2, defaultSpecId: 'slim-120', slots: [] });
      Object.assign(rig.case, { widthMm: 230, depthMm: 453, heightMm: 466 });
    });
    expect(app.rigOps.dims.frame.stacks.bottomMm).toBe(36.5);
    expect(app.rigOps.interior).toEqual(interiorLayout(towerDims(app.rig), app.rig));
    app.editRig((rig) => { rig.fanSpecs.find((f) => f.id === 'slim-120')!.thicknessMm = 38; });
    expect(app.rigOps.dims.frame.stacks.bottomMm).toBe(48);
    expect(app.rigOps.dims).toEqual(towerDims(app.rig));
    expect(app.rigOps.interior).toEqual(interiorLayout(towerDims(app.rig), app.rig));
    expect(app.rigOps.probeGeometry).toEqual(probeSceneGeometry(towerDims(app.rig), interiorLayout(towerDims(app.rig), app.rig)));
  });

  it('finds models by id in the library in force, a new one from the next change on', () => {
    const { app } = rigged();
    expect(app.rigOps.fanSpecById('noctua-nf-a12x25').name).toBe('Noctua NF-A12x25');
    expect(app.rigOps.fanSpecById('no-such-model').id).toBe('generic-120');
    app.editRig((rig) => { rig.fanSpecs.push({ ...rig.fanSpecs[0]!, id: 'mine', name: 'Mine' }); });
    expect(app.rigOps.fanSpecById('mine').name).toBe('Mine');
    expect(app.rigOps.fanSpecs.map((f) => f.id)).toContain('mine');
  });
});

describe('the palette command that applies every fix', () => {
  it('is one undo step, says how many it applied, and is off when nothing is left to fix', async () => {
    const { CommandRegistry } = await import('../src/core/commands');
    const { registerRigCommands } = await import('../src/rig/rig_commands');
    const { app } = rigged();
    app.rigStore.replace({ zones: [{ id: 'front', fanCount: 2 }, { id: 'top', fanCount: 2, slots: [{ index: 0, role: 'intake', channelId: SYS_FAN }, { index: 1, role: 'exhaust', channelId: SYS_FAN }], content: { type: 'radiator' } }] });
    app.notify();
    const reg = new CommandRegistry();
    registerRigCommands(reg, app);
    const cmd = reg.find('advice.applyAll')!;
    expect(cmd.title()).toBe('Apply every advice fix (2)');
    const notes: string[] = [];
    app.hooks.note = (t) => notes.push(noteString(t));
    cmd.run();
    expect(notes).toEqual(['2 suggestions applied']);
    expect(app.undoStack.depth().undo).toBe(1);
    expect(app.rigOps.advice.filter((f) => f.fix)).toEqual([]);
    expect(cmd.enabled!()).toBe(false);
  });

  const pushPull = (n: number, push: string, pull: string, radiator: object) => ({
    zones: [{ id: 'top', fanCount: n, defaultSpecId: push, pullSpecId: pull, defaultChannelId: SYS_FAN, content: { type: 'radiator', radiator: { config: 'push-pull', ...radiator } } }],
  });
  const dense120 = { size: 120, fpi: 'dense', depth: 'thick' };
  it.each([
    // Taken one after the other from the list as it stood, the brake's fix put the strong airflow fan
    // back on the ring the fin-loss fix had just given a pressure fan.
    ['a pull ring fixed for fin loss is not handed back to an airflow fan', pushPull(1, 'generic-120', 'phanteks-t30', dense120),
      ['fan-mismatch:top:pull', 'push-pull-brake:top'], 1, { defaultSpecId: 'generic-120', pullSpecId: 'lianli-p28-120' }],
    ['a push ring fixed for fin loss is not handed back to an airflow fan', pushPull(1, 'phanteks-t30', 'generic-120', dense120),
      ['fan-mismatch:top', 'push-pull-brake:top'], 1, { defaultSpecId: 'lianli-p28-120', pullSpecId: 'generic-120' }],
    // Each ring asked for a radiator of its own length; the second undid the first.
    ['two rings asking for two radiator sizes give one radiator that fits the push ring', pushPull(6, 'nzxt-f360-rgb', 'nzxt-f240x', { size: 240 }),
      ['mono-rad-length:top:push', 'mono-rad-length:top:pull', 'push-pull-brake:top'], 1, { fanCount: 3, defaultSpecId: 'nzxt-f360-rgb', pullSpecId: '', content: { radiator: { size: 360 } } }],
  ])('%s', (_n, rig, offered, applied, zone) => {
    const { app } = rigged();
    app.rigStore.replace(rig);
    app.notify();
    expect(app.rigOps.advice.filter((f) => f.fix).map((f) => f.id)).toEqual(offered);
    expect(app.rigOps.applyAllFixes()).toBe(applied);
    expect(app.undoStack.depth().undo).toBe(1);
    expect(app.rig.zones[0]).toMatchObject(zone);
    // Nothing the pass fixed is back, and the rings no longer ask anything of each other.
    expect(app.rigOps.advice.filter((f) => ['fan-mismatch', 'mono-rad-length', 'push-pull-brake'].includes(f.kind)).map((f) => f.id)).toEqual([]);
  });
});
