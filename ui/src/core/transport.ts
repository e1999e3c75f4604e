// The page reaches the program through one of three transports, all speaking the same messages:
//
//   page -> program   {"id": 7, "cmd": "get_config", "args": {...}}      a command
//                     {"id": 8, "window": "minimize" | "toggleMaximize" | "close" | "isVisible"}
//                     {"id": 9, "app": "version"}
//   program -> page   {"id": 7, "ok": true, "value": <JSON>}            the reply
//                     {"id": 7, "ok": false, "error": "<text>"}
//                     {"event": "engine-health", "payload": <JSON>}      an event
//
// The WebKit window delivers page messages to the script message handler `kestrova` and answers
// by evaluating `window.__kestrova.receive(<message>)`; the browser host carries the same messages
// as WebSocket text frames on `/bridge` of the page's own origin (the per-launch token travels in
// the page address as `?token=` and is passed on). The in-memory transport serves tests.

import { isObject, isText } from '../base/json';
import { EventListeners } from './listeners';

export type WindowOp = 'minimize' | 'toggleMaximize' | 'close' | 'isVisible';

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves with the remover once the subscription stands. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  window(op: WindowOp): Promise<unknown>;
  appVersion(): Promise<unknown>;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

/** Request ids, pending replies and event fan-out shared by the two real transports. */
export abstract class MessageTransport implements Transport {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new EventListeners();

  protected abstract send(message: Record<string, unknown>): void;

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return this.request({ cmd, args });
  }

  window(op: WindowOp): Promise<unknown> {
    return this.request({ window: op });
  }

  appVersion(): Promise<unknown> {
    return this.request({ app: 'version' });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return Promise.resolve(this.listeners.add(event, handler));
  }

  /** Hands one message from the program to the page. Malformed messages are ignored. */
  receive(message: unknown): void {
    let m = message;
    if (typeof m === 'string') {
      try {
        m = JSON.parse(m);
      } catch {
        return;
      }
    }
    if (!isObject(m)) return;
    if (isText(m.event)) {
      this.listeners.emit(m.event, m.payload);
      return;
    }
    if (typeof m.id !== 'number') return;
    const p = this.pending.get(m.id);
    if (!p) return;
    this.pending.delete(m.id);
    if (m.ok === true) p.resolve(m.value ?? null);
    else p.reject(isText(m.error) ? m.error : 'request failed');
  }

  /** Rejects every request still waiting, as when the connection is gone. */
  protected failAll(reason: string): void {
    const all = [...this.pending.values()];
    this.pending.clear();
    for (const p of all) p.reject(reason);
  }

  private request(body: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.send({ id, ...body });
      } catch (err) {
        this.pending.delete(id);
        reject(err);
      }
    });
  }
}

interface WebKitHandler { postMessage(message: unknown): unknown }

function webkitHandler(): WebKitHandler | null {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: Record<string, WebKitHandler> } };
  return w.webkit?.messageHandlers?.kestrova ?? null;
}

/** The WebKit window's script message handler. */
export class WebKitTransport extends MessageTransport {
  constructor(private readonly handler: WebKitHandler) {
    super();
  }

  static available(): boolean {
    return webkitHandler() !== null;
  }

  static create(): WebKitTransport | null {
    const h = webkitHandler();
    return h ? new WebKitTransport(h) : null;
  }

  protected send(message: Record<string, unknown>): void {
    this.handler.postMessage(message);
  }
}

interface SocketLike {
  readyState: number;
  send(data: string): void;
  addEventListener(type: string, fn: (ev: { data?: unknown }) => void): void;
}

/** The browser host's WebSocket on the page's own origin. Requests wait for the socket to open. */
export class WebSocketTransport extends MessageTransport {
  private readonly queue: string[] = [];
  private closed = false;

  constructor(private readonly socket: SocketLike) {
    super();
    socket.addEventListener('open', () => {
      for (const text of this.queue.splice(0)) socket.send(text);
    });
    socket.addEventListener('message', (ev) => this.receive(ev.data));
    const lost = () => {
      this.closed = true;
      this.failAll('host connection closed');
    };
    socket.addEventListener('close', lost);
    socket.addEventListener('error', lost);
  }

  /** Builds the bridge address from the page's address: same host, `/bridge`, the launch token. */
  static addressFor(loc: { protocol: string; host: string; search: string }): string {
    const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
    const token = new URLSearchParams(loc.search).get('token');
    const query = token ? `?token=${encodeURIComponent(token)}` : '';
    return `${scheme}//${loc.host}/bridge${query}`;
  }

  protected send(message: Record<string, unknown>): void {
    if (this.closed) throw new Error('host connection closed');
    const text = JSON.stringify(message);
    if (this.socket.readyState === 1) this.socket.send(text);
    else this.queue.push(text);
  }
}

/** Used when the page runs without any host: every command fails, so the bridge shows defaults. */
export class DetachedTransport implements Transport {
  invoke(cmd: string): Promise<unknown> {
    return Promise.reject(`no host for ${cmd}`);
  }
  listen(): Promise<() => void> {
    return Promise.resolve(() => {});
  }
  window(): Promise<unknown> {
    return Promise.reject('no host');
  }
  appVersion(): Promise<unknown> {
    return Promise.reject('no host');
  }
}

/** Picks the transport of the shell the page runs in. */
export function detectTransport(): Transport {
  const webkit = WebKitTransport.create();
  if (webkit) {
    (globalThis as unknown as { __kestrova?: unknown }).__kestrova = { receive: (m: unknown) => webkit.receive(m) };
    return webkit;
  }
  if (typeof location !== 'undefined' && /^https?:$/.test(location.protocol) && typeof WebSocket !== 'undefined') {
    return new WebSocketTransport(new WebSocket(WebSocketTransport.addressFor(location)));
  }
  return new DetachedTransport();
}
