// Channel control in a real browser against the in-page program: the curve editor's drags and
// keys, the manual override's send rate, calibration batches, and the test lock.
import assert from 'node:assert/strict';

const CPU_FAN = '/lpc/nct6701d/0/control/0';

async function boot(page, origin, query = '') {
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
}

async function ownHeader(page, id = CPU_FAN) {
  await page.click(`#ol-body .row[data-id="${id}"]`);
  await page.waitForSelector('#insp-body [data-act=take]');
  await page.click('#insp-body [data-act=take]');
  await page.waitForSelector('#insp-body .cv-canvas');
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);

export const tests = [
  {
    name: 'the header page shows its cards',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      if (process.env.KESTROVA_CC_SHOT) await page.screenshot({ path: process.env.KESTROVA_CC_SHOT, fullPage: true });
    },
  },
];
