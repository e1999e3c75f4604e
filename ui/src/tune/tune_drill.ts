// Safety drills: a standard test started with a stop line lowered on purpose (or the engine link or
// the load's heartbeat cut after a minute), so the user can watch every safety stop fire for real.

import type { AppHost } from '../app/app_host';
import { errorMessage, type JsonObject } from '../base/json';
import { makeButton, primaryButton } from '../kit/controls';
import { createEl } from '../kit/dom';
import { fillTemplate, formatTemp, textOf } from '../kit/i18n';
import { openDialog } from '../kit/surfaces';

export const DRILLS = ['coolant', 'hotspot', 'dropPipe', 'muteHb'] as const;
export type DrillChoice = (typeof DRILLS)[number];
/** How long after the start a link or heartbeat drill sends its action. */
export const DRILL_ACTION_MS = 60_000;

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number): number => Math.round(v * 10) / 10;

/** The current water and GPU hotspot readings a drill's stop line starts from. */
export interface DrillReadings { coolant: number | null; gpuHotspot: number | null }

/**
 * What `tune_start` gets as its drill: a lowered stop line (never below 20 °C) or an action; null
 * when the stop line has no reading to start from.
 */
export function drillPlan(choice: DrillChoice, r: DrillReadings): JsonObject | null {
  switch (choice) {
    case 'coolant': return fin(r.coolant) ? { coolantAbortC: Math.max(20, round1(r.coolant + 3)) } : null;
    case 'hotspot': return fin(r.gpuHotspot) ? { gpuHotspotAbortC: Math.max(20, round1(r.gpuHotspot + 2)) } : null;
    case 'dropPipe': return { action: 'dropPipe' };
    case 'muteHb': return { action: 'muteHelperHb' };
  }
}

/** The readings: the Sentinel's sensor of the role, else the smart runtime's measured value. */
export function drillReadings(app: AppHost): DrillReadings {
  const rt = app.runtime();
  const read = (role: 'coolant' | 'gpuHotspot'): number | null => {
    const s = (rt?.sentinel?.sensors as Record<string, JsonObject | undefined> | undefined)?.[role];
    if (fin(s?.value)) return s.value;
    const c = (rt?.smart?.components as unknown as Record<string, { meas?: unknown } | undefined> | undefined)?.[role];
    return fin(c?.meas) ? c.meas : null;
  };
  return { coolant: read('coolant'), gpuHotspot: read('gpuHotspot') };
}

/** A drill's label, with its stop value or "no reading yet". */
export function drillLabel(choice: DrillChoice, plan: JsonObject | null): string {
  const stop = plan?.coolantAbortC ?? plan?.gpuHotspotAbortC;
  return fillTemplate(textOf(`tn.dr.${choice}`), { c: fin(stop) ? formatTemp(stop, 1) : textOf('tn.dr.noReading') });
}

export interface StartDrillOptions {
  confirm?: boolean;
  setTimer?: (fn: () => void, ms: number) => void;
  label?: string;
}

/**
 * Starts a standard test with a drill after its readiness checks pass and the user agrees. Answers
 * whether a test was started; every refusal has said why in a toast (a declined question excepted).
 */
export async function startDrill(app: AppHost, drill: JsonObject | null, o: StartDrillOptions = {}): Promise<boolean> {
  if (!drill) {
    app.toast(textOf('tn.dr.noReading'), 'warn');
    return false;
  }
  let pf: JsonObject;
  try {
    const asking = app.preflightTune('standard');
    pf = await asking;
  } catch (err) {
    app.toast(fillTemplate(textOf('tn.wz.preFailed'), { e: errorMessage(err) }), 'warn');
    return false;
  }
  const blocks = (Array.isArray(pf.checks) ? pf.checks as JsonObject[] : []).filter((c) => c.ok !== true && c.level === 'block').length;
  if (blocks > 0) {
    app.toast(blocks === 1 ? textOf('tn.dr.block1') : fillTemplate(textOf('tn.dr.blockN'), { n: blocks }), 'warn');
    app.openTune('standard');
    return false;
  }
  if (o.confirm !== false) {
    const asking = app.surfaces.confirm(null, {
      title: textOf('tn.dr.title'), text: `${o.label ?? ''}\n\n${textOf('tn.wz.consent')}`, confirmLabel: textOf('tn.dr.start'),
    });
    if (!(await asking)) return false;
  }
  let plan: JsonObject;
  try {
    const starting = app.startTune('standard', { drill });
    plan = await starting;
  } catch (err) {
    app.toast(fillTemplate(textOf('tn.t.startFailed'), { e: errorMessage(err) }), 'warn');
    return false;
  }
  const action = typeof drill.action === 'string' ? drill.action : null;
  if (action) {
    const later = o.setTimer ?? ((fn: () => void, ms: number) => { app.timers.setTimeout(fn, ms); });
    later(() => {
      const st = app.tune.state;
      if (st.tuneId === plan.tuneId && st.state === 'running') void app.drillTune(action).catch(() => {});
    }, DRILL_ACTION_MS);
  }
  app.toast(textOf('tn.t.started'), 'ok', 'shield');
  return true;
}

/** The dialog of the palette's drill command: four choices, then a test started with the chosen one. */
export function openDrillDialog(app: AppHost): void {
  const readings = drillReadings(app);
  const plans = new Map(DRILLS.map((c) => [c, drillPlan(c, readings)]));
  let chosen: DrillChoice = 'coolant';
  const choices = DRILLS.map((c) => {
    const plan = plans.get(c) ?? null;
    const input = createEl('input', { type: 'radio', name: 'tn-drill', value: c, disabled: plan === null }) as HTMLInputElement;
    input.checked = c === chosen && plan !== null;
    input.addEventListener('change', () => { if (input.checked) chosen = c; });
    return createEl('label', { class: 'tn-drill', 'data-drill': c }, input, createEl('span', null, drillLabel(c, plan)));
  });
  const cancel = makeButton({ label: textOf('common.cancel'), onClick: () => m.close() });
  const go = primaryButton({
    label: textOf('tn.dr.start'), icon: 'shield', act: 'tn-drill-start',
    onClick: () => {
      const c = chosen;
      m.close();
      void startDrill(app, plans.get(c) ?? null, { label: drillLabel(c, plans.get(c) ?? null) });
    },
  });
  const m = openDialog({
    title: textOf('tn.dr.title'), desc: textOf('tn.dr.desc'), icon: 'shield', iconTone: 'warn',
    body: createEl('div', { class: 'tn-drills', role: 'radiogroup', 'aria-label': textOf('tn.dr.title') }, ...choices),
    actions: [cancel, go],
  });
}
