// The graph stage's redraw with 64 controlled headers: one pass draws the large curve editor with
// every other header's curve (each a little different) and, with a header selected, its one-minute
// strip replayed from the history. Target: under 4 ms per pass. Each figure is the median and the 95th percentile of 300
// passes after 30 warm-up passes, timed in the page with performance.now().

const HEADERS = 64;

async function timePasses(page) {
  return page.evaluate(() => {
    const stage = window.__ks.views.graph;
    for (let i = 0; i < 30; i++) stage.passNow();
    const t = [];
    for (let i = 0; i < 300; i++) {
      const a = performance.now();
      stage.passNow();
      t.push(performance.now() - a);
    }
    t.sort((x, y) => x - y);
    return { median: t[150], p95: t[285] };
  });
}

export async function run({ page, origin }) {
  await page.goto(`${origin}/frame.html?headers=${HEADERS}&own=all`);
  await page.waitForSelector('html[data-booted=true]');
  await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
  await page.waitForFunction((n) => window.__ks.app.channels.filter((h) => h.owned).length === n, HEADERS, { timeout: 20_000 });
  // Some history for the strip: a few telemetry polls.
  await page.waitForFunction(() => window.__ks.app.history('/lpc/nct6701d/0/control/0', 60_000).t.length >= 5, null, { timeout: 20_000 });
  await page.evaluate(() => window.__ks.app.clearSelection());
  await page.waitForSelector('#graph-stage[data-mode=curve] canvas');
  const cases = [
    ['no header selected: every curve drawn', () => window.__ks.app.clearSelection()],
    ['one header selected, with its strip and the others shown', () => {
      window.__ks.app.select('channel', '/lpc/nct6701d/0/control/0');
      window.__ks.views.graph.setTool('others', true);
    }],
  ];
  let worst = 0;
  for (const [label, prepare] of cases) {
    await page.evaluate(prepare);
    const { median, p95 } = await timePasses(page);
    worst = Math.max(worst, median);
    console.log(`${label.padEnd(60)} median ${median.toFixed(2)} ms   p95 ${p95.toFixed(2)} ms`);
  }
  console.log(`${worst < 4 ? 'within' : 'OVER'} the 4 ms target (${HEADERS} headers)`);
}
