import { describe, expect, it } from 'vitest';
import { defaultChannel, defaultConfig } from '../src/core/defaults';
import type { JsonObject } from '../src/base/json';
import { readRigConfig, type RigConfig } from '../src/rig/model/rig_records';
import { UndoStack, editStateProvider, type EditStateContext } from '../src/core/undo';

function counterStack() {
  let value = 0;
  const stack = new UndoStack<number>();
  let changes = 0;
  stack.install({ capture: () => value, same: (a, b) => a === b, restore: (s) => { value = s; }, onChange: () => { changes++; } });
  return { stack, get: () => value, set: (v: number) => { value = v; }, changes: () => changes };
}

describe('UndoStack', () => {
  it('keeps at most 50 steps: the first of 51 edits is gone', () => {
    const c = counterStack();
    for (let i = 1; i <= 51; i++) {
      c.stack.push();
      c.set(i);
    }
    expect(c.stack.depth()).toEqual({ undo: 50, redo: 0 });
    while (c.stack.undo());
    expect(c.get()).toBe(1);
  });

  it('does not add an entry equal to the newest one, but clears redo', () => {
    const c = counterStack();
    c.stack.push();
    c.set(1);
    c.stack.undo();
    expect(c.stack.depth()).toEqual({ undo: 0, redo: 1 });
    c.stack.push();
    c.stack.push();
    expect(c.stack.depth()).toEqual({ undo: 1, redo: 0 });
  });

  it('skips entries equal to the current state and answers false when none differs', () => {
    const c = counterStack();
    c.stack.push(); // 0
    c.set(5);
    c.stack.push(); // 5: an edit that changed nothing captured
    expect(c.stack.undo()).toBe(true);
    expect(c.get()).toBe(0);
    expect(c.stack.undo()).toBe(false);
  });

  it('redoes what was undone; a new edit empties the redo list', () => {
    const c = counterStack();
    c.stack.push();
    c.set(1);
    c.stack.undo();
    expect(c.stack.redo()).toBe(true);
    expect(c.get()).toBe(1);
    c.stack.undo();
    c.stack.push();
    expect(c.stack.canRedo()).toBe(false);
  });

  it('ignores pushes made by a restore', () => {
    const stack = new UndoStack<number>();
    let value = 1;
    stack.install({ capture: () => value, same: (a, b) => a === b, restore: (s) => { value = s; stack.push(); } });
    stack.push();
    value = 2;
    stack.undo();
    expect(stack.depth()).toEqual({ undo: 0, redo: 1 });
  });
});

describe('edit state provider', () => {
  function app() {
    const config = defaultConfig();
    const ch = defaultChannel('fan1', 'Front');
    config.channels = [ch];
    config.smart = { version: 1, mode: 'active', ceilingC: 80, headerConfirmations: {}, model: { fingerprint: 'f', tuneId: 't', epoch: 1 } };
    let rig: RigConfig = readRigConfig({ towerSize: 'mid' });
    const ui = { channelLabels: {} as Record<string, string>, sensorLabels: {} as Record<string, string> };
    let touched = 0;
    let uiSaves = 0;
    const ctx: EditStateContext = {
      config: () => config,
      rig: () => rig,
      replaceRig: (r) => { rig = r; },
      ui: () => ui,
      saveUi: () => { uiSaves++; },
      touchConfig: () => { touched++; },
      sanitizeChannel: () => {},
    };
    const stack = new UndoStack();
    stack.install(editStateProvider(ctx));
    return { config, ch, ui, stack, rig: () => rig, touched: () => touched, uiSaves: () => uiSaves };
  }

  it('puts curve, rig and labels back but not the enabled flag', () => {
    const a = app();
    a.stack.push();
    (a.ch.curve as JsonObject).hystDownC = 9;
    a.ch.enabled = false;
    a.rig().towerSize = 'full';
    a.ui.channelLabels.fan1 = 'Rear';
    expect(a.stack.undo()).toBe(true);
    expect((a.ch.curve as JsonObject).hystDownC).toBe(2);
    expect(a.ch.enabled).toBe(false);
    expect(a.rig().towerSize).toBe('mid');
    expect(a.ui.channelLabels).toEqual({});
    expect(a.touched()).toBe(1);
    expect(a.uiSaves()).toBe(1);
  });

  it('keeps header confirmations recorded after the snapshot', () => {
    const a = app();
    a.stack.push();
    const smart = a.config.smart as JsonObject;
    smart.ceilingC = 70;
    smart.headerConfirmations = { fan1: { maxCurrentA: 1.5 } };
    a.stack.undo();
    expect((a.config.smart as JsonObject).ceilingC).toBe(80);
    expect((a.config.smart as JsonObject).headerConfirmations).toEqual({ fan1: { maxCurrentA: 1.5 } });
  });

  it('undoes a drag of start and continue edits in one step', () => {
    const a = app();
    a.stack.push(); // start of the gesture; `continue` edits push nothing
    for (let i = 0; i < 5; i++) (a.ch.output as JsonObject).maxPct = 90 - i;
    a.stack.undo();
    expect((a.ch.output as JsonObject).maxPct).toBe(100);
    expect(a.stack.canUndo()).toBe(false);
  });
});
