// How fast the dashboard paints and becomes usable on loopback, and how large
// its compiled bundle is. A report, not a test: it prints figures and asserts
// nothing about them.
//
//   node bench.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//                  [--dist ../../dashboard/dist] [--runs 5] [--chromium /usr/bin/chromium]
//
// For each of Overview and Chat, each run opens the page in a fresh tab of a
// signed-in browser and reads Chromium's performance timeline: first
// contentful paint, and "interactive" as the moment the page's own content is
// on screen with every loading placeholder gone. The median of the runs is
// reported. Build the daemon in release mode for figures worth comparing.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { parseArgs } from 'node:util';

import { STEP_LIMIT_MS, fakeManifest, main, startDaemon, startProvider, step } from '../support/node/harness.mjs';
import { dashboardMissing, prepareBrowserRun, signInOnPage } from './browser.mjs';

const USER = 'bench';
const PASSWORD = 'bench-pass-1';

const { values: args } = parseArgs({
  options: {
    daemon: { type: 'string' },
    provider: { type: 'string' },
    dist: { type: 'string', default: path.join(import.meta.dirname, '..', '..', 'dashboard', 'dist') },
    runs: { type: 'string', default: '5' },
    out: { type: 'string', default: path.join(os.tmpdir(), 'radur-dashboard-bench') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    resources: { type: 'boolean', default: false },
    profile: { type: 'boolean', default: false },
  },
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

function bundleSizes(dist) {
  if (!fs.existsSync(dist)) return null;
  let raw = 0;
  let gzip = 0;
  let files = 0;
  let entry = 0;
  const walk = (folder) => {
    for (const name of fs.readdirSync(folder)) {
      const file = path.join(folder, name);
      if (fs.statSync(file).isDirectory()) walk(file);
      else if (/\.(js|css)$/.test(name)) {
        const bytes = fs.readFileSync(file);
        raw += bytes.length;
        gzip += zlib.gzipSync(bytes).length;
        files += 1;
        if (/^index-.*\.js$/.test(name)) entry = bytes.length;
      }
    }
  };
  walk(dist);
  return { raw, gzip, files, entry };
}

// The main thread's busiest functions while the page loaded, by self time.
function printProfile(route, profile) {
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, index) => {
    const frame = byNode.get(id).callFrame;
    const file = frame.url.replace(/^.*\//, '') || '(native)';
    const key = `${frame.functionName || '(anonymous)'} ${file}:${frame.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[index + 1] ?? 0) / 1000);
  });
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`${route} busiest (ms self): ${rows.map(([key, ms]) => `\n  ${ms.toFixed(1).padStart(7)} ${key}`).join('')}`);
}

// Opens `route` in a new tab and reads its paint and ready times (ms from
// navigation start). The ready time is taken inside the page on the first
// animation frame that shows the page's content with no placeholder left, so
// the harness's own round trips are not counted.
async function measure(context, base, route, readyTestId) {
  const page = await context.newPage();
  const cdp = args.profile || args.resources ? await context.newCDPSession(page) : null;
  const sockets = [];
  if (cdp && args.resources) {
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketCreated', (e) => sockets.push(['created', e.url, performance.now()]));
    cdp.on('Network.webSocketHandshakeResponseReceived', () => sockets.push(['open', '', performance.now()]));
  }
  const navStart = performance.now();
  if (args.profile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await page.goto(`${base}/dashboard${route}`);
  const ready = await page.waitForFunction(
    (testId) =>
      document.querySelector(`[data-testid="${testId}"]`) !== null &&
      document.querySelectorAll('[data-testid="skeleton"], [data-testid="auth-checking"]').length === 0
        ? performance.now()
        : false,
    readyTestId,
    { timeout: STEP_LIMIT_MS, polling: 'raf' },
  );
  const figures = {
    fcp: await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN),
    ready: await ready.jsonValue(),
  };
  if (args.profile) printProfile(route, (await cdp.send('Profiler.stop')).profile);
  if (args.resources) {
    const entries = await page.evaluate(() =>
      performance.getEntriesByType('resource').map((e) => [e.name.replace(location.origin, ''), Math.round(e.startTime), Math.round(e.responseEnd)]),
    );
    console.log(route, JSON.stringify(entries));
    if (sockets.length) console.log(route, 'sockets', JSON.stringify(sockets.map(([what, url, at]) => [what, url.replace(/^.*\/api/, '/api'), Math.round(at - navStart)])));
  }
  await page.close();
  return figures;
}

async function run(home, cleanups) {
  const chromium = await prepareBrowserRun(args, home, USER, PASSWORD);
  const provider = await startProvider(args.provider, ['unused']);
  cleanups.push(() => provider.child.stdin.end());
  const daemon = await startDaemon(args.daemon, home, {});
  cleanups.push(() => daemon.stop());
  if (await dashboardMissing(daemon.base, USER, PASSWORD)) return 0;

  step('sign in and create an agent to chat with');
  const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: ['--no-sandbox'] });
  cleanups.push(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const first = await context.newPage();
  await signInOnPage(first, `${daemon.base}/dashboard/?lng=en`, USER, PASSWORD);
  await first.goto(`${daemon.base}/dashboard/?lng=en`);
  await first.getByTestId('overview-page').waitFor();
  const token = await first.evaluate(() => window.localStorage.getItem('corvexa-api-key') ?? window.sessionStorage.getItem('corvexa-api-key'));
  await context.addInitScript((value) => window.sessionStorage.setItem('corvexa-api-key', value), token);
  const spawned = await fetch(`${daemon.base}/api/agents`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ manifest_toml: fakeManifest('bench-agent', provider.port) }),
  });
  const { radur_id: agentId } = await spawned.json();
  await first.close();

  const runs = Math.max(1, Number(args.runs) || 5);
  const pages = [
    ['Overview', '/overview', 'overview-page'],
    ['Chat', `/chat?radurId=${agentId}`, 'chat-connected'],
  ];
  const report = [];
  for (const [label, route, readyTestId] of pages) {
    step(`${label}: ${runs} runs`);
    const samples = [];
    // One warm-up visit fills the browser's cache the way a returning user's is.
    await measure(context, daemon.base, route, readyTestId);
    for (let index = 0; index < runs; index += 1) samples.push(await measure(context, daemon.base, route, readyTestId));
    report.push({ label, fcp: median(samples.map((s) => s.fcp)), ready: median(samples.map((s) => s.ready)) });
  }

  console.log('\npage        first contentful paint   interactive (median of %d)', runs);
  for (const row of report) console.log(`${row.label.padEnd(12)}${row.fcp.toFixed(0).padStart(8)} ms${row.ready.toFixed(0).padStart(20)} ms`);
  const sizes = bundleSizes(args.dist);
  if (sizes)
    console.log(
      `\nbundle: ${sizes.files} script and style files, ${(sizes.raw / 1024).toFixed(1)} KiB (${(sizes.gzip / 1024).toFixed(1)} KiB gzipped); entry chunk ${(sizes.entry / 1024).toFixed(1)} KiB`,
    );
  else console.log(`\nbundle: ${args.dist} does not exist (run npm run build in dashboard/)`);
  return 0;
}

await main('dashboard-bench', run);
