// How the rings of fans and pumps are coloured: by role (intake, exhaust) or by the temperature of
// their channel, lit by duty, and, while a header is identified, its rings pulsing and the others
// dimmed.

import * as THREE from 'three';
import { tempColor } from '../kit/status';
import type { RingLook } from './fan_field';
import { scenePalette } from './palette';

export type RingMode = 'role' | 'temp';

/** What one fan's ring is drawn from. */
export interface FanRing {
  /** The fan's channel ('' when unbound). */
  channel: string;
  role: string;
  /** The channel's eased duty, percent, when it has one; else the fan's eased airflow share, 0..1. */
  channelDuty: number | undefined;
  fanShare: number;
  turning: boolean;
}

export class RingLooks {
  private modeNow: RingMode = 'role';
  private temps = new Map<string, number>();
  private identifying: string | null = null;
  private readonly colours = new Map<number, THREE.Color>();

  get mode(): RingMode { return this.modeNow; }
  get identify(): string | null { return this.identifying; }

  /** Answers whether the rings must be drawn again. */
  setMode(mode: RingMode): boolean {
    if (mode === this.modeNow) return false;
    this.modeNow = mode;
    return true;
  }

  /** Answers whether the rings must be drawn again. */
  setTemps(map: ReadonlyMap<string, number>): boolean {
    this.temps = new Map(map);
    return this.modeNow === 'temp';
  }

  /** Answers whether the rings must be drawn again. */
  setIdentify(id: string | null): boolean {
    const next = id || null;
    if (next === this.identifying) return false;
    this.identifying = next;
    return true;
  }

  /** The colour of a temperature, one per whole degree (0 °C when unknown), made once. */
  tempColour(t: number | undefined): THREE.Color {
    const deg = typeof t === 'number' && Number.isFinite(t) ? Math.round(t) : 0;
    let c = this.colours.get(deg);
    if (!c) {
      c = new THREE.Color(tempColor(deg));
      this.colours.set(deg, c);
    }
    return c;
  }

  /** The ring of one fan: role or temperature colour, duty as brightness, identify pulse. */
  fan(r: FanRing): RingLook {
    const pal = scenePalette();
    const ch = r.channel;
    if (!ch) return { col: pal.diffuser, lit: 0 };
    let col = r.role === 'exhaust' ? pal.flowOut : pal.flowIn;
    if (this.modeNow === 'temp') col = this.tempColour(this.temps.get(ch));
    const u = typeof r.channelDuty === 'number' && Number.isFinite(r.channelDuty) ? r.channelDuty / 100 : r.fanShare;
    let lit = r.turning ? 0.35 + 0.65 * Math.min(1, Math.max(0, u)) : 0.25;
    if (this.identifying) {
      if (ch === this.identifying) return { col, lit: -1 };
      lit *= 0.08;
      return { col, lit, glow: false };
    }
    return { col, lit };
  }

  /** A pump's ring from the look the water gives it, by the same rules. */
  pump(look: RingLook, ch: string): RingLook {
    let { col, lit } = look;
    if (this.modeNow === 'temp' && ch) {
      col = this.tempColour(this.temps.get(ch));
      lit = Math.max(lit, 0.25);
    }
    if (this.identifying) lit = ch === this.identifying ? -1 : lit * 0.08;
    return { col, lit };
  }
}
