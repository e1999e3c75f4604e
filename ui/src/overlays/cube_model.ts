// The view cube's drawing: which faces show for a camera yaw and pitch, where their corners and
// labels fall in the cube's 64 × 64 box, and the yaw and pitch it is drawn at (never a face edge-on).
// Pure.

export type CubeFaceId = 'front' | 'top' | 'side' | 'back' | 'left' | 'bottom';

export interface CubeFace { id: CubeFaceId; normal: [number, number, number]; preset: 'front' | 'top' | 'side' | null }

/** The six faces in the cube's frame: x right, y away from the viewer, z up; s is the window side. */
export function cubeFaces(s: number): CubeFace[] {
  return [
    { id: 'front', normal: [0, -1, 0], preset: 'front' },
    { id: 'top', normal: [0, 0, 1], preset: 'top' },
    { id: 'side', normal: [s, 0, 0], preset: 'side' },
    { id: 'back', normal: [0, 1, 0], preset: null },
    { id: 'left', normal: [-s, 0, 0], preset: null },
    { id: 'bottom', normal: [0, 0, -1], preset: null },
  ];
}

/** The yaw and pitch the cube is drawn at: 14° off any face-on yaw, pitch within 14°..64°. */
export function cubeAngles(yaw: number, pitch: number): { yaw: number; pitch: number } {
  const q = Math.round(yaw / 90) * 90;
  let a = yaw;
  if (Math.abs(yaw - q) < 14) a = yaw >= q ? q + 14 : q - 14;
  return { yaw: a, pitch: Math.min(64, Math.max(14, pitch)) };
}

export interface CubeFaceDraw {
  id: CubeFaceId; preset: CubeFace['preset']; visible: boolean; labelVisible: boolean; points: string; label: { x: number; y: number }; center: { x: number; y: number };
  /** The longest a label may be drawn: 0.82 of the polygon's width. */
  labelMax: number;
}

const r2 = (v: number): number => Math.round(v * 100) / 100;

/** The polygons of the cube for a camera yaw and pitch in degrees. */
export function cubeDrawing(yawDeg: number, pitchDeg: number, s: number): CubeFaceDraw[] {
  const { yaw, pitch } = cubeAngles(yawDeg, pitchDeg);
  const a = (yaw * Math.PI) / 180;
  const b = (pitch * Math.PI) / 180;
  const v = [Math.cos(b) * Math.cos(a), Math.cos(b) * Math.sin(a), Math.sin(b)];
  const right = [-Math.sin(a), Math.cos(a), 0];
  const up = [-Math.sin(b) * Math.cos(a), -Math.sin(b) * Math.sin(a), Math.cos(b)];
  const dot = (p: readonly number[], q: readonly number[]) => p[0]! * q[0]! + p[1]! * q[1]! + p[2]! * q[2]!;
  const at = (p: readonly number[]) => ({ x: r2(32 + 16 * dot(p, right)), y: r2(32 - 16 * dot(p, up)) });
  return cubeFaces(s).map((f) => {
    const n = f.normal;
    const facing = dot(n, v);
    const k = Math.abs(n[0]) > 0.5 ? [0, 1, 0] : [1, 0, 0];
    const c = [n[1] * k[2]! - n[2] * k[1]!, n[2] * k[0]! - n[0] * k[2]!, n[0] * k[1]! - n[1] * k[0]!];
    const corners = ([[-1, -1], [1, -1], [1, 1], [-1, 1]] as const).map(([i, j]) => at([n[0] + i * k[0]! + j * c[0]!, n[1] + i * k[1]! + j * c[1]!, n[2] + i * k[2]! + j * c[2]!]));
    const centre = at(n);
    const xs = corners.map((p) => p.x);
    return {
      id: f.id, preset: f.preset, visible: facing > 0.02, labelVisible: facing >= 0.35,
      points: corners.map((p) => `${p.x},${p.y}`).join(' '), label: { x: centre.x, y: r2(centre.y + 2.6) }, center: centre,
      labelMax: 0.82 * (Math.max(...xs) - Math.min(...xs)),
    };
  });
}
