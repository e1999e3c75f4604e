// An in-memory program for tests and the browser harness: commands are answered by handlers,
// events are emitted by the test, and every call is recorded.

import { EventListeners } from './listeners';
import type { Transport, WindowOp } from './transport';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall { cmd: string; args: Record<string, unknown> }

export class FakeTransport implements Transport {
  readonly calls: RecordedCall[] = [];
  readonly windowCalls: WindowOp[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new EventListeners();
  version: unknown = '0.1.49';
  windowVisible: unknown = true;

  /** Answers `cmd` with the handler's value; a thrown value or rejected promise is the rejection. */
  on(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with a fixed value. */
  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  /** Rejects `cmd` with the text. */
  fail(cmd: string, text: string): this {
    return this.on(cmd, () => { throw text; });
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const h = this.handlers.get(cmd);
    if (!h) throw `unknown command ${cmd}`;
    return await h(args);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return Promise.resolve(this.listeners.add(event, handler));
  }

  listenerCount(event: string): number {
    return this.listeners.count(event);
  }

  emit(event: string, payload?: unknown): void {
    this.listeners.emit(event, payload);
  }

  async window(op: WindowOp): Promise<unknown> {
    this.windowCalls.push(op);
    return op === 'isVisible' ? this.windowVisible : null;
  }

  async appVersion(): Promise<unknown> {
    return this.version;
  }
}
