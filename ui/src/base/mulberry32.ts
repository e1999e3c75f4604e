// Mulberry32: a small seeded 32-bit generator, so that the same seed draws the same scenarios here
// and anywhere else the same steps are followed.

export class Mulberry32 {
  private state: number;

  constructor(seed: number) {
    this.state = Number.isFinite(seed) ? Number(BigInt.asUintN(32, BigInt(Math.trunc(seed)))) : 0;
  }

  nextU32(): number {
    this.state = (this.state + 1831565813) >>> 0;
    let e = this.state;
    e = Math.imul(e ^ (e >>> 15), e | 1) >>> 0;
    e = (e ^ (e + Math.imul(e ^ (e >>> 7), e | 61))) >>> 0;
    return (e ^ (e >>> 14)) >>> 0;
  }

  /** A float in [0, 1). */
  float(): number {
    return this.nextU32() / 4294967296;
  }

  /** Roughly normal, mean 0 and deviation 1 (four uniform draws). */
  gauss(): number {
    return (this.float() + this.float() + this.float() + this.float() - 2) * Math.sqrt(3);
  }

  /** A uniform draw in [a, b). */
  uniform(a: number, b: number): number {
    return a + (b - a) * this.float();
  }
}
