// The interface preferences kept in the page's storage: the stage's tool toggles, the 3D view's
// (airflow, temperatures, labels) and the graph's (other curves, guides, points). Unknown or damaged
// entries fall back to the defaults. (The older preferences moved into the settings once are read in
// host_ui_ops.ts.)

import { isObject } from '../base/json';
import { storageGet, storageSet, type KeyValueStore } from '../base/timers';

export const SCENE_TOOLS_KEY = 'kestrova.sceneTools.v2';
export const GRAPH_TOOLS_KEY = 'kestrova.graphTools.v1';
const SCENE_TOOL_DEFAULTS = { airflow: true, temps: false, labels: false };
const GRAPH_TOOL_DEFAULTS = { others: true, guides: true, points: false };

export interface ViewToolHooks {
  onSceneTool?: (name: string, on: boolean) => void;
  onGraphTool?: (name: string, on: boolean) => void;
}

export class UiPrefs {
  private readonly sceneOn: Record<string, boolean>;
  private readonly graphOn: Record<string, boolean>;

  constructor(private readonly storage: KeyValueStore | null, private readonly hooks: ViewToolHooks, private readonly notify: () => void) {
    this.sceneOn = readTools(storage, SCENE_TOOLS_KEY, SCENE_TOOL_DEFAULTS);
    this.graphOn = readTools(storage, GRAPH_TOOLS_KEY, GRAPH_TOOL_DEFAULTS);
  }

  sceneTool(name: string): boolean { return this.sceneOn[name] === true; }
  graphTool(name: string): boolean { return this.graphOn[name] === true; }

  setSceneTool(name: string, on: boolean): void {
    if (!this.set(this.sceneOn, SCENE_TOOLS_KEY, name, on)) return;
    this.hooks.onSceneTool?.(name, on);
    this.notify();
  }

  setGraphTool(name: string, on: boolean): void {
    if (!this.set(this.graphOn, GRAPH_TOOLS_KEY, name, on)) return;
    this.hooks.onGraphTool?.(name, on);
    this.notify();
  }

  private set(tools: Record<string, boolean>, key: string, name: string, on: boolean): boolean {
    if (tools[name] === on) return false;
    tools[name] = on;
    storageSet(this.storage, key, JSON.stringify(tools));
    return true;
  }
}

function readTools(storage: KeyValueStore | null, key: string, defaults: Record<string, boolean>): Record<string, boolean> {
  const out = { ...defaults };
  let stored: unknown = null;
  try {
    stored = JSON.parse(storageGet(storage, key) ?? 'null');
  } catch {
    stored = null;
  }
  if (isObject(stored)) for (const k of Object.keys(defaults)) if (typeof stored[k] === 'boolean') out[k] = stored[k] as boolean;
  return out;
}
