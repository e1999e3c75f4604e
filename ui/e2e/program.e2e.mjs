// The frame against the real program: `kestrova` serves the interface through its browser host
// and talks to the stand-in engine `kestrova-engine`, both from the build folder. The suite is
// skipped, with its reason, while either program or the browser host is not there.
//
// The program is started as `kestrova --browser` with its folders under a temporary home; it
// prints the page address (http://127.0.0.1:PORT/?token=...) on a line of its standard output.
// The stand-in records every request it receives (--record), which is how the tests see the
// configuration the engine was given.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CPU_TEMP = '/amdcpu/0/temperature/2';
const CPU_FAN = '/lpc/nct6701d/0/control/0';
const SYS_FAN = '/lpc/nct6701d/0/control/3';

/** The build folder holding both programs, or null. */
function buildDir() {
  const root = join(repo, 'build');
  if (!existsSync(root)) return null;
  for (const d of readdirSync(root)) {
    const dir = join(root, d);
    if (existsSync(join(dir, 'kestrova')) && existsSync(join(dir, 'kestrova-engine'))) return dir;
  }
  return null;
}

let reason;
function skipReason() {
  if (reason !== undefined) return reason;
  const dir = buildDir();
  if (!dir) reason = 'no build/*/kestrova next to kestrova-engine: the program is not built yet';
  else {
    const help = spawnSync(join(dir, 'kestrova'), ['--help'], { encoding: 'utf8', timeout: 5000 });
    reason = /--browser\b/.test(`${help.stdout}${help.stderr}`) ? null : 'kestrova has no browser host (--browser) yet';
  }
  return reason;
}

function waitForLine(child, re, ms) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no line matching ${re} within ${ms} ms:\n${text}`)), ms);
    child.stdout.on('data', (d) => {
      text += d;
      const m = re.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}:\n${text}`)));
  });
}

/** Starts the stand-in engine and the program in a fresh home; `settings` is written as settings.json when given. */
async function launch({ settings } = {}) {
  const dir = buildDir();
  const home = mkdtempSync(join(tmpdir(), 'kestrova-prog-'));
  const run = join(home, 'run');
  const config = join(home, 'config', 'Kestrova');
  mkdirSync(run, { recursive: true, mode: 0o700 });
  mkdirSync(config, { recursive: true });
  if (settings !== undefined) writeFileSync(join(config, 'settings.json'), settings);
  const record = join(home, 'received.txt');
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_CONFIG_HOME: join(home, 'config'), APPDATA: join(home, 'config'), KESTROVA_PIPE_DIR: run };
  const engine = spawn(join(dir, 'kestrova-engine'), ['--record', record, '--quiet'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  await waitForLine(engine, /listening on/, 10_000);
  const program = spawn(join(dir, 'kestrova'), ['--browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const [url] = await waitForLine(program, /http:\/\/127\.0\.0\.1:\d+\/\S*/, 20_000);
  const received = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => {
    try {
      return JSON.parse(l);
    } catch {
      return null;
    }
  }).filter(Boolean) : []);
  const stop = () => {
    program.kill('SIGTERM');
    engine.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  };
  return { url, received, stop };
}

async function open(page, url) {
  await page.goto(url);
  await page.waitForSelector('html[data-booted=true]', { timeout: 20_000 });
}

const test = (name, body) => ({
  name,
  skip: skipReason,
  async run({ page }) {
    const p = await launch(body.launch);
    try {
      await body.run(page, p);
    } finally {
      p.stop();
    }
  },
});

const pill = (page, text) => page.waitForFunction((t) => document.querySelector('[data-pill="engine"] .pv')?.textContent === t, text, { timeout: 20_000 });

export const tests = [
  test('the page boots and the engine word goes from connecting to online', {
    async run(page, p) {
      await open(page, p.url);
      const first = await page.evaluate(() => document.querySelector('[data-pill="engine"] .pv')?.textContent);
      assert.ok(['Connecting…', 'Online'].includes(first), first);
      await pill(page, 'Online');
    },
  }),
  test('taking control of a header gives the engine a channel whose first source is the CPU temperature', {
    async run(page, p) {
      await open(page, p.url);
      await pill(page, 'Online');
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-body [data-act=take]');
      const sent = async () => p.received().filter((r) => r.cmd === 'setControlConfig')
        .flatMap((r) => r.config?.channels ?? r.channels ?? []).find((c) => c.channelId === CPU_FAN);
      for (let i = 0; i < 100 && !(await sent()); i++) await page.waitForTimeout(100);
      const ch = await sent();
      assert.ok(ch, 'the engine received the new configuration');
      assert.equal(ch.mix.sources[0].sensorId, CPU_TEMP);
    },
  }),
  test('identify shows its 20 s countdown and refuses a second header', {
    async run(page, p) {
      await open(page, p.url);
      await pill(page, 'Online');
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      await page.click('.pop.confirm .btn-row button:last-child');
      await page.waitForFunction(() => /^(20|19) s$/.test(document.querySelector('#insp-head .ident-left')?.textContent ?? ''));
      await page.click(`#ol-body .row[data-id="${SYS_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      await page.waitForSelector('.toast.warn');
      assert.equal(await page.textContent('.toast.warn .msg'), 'Stop the current identification first');
    },
  }),
  test('renaming the profile in force re-applies it and its rules follow', {
    launch: {
      settings: JSON.stringify({ config: { schemaVersion: 1, profiles: { Quiet: { channelOverrides: {} } }, profileRules: [{ process: 'idle.exe', profile: 'Quiet' }] } }),
    },
    async run(page, p) {
      await open(page, p.url);
      await pill(page, 'Online');
      await page.evaluate(() => window.__ks.app.applyProfile('Quiet'));
      await page.click('#ol-body .row[data-kind=profile][data-id="Quiet"]');
      await page.keyboard.press('F2');
      await page.fill('#ol-body input.rn', 'Night');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__ks.app.activeProfile === 'Night', null, { timeout: 10_000 });
      const rules = await page.evaluate(() => window.__ks.app.config.profileRules.map((r) => r.profile));
      assert.deepEqual(rules, ['Night']);
    },
  }),
  test('with read-only settings the banner shows and follows a language switch', {
    launch: { settings: '{ "config": ' },
    async run(page, p) {
      await open(page, p.url);
      const banner = page.locator('#stage .ro-banner');
      assert.equal(await banner.locator('.ro-t').textContent(), 'Settings could not be loaded: changes are not saved');
      await page.keyboard.press('Control+Comma');
      await page.click('[data-options-panel=general] button[data-value=fr]');
      assert.equal(await banner.locator('.ro-t').textContent(), 'Réglages non chargés : les modifications ne sont pas enregistrées');
    },
  }),
  test('the palette finds an accented title from an unaccented query', {
    async run(page, p) {
      await open(page, p.url);
      await page.evaluate(() => window.__ks.app.setLanguage('fr'));
      await page.keyboard.press('Control+k');
      await page.keyboard.type('materiel');
      assert.equal(await page.locator('.cmdk-item mark').first().textContent(), 'matériel');
    },
  }),
];
