// The texts the guided test's pages and overlays share: clock, phase and test names, why a test
// stopped, a stored report's short line; and the small helpers the pages write them with.

import type { AppHost } from '../app/app_host';
import type { JsonObject } from '../base/json';
import { createEl } from '../kit/dom';
import { currentLanguage, fillTemplate, formatSpeed, formatTemp, textOf } from '../kit/i18n';

export const tx = (key: string, values?: Record<string, unknown>): string => (values ? fillTemplate(textOf(key), values) : textOf(key));
export const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const NNBSP = '\u202f';

export function chip(text: string, tone = 'quiet'): HTMLElement {
  return createEl('span', { class: `chip ${tone}` }, text);
}

/** Seconds as mm:ss, never below 00:00. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(fin(seconds) ? seconds : 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

/** Seconds as m:ss (the minutes as they come, 9:05 or 12:30), never below 0:00: the outliner's short form. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(fin(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** What is left of a test: its total minus the time it has run, never below 0. */
export function tuneRemainingS(state: { totalS?: unknown; tS?: unknown }): number {
  return Math.max(0, (fin(state.totalS) ? state.totalS : 0) - (fin(state.tS) ? state.tS : 0));
}

export const wizardKind = (kind: string): string => (kind === 'quick' || kind === 'precise' ? kind : 'standard');
export const kindName = (kind: string): string => textOf(`tn.kind.${wizardKind(kind)}`);

export function phaseName(phase: string | null, p5b = false): string {
  if (!phase) return textOf('tn.tk.check');
  if (phase === 'P5' && p5b) return textOf('tn.ph.P5b');
  const t = textOf(`tn.ph.${phase}`);
  return t === `tn.ph.${phase}` ? phase : t;
}

/** The phase in words at `tS`: the second half of standard phase 5 is about the bottom fan. */
export function phaseKeyText(phase: string | null, tS: number, phases: readonly JsonObject[]): string {
  const p5 = phases.find((x) => x.id === 'P5');
  const p5b = phase === 'P5' && !!p5 && tS >= (p5.startS as number) + (p5.durS as number) / 2;
  return phaseName(phase, p5b);
}

/** The number of a phase as its kind counts it ("Q0" is 1), 0 when it has none. */
function phaseNumber(phase: string): number {
  const n = Number.parseInt(phase.slice(1), 10);
  return Number.isFinite(n) ? n + (phase[0] === 'Q' ? 1 : 0) : 0;
}

/** A phase's label on the timeline: a dot for the first check, else its number (or its id). */
export function segmentLabel(phase: string): string {
  if (phase === 'P0' || phase === 'Q0' || phase === 'R0') return '·';
  const n = phaseNumber(phase);
  return n === 0 ? phase : String(n);
}

/** The phase counter: "Phase n/m" for the kind, "Checking…" before the first measured phase. */
export function phaseStepText(phase: string | null, kind: string | null): string {
  if (!phase || phase === 'P0' || phase === 'R0') return textOf('tn.tk.check');
  const letter = phase[0];
  const n = phaseNumber(phase);
  const m = kind === 'quick' || letter === 'Q' ? 4 : kind === 'precise' || letter === 'R' ? 13 : 7;
  return m === 7 ? tx('tn.tk.phaseN', { n }) : `Phase ${n}/${m}`;
}

const WHY = new Set(['coolant', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'tctl', 'tctlThrottle', 'pump', 'fanStall', 'sensorBad', 'sensorSuspect',
  'leaseLapse', 'pipeLost', 'helperStatusLost', 'helperExited', 'helperError', 'helperElevated', 'gpuDeviceRemoved', 'fight', 'overPower', 'whea',
  'tickLate', 'executorFault', 'failsafeHold', 'guard', 'user', 'esc', 'smartOff', 'appQuit', 'uiLost', 'battery', 'fullscreen', 'logoff', 'suspend',
  'released', 'emergency', 'configChanged', 'loadNotDetected', 'notIdle', 'adjustExhausted', 'engineStopping', 'engineLost']);
const WHAT: Record<string, string> = { cpu: 'cpu', gpu: 'gpu', coolant: 'coolant', water: 'coolant', gpuHotspot: 'gpuHotspot', hotspot: 'gpuHotspot', gpuMemory: 'gpuMemory', memory: 'gpuMemory' };

/** A header, sensor or component as the user knows it: the header's name, else the sensor's, else the component word, else the id. */
export function displayName(app: AppHost, id: string): string {
  const what = WHAT[id];
  return app.channel(id)?.name ?? app.views.sensor(id)?.name ?? (what ? textOf(`tn.what.${what}`) : id);
}

/** Why a test ended, in words; `nameOf` words the header or sensor it names (its id when none is given). */
export function endReasonText(reason: string | null | undefined, value: unknown, detail = '', extra: JsonObject = {}, nameOf: (id: string) => string = (id) => id): string {
  const r = reason ?? '';
  const key = WHY.has(r) ? `tn.why.${r}` : r === 'drill' ? 'tn.why.drill' : 'tn.why.unknown';
  const v = !fin(value) ? '—' : r === 'pump' ? formatSpeed(value) : formatTemp(value, 1);
  const path = detail.split(/\s+/).find((w) => w.split('/').length >= 2) ?? null;
  const raw = typeof extra.name === 'string' ? extra.name : typeof extra.id === 'string' ? extra.id : path;
  const name = raw ? nameOf(raw) : '—';
  const whatKey = WHAT[String(extra.what ?? extra.domain ?? '')];
  const what = whatKey ? textOf(`tn.what.${whatKey}`) : '—';
  const why = typeof extra.why === 'string' && WHY.has(extra.why) ? textOf(`tn.why.${extra.why}`) : textOf('tn.why.unknown');
  return tx(key, { v, rpm: v, name, what, why });
}

export function dateText(ms: number, long: boolean): string {
  if (!fin(ms) || ms <= 0) return '—';
  const locale = currentLanguage() === 'fr' ? 'fr-FR' : 'en-GB';
  try {
    const d = new Date(ms);
    return long
      ? d.toLocaleString(locale, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' })
      : d.toLocaleDateString(locale, { day: 'numeric', month: 'short' });
  } catch {
    const iso = new Date(ms).toISOString();
    return long ? `${iso.slice(0, 10)} ${iso.slice(11, 16)}` : iso.slice(0, 10);
  }
}

/** The short line of a stored report: its name, its value and the tone of that value. */
export function reportSummary(m: JsonObject): { name: string; value: string; tone: string } {
  // A report file that cannot be read is listed by its id, as the store keeps it.
  if (m.outcome === 'damaged') return { name: String(m.id), value: textOf('tn.sum.damaged'), tone: 'warn' };
  const name = `${dateText(m.startedAtMs as number, false)} · ${kindName(m.kind as string)}`;
  if (m.drill === true) return { name, value: textOf('tn.sum.drill'), tone: 'idle' };
  if (m.outcome === 'aborted') return { name, value: textOf('tn.sum.stopped'), tone: 'warn' };
  if (m.kind === 'quick') return { name, value: textOf('tn.sum.ok'), tone: 'ok' };
  if (m.accepted === true) return { name, value: tx('tn.sum.accepted', { conf: textOf(`tn.cf.s.${m.confidence as string}`) }), tone: 'ok' };
  return { name, value: textOf('tn.sum.bad'), tone: 'warn' };
}

export const newestReport = (app: AppHost): JsonObject | null => app.tune.reports.find((m) => m.drill !== true) ?? null;
