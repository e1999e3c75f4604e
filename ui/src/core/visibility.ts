// Whether the window is shown: the program's `window-visibility` event, the shell's own answer
// and the page's visibility state together.

import { Listeners } from './listeners';

export interface VisibilitySource {
  onWindowVisibility(h: (visible: boolean) => void): () => void;
  isWindowVisible(): Promise<boolean>;
}

export interface PageVisibility {
  hidden(): boolean;
  onChange(h: () => void): () => void;
}

export function documentVisibility(): PageVisibility {
  return {
    hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    onChange: (h) => {
      if (typeof document === 'undefined') return () => {};
      document.addEventListener('visibilitychange', h);
      return () => document.removeEventListener('visibilitychange', h);
    },
  };
}

export class VisibilityTracker {
  private shown = true;
  private last: boolean | null = null;
  private readonly listeners = new Listeners<boolean>('[visibility] listener');
  private undo: (() => void)[] = [];

  constructor(private readonly source: VisibilitySource, private readonly page: PageVisibility = documentVisibility()) {}

  visible(): boolean {
    return this.shown && !this.page.hidden();
  }

  onChange(l: (visible: boolean) => void): () => void {
    return this.listeners.add(l);
  }

  start(): void {
    if (this.last !== null) return;
    this.last = this.visible();
    this.undo.push(this.page.onChange(() => this.recompute()));
    this.undo.push(this.source.onWindowVisibility((v) => {
      this.shown = v;
      this.recompute();
    }));
    void this.source.isWindowVisible().then((v) => {
      this.shown = v !== false;
      this.recompute();
    });
  }

  stop(): void {
    for (const u of this.undo.splice(0)) u();
    this.last = null;
  }

  private recompute(): void {
    const v = this.visible();
    if (v === this.last) return;
    this.last = v;
    this.listeners.emit(v);
  }
}
