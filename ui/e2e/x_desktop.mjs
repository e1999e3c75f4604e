// A desktop for the program suite: an Xvfb server whose root window says that a given process
// owns the window in the foreground (`_NET_ACTIVE_WINDOW` and `_NET_WM_PID`, as a window manager
// and a program would set them). Written straight in the X11 protocol over the server's socket,
// so nothing beyond Xvfb is needed.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createConnection } from 'node:net';

const XVFB = '/usr/bin/Xvfb';
const ATOM_CARDINAL = 6;
const ATOM_WINDOW = 33;

export const hasXvfb = () => existsSync(XVFB);

const pad4 = (n) => (4 - (n % 4)) % 4;

/** A minimal X11 client: requests in order, replies read back in order (bounded). */
async function xClient(socketPath) {
  const sock = createConnection(socketPath);
  let buf = Buffer.alloc(0);
  let waiter = null;
  sock.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    waiter?.();
  });
  const read = (n, ms = 5000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the X server did not answer')), ms);
    const check = () => {
      if (buf.length < n) return;
      clearTimeout(timer);
      waiter = null;
      const out = buf.subarray(0, n);
      buf = buf.subarray(n);
      resolve(out);
    };
    waiter = check;
    check();
  });
  await new Promise((resolve, reject) => { sock.once('connect', resolve); sock.once('error', reject); });

  const setup = Buffer.alloc(12);
  setup.writeUInt8(0x6c, 0);
  setup.writeUInt16LE(11, 2);
  sock.write(setup);
  const head = await read(8);
  if (head.readUInt8(0) !== 1) throw new Error('the X server refused the connection');
  const body = await read(head.readUInt16LE(6) * 4);
  const vendorLen = body.readUInt16LE(16);
  const formats = body.readUInt8(21);
  const root = body.readUInt32LE(32 + vendorLen + pad4(vendorLen) + 8 * formats);

  const internAtom = async (name) => {
    const len = Buffer.byteLength(name);
    const req = Buffer.alloc(8 + len + pad4(len));
    req.writeUInt8(16, 0);
    req.writeUInt16LE(req.length / 4, 2);
    req.writeUInt16LE(len, 4);
    req.write(name, 8);
    sock.write(req);
    const reply = await read(32);
    if (reply.readUInt8(0) !== 1) throw new Error(`InternAtom ${name} failed`);
    return reply.readUInt32LE(8);
  };
  const setProperty32 = (window, property, type, values) => {
    const req = Buffer.alloc(24 + 4 * values.length);
    req.writeUInt8(18, 0);
    req.writeUInt16LE(req.length / 4, 2);
    req.writeUInt32LE(window, 4);
    req.writeUInt32LE(property, 8);
    req.writeUInt32LE(type, 12);
    req.writeUInt8(32, 16);
    req.writeUInt32LE(values.length, 20);
    values.forEach((v, i) => req.writeUInt32LE(v >>> 0, 24 + 4 * i));
    sock.write(req);
  };
  return { root, internAtom, setProperty32, close: () => sock.destroy() };
}

/** Resolves with the display number Xvfb writes on its descriptor 3 once it takes connections (bounded). */
function displayOf(server, ms) {
  return new Promise((resolve, reject) => {
    let text = '';
    const done = (fn, v) => {
      clearTimeout(timer);
      server.off('exit', ended);
      fn(v);
    };
    const ended = (code, signal) => done(reject, new Error(`Xvfb ended (${code ?? signal}) before taking connections`));
    const timer = setTimeout(() => done(reject, new Error(`Xvfb did not take connections within ${ms} ms`)), ms);
    server.stdio[3].setEncoding('utf8').on('data', (d) => {
      text += d;
      if (/^\d+\n/.test(text)) done(resolve, Number.parseInt(text, 10));
    });
    server.on('exit', ended);
  });
}

/**
 * Starts Xvfb on a display it picks itself (free at that moment, whatever else starts one beside
 * it) and puts process `pid` in the foreground. Resolves with the display name and a stop function.
 */
export async function foregroundDesktop(pid) {
  const server = spawn(XVFB, ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '640x480x24'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const stop = () => { if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM'); };
  try {
    const n = await displayOf(server, 10_000);
    const x = await xClient(`/tmp/.X11-unix/X${n}`);
    const active = await x.internAtom('_NET_ACTIVE_WINDOW');
    const wmPid = await x.internAtom('_NET_WM_PID');
    // The root window stands for the program's window: it states its process and is active.
    x.setProperty32(x.root, wmPid, ATOM_CARDINAL, [pid]);
    x.setProperty32(x.root, active, ATOM_WINDOW, [x.root]);
    // A round trip: both changes are done once it answers.
    await x.internAtom('WM_NAME');
    x.close();
    return { display: `:${n}`, stop };
  } catch (e) {
    stop();
    throw e;
  }
}
