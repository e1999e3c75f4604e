// Starts the real program (`kestrova --browser`) for the browser suites that run against it: its
// own data, runtime and engine socket folders under a temporary folder, the page address read from
// its standard output, the stand-in engine it starts reachable on its socket, and everything
// stopped by pid at the end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { foregroundDesktop } from './x_desktop.mjs';
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const shots = process.env.KESTROVA_SHOTS ?? join(dirname(fileURLToPath(import.meta.url)), 'shots');
export const CPU_TEMP = '/amdcpu/0/temperature/2';
export const CPU_FAN = '/lpc/nct6701d/0/control/0';
export const SYS_FAN = '/lpc/nct6701d/0/control/3';
export const BOARD = '/lpc/nct6701d/0/temperature/0';
export const WAIT = 20_000;

const hasPrograms = (dir) => existsSync(join(dir, 'kestrova')) && existsSync(join(dir, 'kestrova-engine'));

/**
 * The build folder holding both programs, or null: $KESTROVA_BUILD when set (scripts/test-ui sets
 * it to the folder scripts/test builds), else build/test, else the newest build/* that has both.
 */
function buildDir() {
  if (process.env.KESTROVA_BUILD) return hasPrograms(process.env.KESTROVA_BUILD) ? process.env.KESTROVA_BUILD : null;
  const root = join(repo, 'build');
  if (!existsSync(root)) return null;
  if (hasPrograms(join(root, 'test'))) return join(root, 'test');
  const found = readdirSync(root).map((d) => join(root, d)).filter(hasPrograms)
    .map((dir) => ({ dir, at: statSync(join(dir, 'kestrova')).mtimeMs })).sort((a, b) => b.at - a.at);
  return found[0]?.dir ?? null;
}

// The program has no --help to ask: any run of it would start it for real, in this machine's own
// folders, so only its presence is checked.
export function skipReason() {
  if (buildDir()) return null;
  return process.env.KESTROVA_BUILD
    ? `no kestrova next to kestrova-engine in ${process.env.KESTROVA_BUILD}: the program is not built yet`
    : 'no build/*/kestrova next to kestrova-engine: the program is not built yet';
}

/** Resolves with the first match of `re` in the child's standard output (bounded). */
function waitForOutput(child, out, re, ms, errText) {
  return new Promise((resolve, reject) => {
    const done = (fn, v) => {
      clearTimeout(timer);
      child.stdout.off('data', check);
      child.off('exit', exited);
      fn(v);
    };
    const check = () => {
      const m = re.exec(out.text);
      if (m) done(resolve, m);
    };
    const exited = (code, signal) => done(reject, new Error(`kestrova ended (${code ?? signal}) before printing ${re}:\n${out.text}\n${errText()}`));
    const timer = setTimeout(() => done(reject, new Error(`no output matching ${re} within ${ms} ms:\n${out.text}\n${errText()}`)), ms);
    child.stdout.on('data', check);
    child.on('exit', exited);
    check();
  });
}

/** Resolves true when the child has ended within `ms`. */
function exited(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/**
 * Pids of what the program started with this socket folder (its stand-in engine, or the wrapper that
 * starts it late), left behind only if the program was killed.
 */
function enginesOf(pipeDir) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (!cmd[0].endsWith('/kestrova-engine') && !(cmd[1] ?? '').endsWith('/kestrova-engine')) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`KESTROVA_PIPE_DIR=${pipeDir}`)) pids.push(Number(entry));
    } catch {
      // The process ended meanwhile, or is not ours to read.
    }
  }
  return pids;
}

/** One request to the stand-in engine on its socket; resolves with its reply (bounded). */
function engineRequest(socketPath, request, ms = 5000) {
  return new Promise((resolve, reject) => {
    const sock = createConnection(socketPath);
    let text = '';
    const finish = (fn, v) => {
      clearTimeout(timer);
      sock.destroy();
      fn(v);
    };
    const timer = setTimeout(() => finish(reject, new Error(`no reply to ${request.cmd} within ${ms} ms`)), ms);
    sock.on('connect', () => sock.write(`${JSON.stringify({ id: 1, ...request })}\n`));
    sock.on('data', (d) => {
      text += d;
      for (const line of text.split('\n').slice(0, -1)) {
        try {
          const m = JSON.parse(line);
          if (m.id === 1) return finish(resolve, m);
        } catch {
          // Another line (an event) that this request does not need.
        }
      }
    });
    sock.on('error', (e) => finish(reject, e));
  });
}

/**
 * Starts `kestrova --browser` in a fresh set of folders. `settings` is written as settings.json
 * (text), or, with `unreadable`, a folder stands in its place so that every read fails. With
 * `labEngine` the engine the program starts runs as a lab engine (it reads that from the
 * environment it inherits). With `foreground`, the program sees a desktop (an X server) whose
 * foreground window belongs to a `sleep` process of ours. With `tuneScale` the engine runs a guided
 * test's phases that much faster.
 */
