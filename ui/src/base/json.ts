// Small helpers for records that come from outside: they are checked, never trusted.

export type JsonObject = Record<string, unknown>;

/** An object that is not a list and not null. */
export function isObject(v: unknown): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

export function isText(v: unknown): v is string {
  return typeof v === 'string';
}

export function isNonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v.length > 0;
}

/** A deep copy of a JSON value (functions and undefined members are dropped, as JSON does). */
export function deepCopy<T>(v: T): T {
  if (v === undefined) return v;
  return JSON.parse(JSON.stringify(v)) as T;
}

export function jsonText(v: unknown): string {
  return JSON.stringify(v) ?? 'undefined';
}

export function sameJson(a: unknown, b: unknown): boolean {
  return jsonText(a) === jsonText(b);
}

/** The message of an error value, or the value as text. */
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (isObject(err) && typeof err.message === 'string') return err.message;
  try {
    return String(err);
  } catch {
    return 'unknown error';
  }
}

/** Turns any rejection into an Error whose message is the program's text. */
export function asError(err: unknown): Error {
  if (err instanceof Error) return err;
  return new Error(errorMessage(err));
}
