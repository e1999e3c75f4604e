// Teardown of what a view set up: listeners, timers, observers, subscriptions. A page, tool group or
// scene gets one Disposables, registers each undo as it sets the thing up, and whoever built the
// view disposes it when the view goes away, so no handler of an old view runs against new state.

export type Dispose = () => void;

export class Disposables {
  private readonly undos: Dispose[] = [];
  private done = false;

  /** Registers an undo; once disposed, the undo runs at once, so a late registration leaks nothing. */
  add(d: Dispose): Dispose {
    if (this.done) runSafely(d);
    else this.undos.push(d);
    return d;
  }

  /** Adds a listener to a target and registers its removal. */
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void, opts?: AddEventListenerOptions): void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, opts?: AddEventListenerOptions): void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, opts?: AddEventListenerOptions): void {
    target.addEventListener(type, fn, opts);
    this.add(() => target.removeEventListener(type, fn, opts));
  }

  get disposed(): boolean { return this.done; }

  /** Runs every undo, the last registered first; a second call does nothing. */
  dispose(): void {
    if (this.done) return;
    this.done = true;
    for (const d of this.undos.splice(0).reverse()) runSafely(d);
  }
}

// One failing undo must not keep the others from running.
function runSafely(d: Dispose): void {
  try {
    d();
  } catch (err) {
    console.error('[lifecycle] dispose failed:', err);
  }
}