export async function launch({ settings, unreadable, labEngine, foreground, tuneScale, engine, smartBlocked } = {}) {
  const built = buildDir();
  // With `engine` 'none' the program runs from a folder of its own with no engine beside it; with
  // `engine` { lateMs } the engine beside it starts that much later (a wrapper waits, then runs it).
  let dir = built;
  let ownDir = null;
  if (engine) {
    ownDir = mkdtempSync(join(built, 'e2e-program-'));
    linkSync(join(built, 'kestrova'), join(ownDir, 'kestrova'));
    if (engine !== 'none') {
      const wrapper = join(ownDir, 'kestrova-engine');
      writeFileSync(wrapper, `#!/bin/sh\nsleep ${(engine.lateMs / 1000).toFixed(3)}\nexec "${join(built, 'kestrova-engine')}" "$@"\n`);
      chmodSync(wrapper, 0o755);
    }
    dir = ownDir;
  }
  const home = mkdtempSync(join(tmpdir(), 'kestrova-prog-'));
  const folders = Object.fromEntries(['roaming', 'local', 'runtime', 'pipe'].map((f) => [f, join(home, f)]));
  for (const f of Object.values(folders)) mkdirSync(f, { recursive: true, mode: 0o700 });
  const settingsPath = join(folders.roaming, 'com.quorel.kestrova', 'settings.json');
  mkdirSync(dirname(settingsPath), { recursive: true });
  if (unreadable) mkdirSync(settingsPath);
  else if (settings !== undefined) writeFileSync(settingsPath, settings);
  // A file where the smart folder goes: no smart file can be written (as root, permissions would not stop it).
  if (smartBlocked) writeFileSync(join(dirname(settingsPath), 'smart'), '');
  const env = {
    ...process.env, APPDATA: folders.roaming, LOCALAPPDATA: folders.local, XDG_RUNTIME_DIR: folders.runtime, KESTROVA_PIPE_DIR: folders.pipe,
    // The start-up entry's folder too: a case never reads or writes the desktop's own.
    XDG_CONFIG_HOME: folders.roaming,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // A guided test's load generator answers as asked but spins nothing: its load would take a core
  // from the page the case looks at, and no case reads the machine's load.
  env.KESTROVA_LOAD_BEHAVIOUR ??= 'still';
  if (labEngine) env.KESTROVA_STANDIN_LAB = '1';
  if (tuneScale) env.KESTROVA_STANDIN_TUNE_SCALE = String(tuneScale);
  const extras = [];
  if (foreground) {
    const sleeper = spawn('sleep', ['600'], { stdio: 'ignore' });
    extras.push(() => sleeper.kill('SIGKILL'));
    const desktop = await foregroundDesktop(sleeper.pid);
    extras.push(desktop.stop);
    env.DISPLAY = desktop.display;
  }
  if (ownDir) extras.push(() => rmSync(ownDir, { recursive: true, force: true }));
  const program = spawn(join(dir, 'kestrova'), ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '' };
  let err = '';
  program.stdout.setEncoding('utf8').on('data', (d) => { out.text += d; });
  program.stderr.setEncoding('utf8').on('data', (d) => { err = (err + d).slice(-8000); });
  const errText = () => `standard error (last lines):\n${err.split('\n').slice(-25).join('\n')}`;

  let stopped = false;
  // Ends the program as a quit does (SIGTERM), and waits until it is gone; `stop` then tidies up.
  const quit = async () => {
    if (program.pid === undefined || stopped) return;
    program.kill('SIGTERM');
    if (!(await exited(program, 10_000))) program.kill('SIGKILL');
    await exited(program, 5000);
  };
  const stop = async () => {
    if (stopped) return;
    if (program.pid !== undefined) {
      program.kill('SIGTERM');
      if (!(await exited(program, 10_000))) {
        program.kill('SIGKILL');
        await exited(program, 5000);
      }
    }
    for (const end of extras) end();
    for (const pid of enginesOf(folders.pipe)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    rmSync(home, { recursive: true, force: true });
    stopped = true;
  };
  try {
    const [url] = await waitForOutput(program, out, /http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+/, WAIT, errText);
    const engineAsk = (request) => engineRequest(join(folders.pipe, 'kestrova-engine.sock'), request);
    const logPath = join(folders.local, 'com.quorel.kestrova', 'logs', 'kestrova.log');
    return {
      url, engine: engineAsk, stop, quit, errText, settingsPath, logText: () => out.text + err,
      // The program's own log, its signals and whether it ended within `ms`.
      programLog: () => (existsSync(logPath) ? readFileSync(logPath, 'utf8') : ''),
      signal: (name) => program.kill(name),
      ended: (ms) => exited(program, ms),
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

export async function open(page, url) {
  await page.goto(url);
  // Generous: the page boots with its 3D view in software WebGL, slow on a loaded machine.
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
}

export const test = (name, body) => ({
  name,
  skip: skipReason,
  alone: body.alone,
  long: body.long,
  motion: body.motion,
  async run({ page, log = console.log }) {
    const p = await launch(body.launch);
    try {
      await body.run(page, p);
    } catch (e) {
      log(`     kestrova's ${p.errText()}`.replace(/\n/g, '\n     '));
      throw e;
    } finally {
      await p.stop();
    }
  },
});

export const pillText = (page) => page.evaluate(() => document.querySelector('[data-pill="engine"] .pv')?.textContent ?? null);
/** The Control workspace, where the headers and profiles are listed (the program starts on Cooling). */
export async function toControl(page) {
  await page.click('[data-ws=control]');
  await page.waitForSelector('#ol-body .row[data-id]', { timeout: WAIT });
}
/** Opens the page and takes control of a header from its page. */
export async function takeHeader(page, p, id) {
  await open(page, p.url);
  await online(page);
  await toControl(page);
  await page.click(`#ol-body .row[data-id="${id}"]`);
  await page.click('#insp-body [data-act=take]');
}
export const online = (page) => page.waitForFunction(() => document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online', null, { timeout: WAIT });

/** Polls `probe` every 100 ms until it gives something truthy (bounded); resolves with that. */
export async function until(page, probe, what, ms = WAIT) {
  for (let left = ms; ; left -= 100) {
    const v = await probe();
    if (v) return v;
    if (left <= 0) throw new Error(`${what} within ${ms} ms`);
    await page.waitForTimeout(100);
  }
}

/** Waits until `probe` gives `want` (compared as JSON), then asserts it with `what` if it never does. */
export async function settlesTo(page, probe, want, what) {
  for (let left = WAIT; ; left -= 100) {
    const v = await probe();
    if (JSON.stringify(v) === JSON.stringify(want)) return;
    if (left <= 0) assert.deepEqual(v, want, what);
    await page.waitForTimeout(100);
  }
}

/** A configuration with a described rig: a push-pull radiator on the CPU loop split over two headers, front intakes, a rear exhaust and the graphics card's fans. */
export function smartRigSettings() {
  const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;
  const channel = (id, name) => ({
    channelId: id, name, enabled: true, kind: 'fan',
    mix: { op: 'max', sources: [{ sensorId: CPU_TEMP, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }] },
    curve: { type: 'points', points: [{ tempC: 30, pwmPct: 30 }, { tempC: 80, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
    output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
  });
  const slots = (n, role) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId: '', cfmOverride: null }));
  const zone = (id, n, role, header, content = { type: 'air' }, pull = '') => ({
    id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: id === 'gpu1' ? 'gpu-92' : 'case-120', defaultChannelId: header,
    content, slots: slots(n, role), pullChannelId: pull, pullSpecId: pull ? 'pull-120' : '',
  });
  const radiator = { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push-pull', loopId: 'loop1', portSide: 'front' } };
  return JSON.stringify({
    config: {
      schemaVersion: 1,
      rig: {
        version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }],
        zones: [zone('front', 3, 'intake', ctl(3)), zone('top', 3, 'exhaust', ctl(0), radiator, ctl(1)), zone('rear', 1, 'exhaust', ctl(4)), zone('gpu1', 2, 'intake', '/gpu-nvidia/0/control/1')],
        pumps: [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: ctl(2), mountZone: 'top', heightRank: 0 }],
        reservoirs: [], probes: [],
        fanSpecs: [
          { id: 'case-120', name: 'Case 120', size: 120, minRpm: 300, maxRpm: 1500, maxCfm: 55, maxStaticPressure: 2, maxNoiseDba: 24, currentA: 0.1 },
          { id: 'pull-120', name: 'Pull 120', size: 120, minRpm: 300, maxRpm: 1600, maxCfm: 50, maxStaticPressure: 1.4, maxNoiseDba: 25, currentA: 0.1 },
          { id: 'gpu-92', name: 'GPU 92', size: 92, minRpm: 0, maxRpm: 3000, maxCfm: 38, maxStaticPressure: 2.2, maxNoiseDba: 34 },
        ],
        case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} },
      },
      channels: [channel(ctl(0), 'Radiator push'), channel(ctl(1), 'Radiator pull'), channel(ctl(3), 'Front'), channel(ctl(4), 'Rear')],
    },
  });
}

/**
 * Twelve stored test reports in the program's report folder, as a test leaves them: the newest
 * applied, then one not usable, one stopped, one drill and eight accepted ones.
 */
export function seedReports(settingsPath) {
  const dir = join(dirname(settingsPath), 'smart', 'tunes');
  mkdirSync(dir, { recursive: true });
  const start = Date.UTC(2026, 10, 20, 9, 0);
  for (let i = 0; i < 12; i++) {
    const id = `t-${String(i).padStart(2, '0')}`;
    const report = {
      v: 1, tuneId: id, kind: 'standard', startedAtMs: start - i * 86_400_000, endedAtMs: start - i * 86_400_000 + 750_000, durationS: 750,
      outcome: i === 2 ? 'aborted' : 'completed', accepted: i !== 1 && i !== 2 && i !== 3, confidence: i === 0 ? 'high' : 'medium',
      decision: i === 0 ? 'apply' : i === 5 ? 'ignore' : null, drill: i === 3, headline: null,
    };
    writeFileSync(join(dir, `${id}.json`), JSON.stringify(report));
  }
}
