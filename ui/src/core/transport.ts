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
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';
import { EventListeners, Listeners } from './listeners';

export type WindowOp = 'minimize' | 'toggleMaximize' | 'close' | 'isVisible';

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** The state of the connection, where it can drop (the browser host's socket); else always open. */
  link?(): HostLink;
  onLink?(listener: (link: HostLink) => void): () => void;
  /** False where the program has no window of its own to minimise, maximise or close (a browser tab). */
  readonly hasWindow?: boolean;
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

/** What a socket close tells: the close code the program sent (1001 when it quits). */
export interface SocketEvent { data?: unknown; code?: number }

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  addEventListener(type: string, fn: (ev: SocketEvent) => void): void;
}

/**
 * The page's connection to the program, as the page says it: `connecting` before it ever opened,
 * `open`, `lost` (it dropped and the page tries again), `notRunning` (the program quit, or nothing
 * answers at its address any more) and `refused` (a program answers there but not to this page's
 * launch token: a later start of Kestrova, whose page must be opened again from the tray).
 */
export type HostLink = 'connecting' | 'open' | 'lost' | 'notRunning' | 'refused';

/** What answers at the page's address: nothing, a program that refuses the token, or the program. */
export type HostProbe = () => Promise<'absent' | 'refused' | 'present'>;

/** The close code of a program that quits (the WebSocket "going away"). */
export const CLOSE_QUIT = 1001;
/** The pauses before each further try, ms; the last repeats. */
export const RECONNECT_PAUSES_MS: readonly number[] = [250, 500, 1000, 2000, 4000, 5000];

export interface WebSocketTransportOptions {
  /** Opens a socket to the bridge (the browser's WebSocket on the page's own address). */
  open: () => SocketLike;
  /** Asks the page's address who answers, after a try that never opened. Without it a failed try counts as lost. */
  probe?: HostProbe;
  timers?: Timers;
}

/**
 * The browser host's WebSocket on the page's own origin. Requests made before it first opens wait
 * for it; once it has been open, a request made while it is down fails at once (the bridge's reads
 * then answer their defaults). A dropped socket is opened again after growing pauses until the
 * program answers, quits for good or refuses the page's token.
 */
export class WebSocketTransport extends MessageTransport {
  readonly hasWindow = false;
  private readonly queue: string[] = [];
  private socket: SocketLike | null = null;
  private linkState: HostLink = 'connecting';
  private everOpened = false;
  private tries = 0;
  private retry: TimerHandle | null = null;
  private readonly linkListeners = new Listeners<HostLink>('[bridge] link listener');
  private readonly opts: WebSocketTransportOptions;
  private readonly timers: Timers;

  constructor(opts: WebSocketTransportOptions | SocketLike) {
    super();
    // A socket has a ready state; the options have none.
    const only = 'readyState' in opts ? opts : null;
    const given = only ? null : opts as WebSocketTransportOptions;
    let first = true;
    this.opts = given ?? {
      // A socket handed in alone (tests, a host without a way to open another): once it closes there is none to open.
      open: () => {
        if (!first || !only) throw new Error('host connection closed');
        first = false;
        return only;
      },
    };
    this.timers = this.opts.timers ?? systemTimers;
    this.connect();
  }

  /** Builds the bridge address from the page's address: same host, `/bridge`, the launch token. */
  static addressFor(loc: { protocol: string; host: string; search: string }): string {
    const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
    const token = new URLSearchParams(loc.search).get('token');
    const query = token ? `?token=${encodeURIComponent(token)}` : '';
    return `${scheme}//${loc.host}/bridge${query}`;
  }

  link(): HostLink { return this.linkState; }

  onLink(listener: (link: HostLink) => void): () => void { return this.linkListeners.add(listener); }

  protected send(message: Record<string, unknown>): void {
    const text = JSON.stringify(message);
    const socket = this.socket;
    if (socket && this.linkState === 'open' && socket.readyState === 1) {
      socket.send(text);
      return;
    }
    if (this.everOpened) throw new Error('host connection closed');
    this.queue.push(text);
  }

  private setLink(link: HostLink): void {
    if (link === this.linkState) return;
    this.linkState = link;
    this.linkListeners.emit(link);
  }

  private connect(): void {
    this.retry = null;
    let socket: SocketLike;
    try {
      socket = this.opts.open();
    } catch {
      this.socket = null;
      if (this.everOpened) this.setLink('lost');
      return;
    }
    this.socket = socket;
    let opened = false;
    let closed = false;
    const onOpen = () => {
      if (this.socket !== socket || opened) return;
      opened = true;
      this.everOpened = true;
      this.tries = 0;
      for (const text of this.queue.splice(0)) socket.send(text);
      this.setLink('open');
    };
    socket.addEventListener('open', onOpen);
    socket.addEventListener('message', (ev) => {
      if (this.socket === socket) this.receive(ev.data);
    });
    const gone = (ev: SocketEvent) => {
      if (closed || this.socket !== socket) return;
      closed = true;
      this.socket = null;
      // Before the first opening, what waits stays queued for the socket that will open.
      if (this.everOpened) this.failAll('host connection closed');
      void this.afterClose(opened, ev.code);
    };
    socket.addEventListener('close', gone);
    socket.addEventListener('error', gone);
    // A socket handed over already open says so no more.
    if (socket.readyState === 1) onOpen();
  }

  private async afterClose(opened: boolean, code: number | undefined): Promise<void> {
    if (code === CLOSE_QUIT) this.setLink('notRunning');
    else if (opened) this.setLink('lost');
    else if (this.opts.probe) {
      let answer: 'absent' | 'refused' | 'present';
      try {
        answer = await this.opts.probe();
      } catch {
        answer = 'absent';
      }
      if (this.socket !== null) return;
      if (answer === 'refused') {
        // This page's token will never open again: only a page opened from the tray has the new one.
        this.setLink('refused');
        return;
      }
      if (answer === 'absent') this.setLink('notRunning');
      else if (this.everOpened && this.linkState === 'open') this.setLink('lost');
    } else if (this.everOpened) this.setLink('lost');
    const pause = RECONNECT_PAUSES_MS[Math.min(this.tries, RECONNECT_PAUSES_MS.length - 1)] ?? 5000;
    this.tries++;
    this.timers.clearTimeout(this.retry);
    this.retry = this.timers.setTimeout(() => this.connect(), pause);
  }
}

/**
 * Who answers at the page's address, asked with a plain request for the bridge: no answer at all is
 * nothing listening; a refusal that names the token is a program that does not know this page.
 */
export function fetchProbe(bridgeHttpUrl: string): HostProbe {
  return async () => {
    let res: Response;
    try {
      res = await fetch(bridgeHttpUrl, { cache: 'no-store', credentials: 'omit' });
    } catch {
      return 'absent';
    }
    const body = await res.text().catch(() => '');
    return res.status === 403 && /token/i.test(body) ? 'refused' : 'present';
  };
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
    const address = WebSocketTransport.addressFor(location);
    return new WebSocketTransport({
      open: () => new WebSocket(address),
      probe: fetchProbe(address.replace(/^ws/, 'http')),
    });
  }
  return new DetachedTransport();
}
