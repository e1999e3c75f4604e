// The airflow readout's words and the selection readout's swatch sampling: the case-pressure chip
// by the balance, its smart variant, the net-flow figure, and which fans a strip of at most 14
// swatches shows. Pure.

import { numberText, type Lang } from '../kit/format';

export interface PressureChip { cls: string; key: string; tone: string; dot: string; pct?: string }

/** The case-pressure chip: positive above +0.1, negative below −0.1, neutral between (both ends included). */
export function pressureChip(balance: number): PressureChip {
  if (balance > 0.1) return { cls: 'positive', key: 'airflow.pressurePositive', tone: 'quiet', dot: 'ok' };
  if (balance < -0.1) return { cls: 'negative', key: 'airflow.pressureNegative', tone: 'warn', dot: 'warn' };
  return { cls: 'neutral', key: 'airflow.pressureNeutral', tone: 'quiet', dot: 'idle' };
}

/** The smart variant, against the smart settings' pressure band. */
export function smartPressureChip(balance: number, lo: number, hi: number): PressureChip {
  const n = Math.round(balance * 100);
  const pct = `${n > 0 ? '+' : ''}${n} %`;
  if (balance < 0) return { cls: 'neg', key: 'sa.air.neg', tone: 'warn', dot: 'warn', pct };
  if (balance < lo) return { cls: 'even', key: 'sa.air.even', tone: 'quiet', dot: 'idle', pct };
  if (balance <= hi) return { cls: 'slight', key: 'sa.air.slight', tone: 'ok', dot: 'ok', pct };
  return { cls: 'high', key: 'sa.air.high', tone: 'quiet', dot: 'idle', pct };
}

/** The net flow as a whole number with "+" before a positive value and a true minus before a negative one. */
export function netCfmText(intakeCfm: number, exhaustCfm: number, lang: Lang): string {
  const n = Math.round(intakeCfm - exhaustCfm) || 0;
  return `${n > 0 ? '+' : ''}${numberText(n, 0, lang)}`;
}

/** Which fan each of at most 14 swatches shows: more fans are sampled evenly. */
export function swatchFans(n: number, max = 14): number[] {
  const s = Math.min(max, n);
  return Array.from({ length: s }, (_, i) => Math.min(n - 1, Math.floor(((i + 0.5) * n) / s)));
}
