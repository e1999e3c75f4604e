// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import type { AppHost } from '../src/app/app_host';
import type { TreeContext } from '../src/app/outliner_rows';
import type { SensorView } from '../src/core/host_views';
import { reconcile, type KeyedItem } from '../src/kit/dom';
import { sensorTree } from '../src/sensors/sensor_tree';

const view = (i: number, over: Partial<SensorView> = {}): SensorView => ({
  id: `/board/0/temperature/${i}`, hwId: '/board/0', type: 'Temperature', name: `Temp ${i}`, lhmName: `Temp ${i}`, value: 40 + (i % 10),
  health: 'ok', hidden: false, pinned: false, usedBy: [], usedByLogical: [], usedByProbes: [], ...over,
});

/** A page with `n` temperatures on one board; `views.sensors` is replaced to hand the tree new views. */
function page(n: number) {
  const app = {
    views: { sensors: Array.from({ length: n }, (_, i) => view(i)) },
    ui: { showHiddenSensors: false },
    lang: 'en',
    selection: null,
    hardwareIndex: () => ({ hardwareById: new Map([['/board/0', { id: '/board/0', kind: 'Motherboard', name: 'Board' }]]), tachOf: new Map() }),
  };
  const ctx = (): TreeContext => ({
    app: app as unknown as AppHost, ws: 'sensors', q: '', problemsOnly: false, modeFilter: 'all', sensorFilter: 'all', folded: new Set(), seenTypeGroups: new Set(),
  });
  return { app, rows: () => sensorTree.rows(ctx()) };
}

/** Counts the rows whose signature or element was asked for. */
function watched(items: KeyedItem[]): { items: KeyedItem[]; asked: Set<string> } {
  const asked = new Set<string>();
  return {
    asked,
    items: items.map((it) => ({
      key: it.key, data: it.data, update: it.update?.bind(it),
      get sig() { asked.add(it.key); return it.sig; },
      build: () => { asked.add(it.key); return it.build(); },
    })),
  };
}

describe('sensors tree rows', () => {
  it('keeps one item per sensor and makes only the drawn rows, from the latest views', () => {
    const { app, rows } = page(3000);
    const first = rows();
    // The logical group's head and its empty line, the board's head, then the sensors.
    expect(first).toHaveLength(3003);
    const drawnFirst = first.slice(0, 23);
    const body = document.createElement('div');
    const w = watched(drawnFirst);
    reconcile(body, w.items);
    expect(w.asked.size).toBe(23);
    expect(body.querySelectorAll('.row[data-kind=sensor]')).toHaveLength(20);

    // A new frame: new views, the same items; a renamed sensor's row is made again, the others updated in place.
    app.views.sensors = app.views.sensors.map((s, i) => (i === 3 ? { ...s, name: 'Renamed', value: 71 } : { ...s, value: 55 }));
    const second = rows();
    expect(second[7]).toBe(first[7]);
    const before = [...body.children];
    const shown = before[7]?.querySelector('.val')?.textContent;
    reconcile(body, second.slice(0, 23));
    expect(body.children[6]).not.toBe(before[6]);
    expect(body.children[6]?.textContent).toContain('Renamed');
    expect(body.children[7]).toBe(before[7]);
    // The reading eases towards the new value in place.
    expect(body.children[7]?.querySelector('.val')?.textContent).not.toBe(shown);
    expect((second[6]?.data as { sel: { id: string } }).sel.id).toBe('/board/0/temperature/3');
  });

  it('lets go of the items of sensors that went', () => {
    const { app, rows } = page(400);
    const first = rows();
    app.views.sensors = app.views.sensors.slice(0, 50);
    rows();
    app.views.sensors = Array.from({ length: 400 }, (_, i) => view(i));
    expect(rows()[12]).not.toBe(first[12]);
  });
});
