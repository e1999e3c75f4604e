// How fast a drawn rotor turns: the speed from the fan's rpm, and the clock that eases speed changes,
// caps the speed so that fast rotors never alias at low frame rates and keeps the angle continuous
// when a speed changes. The clock's per-rotor phase and speed live in one float array that the GPU
// reads as the rotors' spin attribute. Pure: no three.js, no DOM.

const TWO_PI = Math.PI * 2;
/** Clock seconds wrap here so that the single-precision angle on the GPU stays precise. */
export const CLOCK_WRAP_S = 600;
/** The fan and pump fields ease speed changes with this time constant. */
export const SPIN_TAU_S = 0.45;

/** Radians per second of a rotor at an rpm: 0.25 to 1.4 turns a second, exhaust fans the other way round. */
export function rotorOmega(rpm: number, role: string): number {
  if (!(rpm > 0)) return 0;
  const s = role === 'exhaust' ? 1 : -1;
  return s * TWO_PI * (0.25 + 1.15 * Math.min(1, rpm / 2400));
}

export const wrapAngle = (a: number): number => {
  const r = a % TWO_PI;
  return r < 0 ? r + TWO_PI : r;
};

export interface SpinClockState { time: number; fps: number; cap: number; tau: number }

export class SpinClock {
  /** Two numbers per rotor: phase (radians) and drawn speed (radians per second). */
  readonly spin: Float32Array;
  readonly target: Float32Array;
  time = 0;
  fps = 60;
  cap = Number.POSITIVE_INFINITY;
  tau: number;

  constructor(readonly count: number, tau = 0, spin?: Float32Array, from?: SpinClockState) {
    this.spin = spin ?? new Float32Array(count * 2);
    this.target = new Float32Array(count);
    this.tau = tau;
    if (from) {
      this.time = from.time;
      this.fps = from.fps;
      this.cap = from.cap;
      this.tau = from.tau;
    }
  }

  private capped(w: number): number {
    return Math.sign(w) * Math.min(Math.abs(w), this.cap);
  }

  /** Sets a drawn speed without a jump of the drawn angle; false when it is the same as a 32-bit float. */
  private setOmega(i: number, w: number): boolean {
    const old = this.spin[2 * i + 1]!;
    if (Math.fround(w) === old) return false;
    this.spin[2 * i] = wrapAngle(this.spin[2 * i]! + this.time * (old - w));
    this.spin[2 * i + 1] = w;
    return true;
  }

  /** Rotor i shows `angle` now and turns at ω (capped) at once. */
  seed(i: number, angle: number, w: number): void {
    this.target[i] = w;
    const drawn = this.capped(w);
    this.spin[2 * i + 1] = drawn;
    this.spin[2 * i] = wrapAngle(angle - this.time * this.spin[2 * i + 1]!);
  }

  /** Records a target speed; without easing it applies at once. Answers whether the drawn speed changed. */
  setTarget(i: number, w: number): boolean {
    this.target[i] = w;
    if (this.tau > 0) return false;
    return this.setOmega(i, this.capped(this.target[i]!));
  }

  /** Advances the clock; answers whether the spin data changed and must be uploaded again. */
  step(dt: number): boolean {
    const s = Math.min(0.1, Math.max(0, dt));
    let changed = false;
    if (s > 0) {
      if (dt < 0.25) this.fps += (1 / dt - this.fps) * 0.15;
      const r = Math.max(0.5, Math.floor(0.33 * Math.min(this.fps, 1 / s) * 2) / 2);
      if (!(Math.abs(r - this.cap) < 0.5)) {
        this.cap = r;
        for (let i = 0; i < this.count; i++) {
          const w = this.tau > 0 ? this.spin[2 * i + 1]! : this.target[i]!;
          if (this.setOmega(i, this.capped(w))) changed = true;
        }
      }
      if (this.tau > 0) {
        const k = Math.exp(-s / this.tau);
        for (let i = 0; i < this.count; i++) {
          const c = Math.fround(this.capped(this.target[i]!));
          const w = this.spin[2 * i + 1]!;
          if (w === c) continue;
          let d = c + (w - c) * k;
          if (Math.abs(d - c) < 0.02) d = c;
          if (this.setOmega(i, this.capped(d))) changed = true;
        }
      }
      this.time += s;
    }
    if (this.time > CLOCK_WRAP_S) {
      for (let i = 0; i < this.count; i++) this.spin[2 * i] = wrapAngle(this.spin[2 * i]! + CLOCK_WRAP_S * this.spin[2 * i + 1]!);
      this.time -= CLOCK_WRAP_S;
      changed = true;
    }
    return changed;
  }

  /** Every drawn speed jumps to its capped target. */
  snap(): boolean {
    let changed = false;
    for (let i = 0; i < this.count; i++) if (this.setOmega(i, this.capped(this.target[i]!))) changed = true;
    return changed;
  }

  angle(i: number): number {
    return wrapAngle(this.spin[2 * i]! + this.time * this.spin[2 * i + 1]!);
  }

  omega(i: number): number {
    return this.spin[2 * i + 1]!;
  }

  get spinning(): boolean {
    for (let i = 0; i < this.count; i++) if (this.target[i] !== 0 || this.spin[2 * i + 1] !== 0) return true;
    return false;
  }

  state(): SpinClockState {
    return { time: this.time, fps: this.fps, cap: this.cap, tau: this.tau };
  }
}

export interface UnitMember { zoneId: string; side: string; slotIndex: number; unit: number }
export interface FanUnit { first: number; n: number }

/**
 * Consecutive fans drawn in one frame: a fan joins the last unit when that unit holds fewer than three
 * fans and starts with a fan of the same zone, side and unit number (a fan without a unit number
 * stands alone).
 */
export function groupUnits(fans: readonly UnitMember[]): FanUnit[] {
  const units: FanUnit[] = [];
  const keyOf = (f: UnitMember) => (Number.isFinite(f.unit) ? f.unit : -1 - f.slotIndex);
  for (let i = 0; i < fans.length; i++) {
    const f = fans[i]!;
    const last = units[units.length - 1];
    const head = last ? fans[last.first]! : null;
    if (last && head && last.n < 3 && head.zoneId === f.zoneId && head.side === f.side && keyOf(head) === keyOf(f)) last.n++;
    else units.push({ first: i, n: 1 });
  }
  return units;
}
