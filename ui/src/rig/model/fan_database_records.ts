// The built-in fan models: published ratings of case fans, one-piece multi-rotor frames and generic
// fallbacks. The order matters: every "first model of a size" pick follows it. The table is frozen
// data; a rig carries its own copy of it as its fan library.

export interface FanSpec {
  id: string;
  name: string;
  category?: 'case' | 'gpu';
  size: number;
  minRpm: number;
  maxRpm: number;
  maxCfm: number;
  maxStaticPressure: number;
  maxNoiseDba: number;
  uncertain: boolean;
  rotors?: number;
  reverse?: boolean;
  thicknessMm?: number;
  frameMm?: number;
  currentA?: number;
  blades?: number;
  [extra: string]: unknown;
}

const ROWS: FanSpec[] = [
  { id: 'noctua-nf-a12x25', name: 'Noctua NF-A12x25', size: 120, minRpm: 450, maxRpm: 2000, maxCfm: 60.1, maxStaticPressure: 2.34, maxNoiseDba: 22.6, uncertain: false },
  { id: 'noctua-nf-a14', name: 'Noctua NF-A14', size: 140, minRpm: 300, maxRpm: 1500, maxCfm: 82.5, maxStaticPressure: 2.08, maxNoiseDba: 24.6, uncertain: false },
  { id: 'noctua-nf-f12', name: 'Noctua NF-F12', size: 120, minRpm: 300, maxRpm: 1500, maxCfm: 54.97, maxStaticPressure: 2.61, maxNoiseDba: 22.4, uncertain: false },
  { id: 'noctua-nf-a12x15', name: 'Noctua NF-A12x15', size: 120, minRpm: 450, maxRpm: 1850, maxCfm: 55.44, maxStaticPressure: 1.53, maxNoiseDba: 23.9, uncertain: false },
  { id: 'noctua-nf-p12-redux', name: 'Noctua NF-P12 redux-1700', size: 120, minRpm: 450, maxRpm: 1700, maxCfm: 70.75, maxStaticPressure: 1.68, maxNoiseDba: 25.1, uncertain: false },
  { id: 'arctic-p12', name: 'Arctic P12', size: 120, minRpm: 200, maxRpm: 1800, maxCfm: 56.3, maxStaticPressure: 2.2, maxNoiseDba: 22.5, uncertain: false },
  { id: 'arctic-p12-max', name: 'Arctic P12 Max', size: 120, minRpm: 200, maxRpm: 3300, maxCfm: 81, maxStaticPressure: 4.5, maxNoiseDba: 36, uncertain: true },
  { id: 'arctic-p14', name: 'Arctic P14', size: 140, minRpm: 200, maxRpm: 1700, maxCfm: 72.8, maxStaticPressure: 2.4, maxNoiseDba: 24, uncertain: false },
  { id: 'arctic-f12', name: 'Arctic F12', size: 120, minRpm: 0, maxRpm: 1350, maxCfm: 53, maxStaticPressure: 1, maxNoiseDba: 22.5, uncertain: false },
  { id: 'arctic-f14', name: 'Arctic F14', size: 140, minRpm: 0, maxRpm: 1350, maxCfm: 74, maxStaticPressure: 1.1, maxNoiseDba: 22.5, uncertain: true },
  { id: 'bequiet-silentwings4-120', name: 'be quiet! Silent Wings 4 120', size: 120, minRpm: 250, maxRpm: 1600, maxCfm: 56.6, maxStaticPressure: 1.79, maxNoiseDba: 18.9, uncertain: false },
  { id: 'bequiet-silentwings4-140', name: 'be quiet! Silent Wings 4 140', size: 140, minRpm: 220, maxRpm: 1100, maxCfm: 78.4, maxStaticPressure: 1.46, maxNoiseDba: 13.6, uncertain: false },
  { id: 'bequiet-silentwings4-pro-120', name: 'be quiet! Silent Wings 4 Pro 120', size: 120, minRpm: 250, maxRpm: 3000, maxCfm: 78.5, maxStaticPressure: 3.9, maxNoiseDba: 36, uncertain: true },
  { id: 'bequiet-purewings3-120', name: 'be quiet! Pure Wings 3 120', size: 120, minRpm: 350, maxRpm: 1600, maxCfm: 51.4, maxStaticPressure: 1.62, maxNoiseDba: 23.4, uncertain: true },
  { id: 'corsair-ll120', name: 'Corsair LL120', size: 120, minRpm: 600, maxRpm: 1500, maxCfm: 43.25, maxStaticPressure: 1.61, maxNoiseDba: 24.8, uncertain: false },
  { id: 'corsair-ql120', name: 'Corsair QL120', size: 120, minRpm: 525, maxRpm: 1500, maxCfm: 41.8, maxStaticPressure: 1.55, maxNoiseDba: 26, uncertain: false },
  { id: 'corsair-af120-elite', name: 'Corsair AF120 Elite', size: 120, minRpm: 550, maxRpm: 2100, maxCfm: 67.8, maxStaticPressure: 3, maxNoiseDba: 32, uncertain: true },
  { id: 'corsair-ml120', name: 'Corsair ML120', size: 120, minRpm: 400, maxRpm: 2400, maxCfm: 75, maxStaticPressure: 4.2, maxNoiseDba: 37, uncertain: true },
  { id: 'corsair-ll140', name: 'Corsair LL140', size: 140, minRpm: 400, maxRpm: 1300, maxCfm: 51.5, maxStaticPressure: 1.22, maxNoiseDba: 25, uncertain: true },
  { id: 'corsair-rs120', name: 'Corsair RS120', size: 120, minRpm: 400, maxRpm: 2100, maxCfm: 70.3, maxStaticPressure: 2.4, maxNoiseDba: 32, uncertain: true },
  { id: 'lianli-uni-sl120', name: 'Lian Li UNI SL120', size: 120, minRpm: 800, maxRpm: 1900, maxCfm: 58.54, maxStaticPressure: 2.54, maxNoiseDba: 31, uncertain: false },
  { id: 'lianli-uni-slv2-120', name: 'Lian Li UNI SL120 V2', size: 120, minRpm: 200, maxRpm: 2100, maxCfm: 61.3, maxStaticPressure: 2.66, maxNoiseDba: 29, uncertain: true },
  { id: 'lianli-uni-sl-infinity-120', name: 'Lian Li UNI SL-Infinity 120', size: 120, minRpm: 200, maxRpm: 2100, maxCfm: 61.3, maxStaticPressure: 2.66, maxNoiseDba: 29, uncertain: true },
  { id: 'lianli-uni-al120', name: 'Lian Li UNI AL120', size: 120, minRpm: 800, maxRpm: 1900, maxCfm: 61, maxStaticPressure: 1.9, maxNoiseDba: 28, uncertain: true },
  { id: 'lianli-uni-sl140', name: 'Lian Li UNI SL140', size: 140, minRpm: 350, maxRpm: 1600, maxCfm: 84, maxStaticPressure: 2, maxNoiseDba: 30, uncertain: true },
  { id: 'lianli-p28-120', name: 'Lian Li UNI P28 120', size: 120, minRpm: 350, maxRpm: 2700, maxCfm: 86.7, maxStaticPressure: 5, maxNoiseDba: 33, uncertain: true, thicknessMm: 28 },
  { id: 'phanteks-t30', name: 'Phanteks T30-120', size: 120, minRpm: 0, maxRpm: 3000, maxCfm: 121.8, maxStaticPressure: 3.57, maxNoiseDba: 36.5, uncertain: false, thicknessMm: 30 },
  { id: 'phanteks-m25-120', name: 'Phanteks M25-120', size: 120, minRpm: 500, maxRpm: 2000, maxCfm: 53.4, maxStaticPressure: 2.74, maxNoiseDba: 26.8, uncertain: true },
  { id: 'thermalright-tl-c12', name: 'Thermalright TL-C12', size: 120, minRpm: 0, maxRpm: 1500, maxCfm: 66.17, maxStaticPressure: 1.53, maxNoiseDba: 25.6, uncertain: true },
  { id: 'thermalright-tl-c12-pro', name: 'Thermalright TL-C12 Pro', size: 120, minRpm: 0, maxRpm: 2000, maxCfm: 78, maxStaticPressure: 2.4, maxNoiseDba: 28, uncertain: true },
  { id: 'thermalright-tl-b12', name: 'Thermalright TL-B12', size: 120, minRpm: 0, maxRpm: 1550, maxCfm: 69, maxStaticPressure: 1.7, maxNoiseDba: 26, uncertain: true },
  { id: 'noctua-nf-a8', name: 'Noctua NF-A8', size: 80, minRpm: 450, maxRpm: 2200, maxCfm: 32.66, maxStaticPressure: 2.56, maxNoiseDba: 17.7, uncertain: false },
  { id: 'noctua-nf-a9', name: 'Noctua NF-A9', size: 92, minRpm: 400, maxRpm: 2000, maxCfm: 46.44, maxStaticPressure: 2.28, maxNoiseDba: 22.8, uncertain: false },
  { id: 'noctua-nf-a20', name: 'Noctua NF-A20', size: 200, minRpm: 350, maxRpm: 800, maxCfm: 102, maxStaticPressure: 1.08, maxNoiseDba: 18.1, uncertain: true },
  { id: 'arctic-p8', name: 'Arctic P8', size: 80, minRpm: 250, maxRpm: 3000, maxCfm: 31, maxStaticPressure: 2.5, maxNoiseDba: 24, uncertain: true },
  { id: 'tzmrit-interstellar-v1', name: 'TZMRIT Interstellar v1', size: 120, minRpm: 800, maxRpm: 2000, maxCfm: 58.36, maxStaticPressure: 2.07, maxNoiseDba: 29, uncertain: false },
  { id: 'asus-rog-ryujin-iii', name: 'Asus ROG Ryujin III', size: 120, minRpm: 600, maxRpm: 2200, maxCfm: 70.07, maxStaticPressure: 3.88, maxNoiseDba: 36.45, uncertain: false },
  { id: 'generic-120', name: 'Generic 120mm', size: 120, minRpm: 400, maxRpm: 1500, maxCfm: 50, maxStaticPressure: 1.5, maxNoiseDba: 28, uncertain: true },
  { id: 'generic-80', name: 'Generic 80mm', size: 80, minRpm: 600, maxRpm: 2500, maxCfm: 30, maxStaticPressure: 1.8, maxNoiseDba: 26, uncertain: true },
  { id: 'generic-92', name: 'Generic 92mm', size: 92, minRpm: 500, maxRpm: 2200, maxCfm: 40, maxStaticPressure: 1.8, maxNoiseDba: 27, uncertain: true },
  { id: 'generic-140', name: 'Generic 140mm', size: 140, minRpm: 350, maxRpm: 1300, maxCfm: 70, maxStaticPressure: 1.5, maxNoiseDba: 27, uncertain: true },
  { id: 'generic-200', name: 'Generic 200mm', size: 200, minRpm: 300, maxRpm: 800, maxCfm: 100, maxStaticPressure: 1, maxNoiseDba: 22, uncertain: true },
  { id: 'nzxt-f120-rgb', name: 'NZXT F120 RGB', size: 120, minRpm: 500, maxRpm: 2400, maxCfm: 70.67, maxStaticPressure: 3.7, maxNoiseDba: 33.05, uncertain: false, rotors: 1, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.24 },
  { id: 'nzxt-f140-rgb', name: 'NZXT F140 RGB', size: 140, minRpm: 500, maxRpm: 2000, maxCfm: 91.83, maxStaticPressure: 4.23, maxNoiseDba: 34.03, uncertain: false, rotors: 1, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.22 },
  { id: 'nzxt-f360-rgb', name: 'NZXT F360 RGB', size: 120, minRpm: 500, maxRpm: 2400, maxCfm: 70.67, maxStaticPressure: 3.7, maxNoiseDba: 33.05, uncertain: false, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.5 },
  { id: 'nzxt-f360-rgb-reverse', name: 'NZXT F360 RGB Reverse', size: 120, minRpm: 500, maxRpm: 2200, maxCfm: 62.14, maxStaticPressure: 2.7, maxNoiseDba: 34.39, uncertain: false, rotors: 3, reverse: true, thicknessMm: 25, frameMm: 0, currentA: 0.5 },
  { id: 'nzxt-f420-rgb', name: 'NZXT F420 RGB', size: 140, minRpm: 500, maxRpm: 2000, maxCfm: 91.83, maxStaticPressure: 4.23, maxNoiseDba: 34.03, uncertain: false, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.68 },
  { id: 'nzxt-f420-rgb-reverse', name: 'NZXT F420 RGB Reverse', size: 140, minRpm: 500, maxRpm: 1900, maxCfm: 96.28, maxStaticPressure: 3.06, maxNoiseDba: 34.6, uncertain: false, rotors: 3, reverse: true, thicknessMm: 25, frameMm: 0, currentA: 0.8 },
  { id: 'nzxt-f360u', name: 'NZXT F360U Ultra RGB', size: 120, minRpm: 0, maxRpm: 2250, maxCfm: 60, maxStaticPressure: 2.4, maxNoiseDba: 32.2, uncertain: false, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.9 },
  { id: 'nzxt-f420u', name: 'NZXT F420U Ultra RGB', size: 140, minRpm: 0, maxRpm: 2400, maxCfm: 92.2, maxStaticPressure: 5.1, maxNoiseDba: 36.9, uncertain: false, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 1.03 },
  { id: 'nzxt-f240x', name: 'NZXT F240X', size: 120, minRpm: 500, maxRpm: 3100, maxCfm: 104, maxStaticPressure: 7.53, maxNoiseDba: 41, uncertain: false, rotors: 2, reverse: false, thicknessMm: 30, frameMm: 0, currentA: 1.1 },
  { id: 'nzxt-f360x', name: 'NZXT F360X', size: 120, minRpm: 500, maxRpm: 3100, maxCfm: 104, maxStaticPressure: 7.53, maxNoiseDba: 41, uncertain: false, rotors: 3, reverse: false, thicknessMm: 30, frameMm: 0, currentA: 1.1 },
  { id: 'nzxt-f280x', name: 'NZXT F280X', size: 140, minRpm: 500, maxRpm: 2400, maxCfm: 116, maxStaticPressure: 5.78, maxNoiseDba: 41, uncertain: false, rotors: 2, reverse: false, thicknessMm: 30, frameMm: 0, currentA: 1.1 },
  { id: 'nzxt-f240-rgb-core', name: 'NZXT F240 RGB Core', size: 120, minRpm: 500, maxRpm: 2400, maxCfm: 75.12, maxStaticPressure: 3.3, maxNoiseDba: 30, uncertain: false, rotors: 2, reverse: false, thicknessMm: 26, frameMm: 0, currentA: 0.56 },
  { id: 'nzxt-f280-rgb-core', name: 'NZXT F280 RGB Core', size: 140, minRpm: 500, maxRpm: 2000, maxCfm: 98.61, maxStaticPressure: 3.2, maxNoiseDba: 34.5, uncertain: true, rotors: 2, reverse: false, thicknessMm: 26, frameMm: 0, currentA: 0.59 },
  { id: 'nzxt-f360-rgb-core', name: 'NZXT F360 RGB Core', size: 120, minRpm: 500, maxRpm: 2400, maxCfm: 75.12, maxStaticPressure: 3.3, maxNoiseDba: 30, uncertain: false, rotors: 3, reverse: false, thicknessMm: 26, frameMm: 0, currentA: 0.79 },
  { id: 'nzxt-f420-rgb-core', name: 'NZXT F420 RGB Core', size: 140, minRpm: 500, maxRpm: 2000, maxCfm: 98.61, maxStaticPressure: 3.2, maxNoiseDba: 34.5, uncertain: false, rotors: 3, reverse: false, thicknessMm: 26, frameMm: 0, currentA: 0.95 },
  { id: 'coolermaster-sickleflow-edge-360', name: 'Cooler Master SickleFlow Edge 360 ARGB', size: 120, minRpm: 690, maxRpm: 2500, maxCfm: 63.33, maxStaticPressure: 3.54, maxNoiseDba: 38.5, uncertain: false, rotors: 3, reverse: false, thicknessMm: 26.5, frameMm: 361, currentA: 0 },
  { id: 'coolermaster-sf360r', name: 'Cooler Master MasterFan SF360R ARGB', size: 120, minRpm: 650, maxRpm: 1800, maxCfm: 43, maxStaticPressure: 1.58, maxNoiseDba: 30, uncertain: true, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.54 },
  { id: 'coolermaster-sf240r', name: 'Cooler Master MasterFan SF240R ARGB', size: 120, minRpm: 650, maxRpm: 1800, maxCfm: 43, maxStaticPressure: 1.58, maxNoiseDba: 30, uncertain: true, rotors: 2, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0 },
  { id: 'thermaltake-swafan-360-unify', name: 'Thermaltake SWAFAN 360 UNIFY', size: 120, minRpm: 500, maxRpm: 2000, maxCfm: 58.13, maxStaticPressure: 2.67, maxNoiseDba: 30, uncertain: true, rotors: 3, reverse: false, thicknessMm: 28, frameMm: 364, currentA: 0 },
  { id: 'thermaltake-swafan-240-unify', name: 'Thermaltake SWAFAN 240 UNIFY', size: 120, minRpm: 500, maxRpm: 2000, maxCfm: 58.13, maxStaticPressure: 2.67, maxNoiseDba: 30, uncertain: true, rotors: 2, reverse: false, thicknessMm: 28, frameMm: 244, currentA: 0 },
  { id: 'thermalright-tl-ub36', name: 'Thermalright TL-UB36', size: 120, minRpm: 300, maxRpm: 2150, maxCfm: 69, maxStaticPressure: 2.87, maxNoiseDba: 27, uncertain: true, rotors: 3, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0.6 },
  { id: 'thermalright-tl-ub24', name: 'Thermalright TL-UB24', size: 120, minRpm: 300, maxRpm: 2150, maxCfm: 69, maxStaticPressure: 2.87, maxNoiseDba: 27, uncertain: true, rotors: 2, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0 },
  { id: 'jonsbo-zb-360', name: 'Jonsbo ZB-360', size: 120, minRpm: 700, maxRpm: 2400, maxCfm: 65.3, maxStaticPressure: 3.2, maxNoiseDba: 36.6, uncertain: false, rotors: 3, reverse: false, thicknessMm: 28, frameMm: 362, currentA: 0 },
  { id: 'jonsbo-zb-360-reverse', name: 'Jonsbo ZB-360 Reverse', size: 120, minRpm: 700, maxRpm: 1800, maxCfm: 47.7, maxStaticPressure: 1.66, maxNoiseDba: 30.7, uncertain: false, rotors: 3, reverse: true, thicknessMm: 28, frameMm: 362, currentA: 0 },
  { id: 'jonsbo-za-360-reverse', name: 'Jonsbo ZA-360 Reverse', size: 120, minRpm: 700, maxRpm: 1800, maxCfm: 44.58, maxStaticPressure: 1.71, maxNoiseDba: 31.6, uncertain: true, rotors: 3, reverse: true, thicknessMm: 28, frameMm: 362, currentA: 0 },
  { id: 'hyte-thicc-fr12-trio', name: 'HYTE THICC FR12 RGB Trio', size: 120, minRpm: 0, maxRpm: 1700, maxCfm: 71.42, maxStaticPressure: 4.44, maxNoiseDba: 44.12, uncertain: true, rotors: 3, reverse: false, thicknessMm: 32, frameMm: 0, currentA: 0 },
  { id: 'generic-gpu-80', name: 'Generic 80mm GPU', category: 'gpu', size: 80, minRpm: 0, maxRpm: 3200, maxCfm: 28, maxStaticPressure: 1.9, maxNoiseDba: 33, uncertain: true },
  { id: 'generic-gpu-92', name: 'Generic 92mm GPU', category: 'gpu', size: 92, minRpm: 0, maxRpm: 3000, maxCfm: 38, maxStaticPressure: 2.2, maxNoiseDba: 34, uncertain: true },
  { id: 'generic-gpu-100', name: 'Generic 100mm GPU', category: 'gpu', size: 100, minRpm: 0, maxRpm: 2800, maxCfm: 45, maxStaticPressure: 2.4, maxNoiseDba: 35, uncertain: true },
];

function deepFreeze<T>(rows: T[]): readonly Readonly<T>[] {
  for (const r of rows) Object.freeze(r);
  return Object.freeze(rows);
}

/** The built-in table, 71 models in their fixed order. */
export const FanDatabase: readonly Readonly<FanSpec>[] = deepFreeze(ROWS);

export const DEFAULT_CASE_SPEC_ID = 'generic-120';
export const DEFAULT_GPU_SPEC_ID = 'generic-gpu-92';

/** The models that carry frame fields (one-piece frames and their single siblings), in table order. */
export const frameAwareModelIds: readonly string[] = Object.freeze(
  FanDatabase.filter((s) => s.rotors !== undefined).map((s) => s.id),
);
