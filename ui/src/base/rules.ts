// Field rules shared by every normaliser of records that arrive from the program. Each accepts any
// value and returns a value of the expected kind; none throws.

import { isObject, type JsonObject } from './json';

/** A finite number, else null. */
export const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A finite number, else the default. */
export const num = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** A finite number rounded down and at least 0, else the default (0). */
export const count = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : d);

/** A finite number (else the default), then at least 0. */
export const atLeast0 = (v: unknown, d = 0): number => Math.max(0, num(v, d));

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** A non-empty text, else null. */
export const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v.length > 0 ? v : null);

/** Any text (the empty one too), else the default. */
export const text = (v: unknown, d: string): string => (typeof v === 'string' ? v : d);

/** The non-empty texts of a list; not a list gives an empty list. */
export const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.length > 0) : []);

/** Every text of a list, the empty ones too. */
export const anyTexts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The non-empty texts of a list without repeats, in first-seen order. */
export const distinctTexts = (v: unknown): string[] => [...new Set(texts(v))];

/** True only for the truth value true. */
export const trueOnly = (v: unknown): boolean => v === true;

/** False only for the truth value false. */
export const falseOnly = (v: unknown): boolean => v !== false;

/** The value when it is one of the words, else the default. */
export function word<W extends string>(v: unknown, words: readonly W[], d: W): W {
  return typeof v === 'string' && (words as readonly string[]).includes(v) ? (v as W) : d;
}

/** The entries of a list that are objects. */
export const objects = (v: unknown): JsonObject[] => (Array.isArray(v) ? v.filter(isObject) : []);

/** An object's value, or an empty object for anything else. */
export const obj = (v: unknown): JsonObject => (isObject(v) ? v : {});

/** The members of an object with a non-empty name and a finite number. */
export function numberMap(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isObject(v)) return out;
  for (const [k, x] of Object.entries(v)) if (k && typeof x === 'number' && Number.isFinite(x)) out[k] = x;
  return out;
}

/** The members of an object whose value is a finite number or null. */
export function numberOrNullMap(v: unknown): Record<string, number | null> {
  const out: Record<string, number | null> = {};
  if (!isObject(v)) return out;
  for (const [k, x] of Object.entries(v)) {
    if (!k) continue;
    if (x === null) out[k] = null;
    else if (typeof x === 'number' && Number.isFinite(x)) out[k] = x;
  }
  return out;
}

/** A shallow copy of an object, else an empty object. */
export const shallowCopy = (v: unknown): JsonObject => (isObject(v) ? { ...v } : {});

/** Runs a sub-reader that may throw on malformed input; a failure gives null. */
export function guarded<T>(read: () => T): T | null {
  try {
    return read();
  } catch {
    return null;
  }
}
