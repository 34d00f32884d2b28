// Every page of the dashboard in Debian's headless Chromium against the
// built daemon, in English and in Russian.
//
//   node pages.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//                  [--out <screenshot folder>] [--chromium /usr/bin/chromium]
//
// Signs in, spawns an agent that talks to the fake provider, then opens each
// page of the navigation in both languages and saves a screenshot of each.
// A page passes when it shows its own content (or says plainly that its
// feature is not in this build) and not the placeholder. The run fails on any
// console error and on any answer 5xx, except the daemon's 501 "not
// implemented" for a route this build does not contain; such a route is read
// once and never polled. Then the chat page keeps its composer in view at
// 1280×800 and 1366×768 with the transcript scrolling on its own, and a
// success toast does not cover the Send button of a new chat.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import zlib from 'node:zlib';
import { parseArgs } from 'node:util';

import { STEP_LIMIT_MS, SKIP, fail, fakeManifest, main, startDaemon, startProvider, step } from '../support/node/harness.mjs';
import { dashboardMissing, prepareBrowserRun, signInOnPage } from './browser.mjs';

const USER = 'owner';
const PASSWORD = 'pages-pass-1';
const AGENT = 'page-visitor';
const RENAMED = 'page-visitor-renamed';
const CLONE = 'page-visitor-clone';
const FORM_AGENT = 'form-made';
const WRITTEN_FILE = 'notes.txt';
// Long enough for a polled read to come round again (the shortest interval is 5 s).
const POLL_WATCH_MS = 6_500;
const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 1366, height: 768 },
];

const { values: args } = parseArgs({
  options: {
    daemon: { type: 'string' },
    provider: { type: 'string' },
    out: { type: 'string', default: path.join(os.tmpdir(), 'radur-browser-pages') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});

// Every route of the sidebar with the element its page shows.
const PAGES = [
  ['/overview', 'overview-page'],
  ['/agents', 'agents-page'],
  ['/chat', 'chat-page'],
  ['/sessions', 'sessions-page'],
  ['/skills', 'skills-page'],
  ['/radur-types', 'radur-types-page'],
  ['/prompts', 'prompts-page'],
  ['/workflows', 'workflows-page'],
  ['/canvas', 'canvas-page'],
  ['/scheduler', 'scheduler-page'],
  ['/tasks', 'tasks-page'],
  ['/approvals', 'approvals-page'],
  ['/mcp-servers', 'mcp-servers-page'],
  ['/channels', 'channels-page'],
  ['/providers', 'providers-page'],
  ['/models', 'models-page'],
  ['/memory', 'memory-page'],
  ['/knowledge', 'knowledge-page'],
  ['/network', 'network-page'],
  ['/a2a', 'a2a-page'],
  ['/hands', 'hands-page'],
  ['/plugins', 'plugins-page'],
  ['/goals', 'goals-page'],
  ['/analytics', 'analytics-page'],
  ['/telemetry', 'telemetry-page'],
  ['/audit', 'audit-page'],
  ['/logs', 'logs-page'],
  ['/terminal', 'terminal-page'],
  ['/comms', 'comms-page'],
  ['/media', 'media-page'],
  ['/runtime', 'runtime-page'],
  ['/config/general', 'config-page'],
  ['/config/security', 'config-page'],
  ['/wizard', 'wizard-page'],
  ['/users', 'users-page'],
  ['/groups', 'groups-page'],
  ['/settings', 'settings-page'],
  ['/settings/mobile-pairing', 'mobile-pairing-page'],
];

const NOT_BUILT_CONSOLE = /Failed to load resource: the server responded with a status of 501/;

// Watches one page: console errors, 5xx answers and the 501 routes read.
function watch(page, base) {
  // 501 reads are counted per page load: the load a request was sent from.
  const seen = { errors: [], failures: [], notBuilt: new Map() };
  let load = 0;
  const loadOf = new WeakMap();
  page.on('request', (request) => {
    if (request.isNavigationRequest() && request.frame() === page.mainFrame()) load += 1;
    loadOf.set(request, load);
  });
  page.on('pageerror', (error) => seen.errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !NOT_BUILT_CONSOLE.test(message.text()) && !/status of 4\d\d/.test(message.text()))
      seen.errors.push(`console: ${message.text()}`);
  });
  page.on('response', async (response) => {
    const status = response.status();
    // A console line about a failed load does not name its address; the answer does.
    if (status >= 400 && status < 500 && response.url().startsWith(base)) seen.errors.push(`answered ${status}: ${response.request().method()} ${response.url().slice(base.length)}`);
    if (status < 500 || !response.url().startsWith(base)) return;
    const route = response.url().slice(base.length);
    if (status === 501) {
      const body = await response.json().catch(() => null);
      if (body?.error?.code === 'not_implemented' || body?.code === 'not_implemented') {
        const key = `${route} (page load ${loadOf.get(response.request()) ?? load})`;
        seen.notBuilt.set(key, (seen.notBuilt.get(key) ?? 0) + 1);
        return;
      }
    }
    seen.failures.push(`${status} ${response.request().method()} ${route}`);
  });
  return seen;
}

function check(seen, where) {
  if (seen.errors.length > 0) fail(`${where}: ${seen.errors.join('; ')}`);
  if (seen.failures.length > 0) fail(`${where}: answered 5xx: ${seen.failures.join(', ')}`);
}

async function visitEveryPage(page, base, seen, language, shot) {
  for (const [route, testId] of PAGES) {
    step(`${language}: ${route}`);
    await page.goto(`${base}/dashboard${route}?lng=${language}`);
    await page.getByTestId(testId).waitFor();
    // Let the page's first reads answer: every skeleton gives way to content or a state.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="skeleton"], [data-testid="auth-checking"]').length === 0, null, {
      timeout: STEP_LIMIT_MS,
    });
    if ((await page.getByTestId('placeholder-page').count()) > 0) fail(`${route} shows the placeholder`);
    const lang = await page.evaluate(() => document.documentElement.lang);
    if (lang !== language) fail(`${route} is in "${lang}", not "${language}"`);
    await shot(`${language}${route.replaceAll('/', '-')}`);
    check(seen, `${language} ${route}`);
  }
}

// GETs `path` from inside the signed-in page with its own credential; resolves to the answer's text.
// A valid one-pixel PNG, made here so the test carries no binary file.
function onePixelPng() {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(1, 0);
  header.writeUInt32BE(1, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const pixel = zlib.deflateSync(Buffer.from([0, 0xd9, 0x77, 0x06]));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixel), chunk('IEND', Buffer.alloc(0))]);
}

function readAsPage(page, path) {
  return page.evaluate(async (target) => {
    const token = window.sessionStorage.getItem('corvexa-api-key') ?? window.localStorage.getItem('corvexa-api-key');
    return (await fetch(target, { headers: { Authorization: `Bearer ${token}` } })).text();
  }, path);
}

// The sign-in page's own 401 is the one refusal `seen` is told to expect.
async function signIn(page, base, seen) {
  const address = '/dashboard/?lng=en';
  await signInOnPage(page, `${base}${address}`, USER, PASSWORD);
  const expected = seen.errors.indexOf(`answered 401: GET ${address}`);
  if (expected >= 0) seen.errors.splice(expected, 1);
  // The app the sign-in reloaded into reads its first routes at once; leaving
  // before they answer would leave their bodies unreadable to the watcher.
  await page.getByTestId('overview-page').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="skeleton"], [data-testid="auth-checking"]').length === 0, null, {
    timeout: STEP_LIMIT_MS,
  });
  await page.goto(`${base}${address}`);
  await page.getByTestId('overview-page').waitFor();
}

async function run(home, cleanups) {
  const chromium = await prepareBrowserRun(args, home, USER, PASSWORD);

  step('start the fake provider and the daemon');
  // The first turn writes a file in the agent's own folder (no approval needed) before it answers.
  const provider = await startProvider(args.provider, [`tool:file_write:${JSON.stringify({ path: WRITTEN_FILE, content: 'one\ntwo\n' })}`, 'First reply', 'Second reply']);
  cleanups.push(() => provider.child.stdin.end());
  // The terminal's shell starts with an empty home and tmux on a server of
  // this run's own, so neither the machine's shell start-up files (one that
  // waits on a lock stalls the prompt for a minute) nor a server left by
  // another run decides what the terminal page shows.
  const shellHome = path.join(home, 'user-home');
  const tmuxDir = path.join(home, 'tmux');
  fs.mkdirSync(shellHome, { recursive: true });
  fs.mkdirSync(tmuxDir, { recursive: true });
  const daemon = await startDaemon(args.daemon, home, { HOME: shellHome, SHELL: '/bin/sh', TMUX_TMPDIR: tmuxDir });
  cleanups.push(() => daemon.stop());
  cleanups.push(() => spawnSync('tmux', ['-L', 'corvexa', 'kill-server'], { env: { ...process.env, TMUX_TMPDIR: tmuxDir }, stdio: 'ignore' }));
  if (await dashboardMissing(daemon.base, USER, PASSWORD)) return SKIP;

  const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: ['--no-sandbox'] });
  cleanups.push(() => browser.close());
  const page = await browser.newPage({ viewport: VIEWPORTS[0] });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const seen = watch(page, daemon.base);
  const shot = (name) => page.screenshot({ path: path.join(args.out, `${name}.png`), fullPage: true });
  cleanups.push(() => shot('last-state').catch(() => {}));

  step('sign in and land on the overview');
  await signIn(page, daemon.base, seen);

  step('a route this build lacks is read once and not polled');
  await page.waitForTimeout(POLL_WATCH_MS);
  for (const [route, count] of seen.notBuilt) if (count > 1) fail(`${route} answered 501 and was read ${count} times`);
  check(seen, 'overview');

  step('spawn an agent, and the success toast leaves the Send button free');
  await page.goto(`${daemon.base}/dashboard/agents?lng=en`);
  await page.getByTestId('agents-create').click();
  await page.getByTestId('spawn-toml').fill(fakeManifest(AGENT, provider.port, ['[capabilities]', 'tools = ["file_write"]', '']));
  await page.getByTestId('spawn-submit').click();
  const row = page.locator(`[data-testid="agent-row"][data-agent-name="${AGENT}"]`);
  await row.waitFor();
  await row.getByTestId('agent-open-chat').click();
  await page.getByTestId('chat-connected').waitFor();
  if ((await page.getByTestId('toast').count()) === 0) fail('the spawn toast is gone before the chat opened; nothing to check');
  await page.getByTestId('chat-composer').fill('Hello');
  const covered = await page.evaluate(() => {
    const send = document.querySelector('[data-testid="chat-send"]');
    const box = send.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return send.contains(top) ? null : (top?.outerHTML ?? 'nothing').slice(0, 120);
  });
  if (covered) fail(`the Send button is covered by ${covered}`);
  await page.getByTestId('chat-send').click();
  await page.locator('[data-testid="chat-message"][data-role="assistant"]').filter({ hasText: 'First reply' }).waitFor();

  for (const viewport of VIEWPORTS) {
    step(`the composer stays in view at ${viewport.width}×${viewport.height} and the transcript scrolls on its own`);
    await page.setViewportSize(viewport);
    const layout = await page.evaluate(() => {
      const composer = document.querySelector('[data-testid="chat-composer"]').getBoundingClientRect();
      const transcript = document.querySelector('[data-testid="chat-transcript"]').closest('.transcript');
      return {
        composerBottom: composer.bottom,
        composerTop: composer.top,
        pageScroll: document.scrollingElement.scrollHeight - window.innerHeight,
        transcriptScrolls: ['auto', 'scroll'].includes(getComputedStyle(transcript).overflowY),
      };
    });
    if (layout.composerTop < 0 || layout.composerBottom > viewport.height)
      fail(`the composer lies at ${layout.composerTop}..${layout.composerBottom}, outside the window`);
    if (layout.pageScroll > 0) fail(`the page itself scrolls by ${layout.pageScroll} px`);
    if (!layout.transcriptScrolls) fail('the transcript does not scroll on its own');
    await shot(`chat-${viewport.width}x${viewport.height}`);
  }
  await page.setViewportSize(VIEWPORTS[0]);

  step('the work dock keeps the session\'s todos and the header shows the context meter');
  await page.getByTestId('chat-context-meter').waitFor();
  await page.getByTestId('chat-dock-toggle').click();
  const dock = page.getByTestId('chat-work-dock');
  await dock.getByRole('radio', { name: 'Inspect' }).click();
  await dock.getByRole('tab', { name: 'Goals & todos' }).click();
  await dock.getByTestId('dock-todo-input').fill('Check the reply');
  await dock.getByTestId('dock-todo-add').click();
  await dock.getByTestId('dock-todo').filter({ hasText: 'Check the reply' }).waitFor();
  await dock.getByTestId('dock-todo').getByRole('checkbox').check();
  await dock.getByRole('tab', { name: 'Trajectory' }).click();
  await dock.getByTestId('dock-trajectory').or(dock.getByTestId('empty-state')).first().waitFor();
  await dock.getByRole('radio', { name: 'Work' }).click();
  await dock.getByRole('tab', { name: 'Terminal' }).click();
  await dock.getByTestId('dock-terminal').getByText('Connected', { exact: true }).waitFor();
  const layoutWithDock = await page.evaluate(() => document.querySelector('[data-testid="chat-composer"]').getBoundingClientRect().bottom);
  if (layoutWithDock > VIEWPORTS[0].height) fail(`with the dock open the composer ends at ${layoutWithDock}, below the window`);
  await shot('chat-work-dock');
  await page.getByTestId('chat-dock-toggle').click();
  check(seen, 'work dock');

  step('"Review changes" opens the dock on the turn\'s diff, the file is among the session\'s deliverables, and the handle resizes the dock');
  // The reply's tool card shows the change it made, not the tool's raw answer.
  await page.locator('[data-testid="chat-message"][data-role="assistant"] details.tools').first().locator('summary').click();
  await page.locator('[data-testid="chat-message"] details.tools').getByTestId('file-diff').filter({ hasText: WRITTEN_FILE }).waitFor();
  await page.getByTestId('chat-review-changes').first().click();
  await dock.getByTestId('dock-review').getByRole('option', { name: new RegExp(WRITTEN_FILE) }).click();
  await dock.getByTestId('file-diff').filter({ hasText: 'two' }).filter({ hasText: '2 added' }).waitFor();
  await dock.getByRole('radio', { name: 'Inspect' }).click();
  await dock.getByRole('tab', { name: 'Deliverables' }).click();
  await dock.getByTestId('dock-deliverables').getByRole('option', { name: new RegExp(`${WRITTEN_FILE}.*1 turn`) }).waitFor();
  const handle = dock.getByTestId('chat-dock-handle');
  await handle.focus();
  await page.keyboard.press('Home');
  const lowest = Number(await handle.getAttribute('aria-valuenow'));
  await page.keyboard.press('End');
  const highest = Number(await handle.getAttribute('aria-valuenow'));
  const dockHeight = await dock.evaluate((node) => node.getBoundingClientRect().height);
  if (lowest !== 160 || highest <= lowest || Math.abs(dockHeight - highest) > 1) fail(`the dock resized to ${lowest}..${highest} px and shows ${dockHeight} px`);
  const composerWithTallDock = await page.evaluate(() => document.querySelector('[data-testid="chat-composer"]').getBoundingClientRect().bottom);
  if (composerWithTallDock > VIEWPORTS[0].height) fail(`with the dock at its tallest the composer ends at ${composerWithTallDock}, below the window`);
  await shot('chat-work-dock-diff');
  await page.keyboard.press('Home');
  await page.getByTestId('chat-dock-toggle').click();
  check(seen, 'work dock diff');

  step('"Inspect turn" opens the dock on that turn\'s trajectory');
  await page.getByTestId('chat-inspect-turn').first().click();
  await dock.getByRole('tab', { name: 'Turn 1', selected: true }).waitFor();
  await dock.getByTestId('dock-step').or(dock.getByText('No steps recorded for this turn')).first().waitFor();
  await shot('chat-work-dock-trajectory');
  await page.getByTestId('chat-dock-toggle').click();
  check(seen, 'work dock trajectory');

  step('a workspace made in the chat sidebar takes a session and gives it back when deleted');
  const workspaces = page.getByTestId('chat-workspaces');
  await workspaces.getByTestId('chat-workspace-name').fill('Drafts');
  await workspaces.getByTestId('chat-workspace-create').click();
  const drafts = workspaces.locator('[data-testid="chat-workspace"][data-workspace-name="Drafts"]');
  await drafts.waitFor();
  const sessionRows = workspaces.getByTestId('chat-session');
  if ((await sessionRows.count()) > 0) {
    await sessionRows.first().getByTestId('chat-session-move').selectOption({ label: 'Drafts' });
    await page.getByTestId('toast').filter({ hasText: 'Moved to Drafts' }).waitFor();
    await drafts.getByTestId('chat-session').first().waitFor();
  }
  await drafts.getByTestId('chat-workspace-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await page.getByTestId('toast').filter({ hasText: /moved to General/ }).waitFor();
  await drafts.waitFor({ state: 'detached' });
  check(seen, 'chat workspaces');

  step('a session renamed and pinned in the sidebar keeps both, and the chat tabs switch and close sessions');
  const chatAgent = new URL(page.url()).searchParams.get('radurId');
  const renamedRow = sessionRows.first();
  await renamedRow.getByTestId('chat-session-rename').click();
  await workspaces.getByTestId('chat-session-label').fill('  Planning  ');
  await workspaces.getByTestId('chat-session-label').press('Enter');
  await sessionRows.filter({ hasText: 'Planning' }).getByTestId('chat-session-pin').click();
  await sessionRows.filter({ hasText: 'Planning' }).locator('[data-testid="chat-session-pin"][aria-pressed="true"]').waitFor();
  await page.waitForFunction(
    async (agent) => {
      const token = window.sessionStorage.getItem('corvexa-api-key') ?? window.localStorage.getItem('corvexa-api-key');
      const body = await (await fetch(`/api/agents/${agent}/sessions`, { headers: { Authorization: `Bearer ${token}` } })).json();
      return (body.sessions ?? []).some((session) => session.label === 'Planning' && session.pinned === true);
    },
    chatAgent,
    { timeout: STEP_LIMIT_MS },
  );
  const chatTabs = page.getByTestId('chat-tabs').getByTestId('chat-tab');
  await chatTabs.filter({ hasText: 'Planning' }).waitFor();
  await workspaces.getByRole('button', { name: 'New session in this workspace' }).first().click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-tab"]').length === 2, null, { timeout: STEP_LIMIT_MS });
  const newSession = new URL(page.url()).searchParams.get('sessionId');
  await chatTabs.filter({ hasText: 'Planning' }).getByRole('tab').click();
  await page.waitForURL((url) => url.searchParams.get('sessionId') !== newSession);
  await chatTabs.filter({ hasText: 'Planning' }).getByTestId('chat-tab-close').click();
  await page.waitForURL((url) => url.searchParams.get('sessionId') === newSession);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-tab"]').length === 1, null, { timeout: STEP_LIMIT_MS });
  check(seen, 'chat sessions and tabs');

  step('the header opens the model menu and cycles the agent\'s web search mode, pointing to the settings when no search key is set');
  await page.getByTestId('chat-model').click();
  await page.getByTestId('chat-model-menu').waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('chat-model-menu').waitFor({ state: 'detached' });
  const webSearch = page.getByTestId('chat-web-search');
  const agentMode = async () => JSON.parse(await readAsPage(page, `/api/agents/${chatAgent}`)).web_search_augmentation;
  for (let turn = 0; turn < 3 && (await webSearch.getAttribute('data-mode')) !== 'always'; turn += 1) {
    const before = await webSearch.getAttribute('data-mode');
    await webSearch.click();
    await page.waitForFunction((mode) => document.querySelector('[data-testid="chat-web-search"]')?.getAttribute('data-mode') !== mode, before, { timeout: STEP_LIMIT_MS });
  }
  if ((await agentMode()) !== 'always') fail(`the agent's web search reads ${await agentMode()}, not always`);
  await webSearch.click();
  const searchSet = JSON.parse(await readAsPage(page, '/api/config')).web?.search_available === true;
  if (!searchSet) await webSearch.filter({ hasText: 'Search' }).and(page.locator(':not([data-mode])')).waitFor();
  await page.evaluate(async (agent) => {
    const token = window.sessionStorage.getItem('corvexa-api-key') ?? window.localStorage.getItem('corvexa-api-key');
    await fetch(`/api/agents/${agent}/config`, {
      method: 'PATCH',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'X-Corvexa-Surface': 'dashboard' },
      body: JSON.stringify({ web_search_augmentation: 'auto' }),
    });
  }, chatAgent);
  const scale = page.getByTestId('chat-scale');
  await page.getByRole('button', { name: 'Larger text' }).click();
  await scale.filter({ hasText: '95%' }).waitFor();
  await scale.click();
  await scale.filter({ hasText: '90%' }).waitFor();
  // Back to the session that holds the first exchange, then export it.
  await sessionRows.filter({ hasText: 'Planning' }).locator('.chat-session-main').click();
  await page.locator('[data-testid="chat-message"][data-role="assistant"]').filter({ hasText: 'First reply' }).waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('chat-export').click()]);
  if (!/^chat-page-visitor-\d{4}-\d{2}-\d{2}\.md$/.test(download.suggestedFilename())) fail(`the export is named ${download.suggestedFilename()}`);
  const exported = fs.readFileSync(await download.path(), 'utf8');
  if (!exported.startsWith(`# Conversation with ${AGENT}`) || !exported.includes('First reply') || !exported.includes('_Tools: file_write_'))
    fail(`the export reads ${exported.slice(0, 300)}`);
  const sessionMenu = page.getByTestId('chat-session-menu');
  await page.getByTestId('chat-sessions').click();
  await sessionMenu.getByRole('textbox').fill('plan');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-session-menu-row"]').length === 1, null, { timeout: STEP_LIMIT_MS });
  await sessionMenu.getByRole('textbox').fill('');
  await sessionMenu.getByTestId('chat-session-menu-row').filter({ hasNotText: 'Planning' }).getByTestId('chat-session-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="chat-session-menu-row"]').length === 1, null, { timeout: STEP_LIMIT_MS });
  if ((await sessionMenu.getByTestId('chat-session-delete').count()) > 0) fail('the last session can still be deleted');
  await page.keyboard.press('Escape');
  await sessionMenu.waitFor({ state: 'detached' });
  check(seen, 'chat header controls');

  step('the agent detail renames, clones, shows the manifest and deletes the clone');
  await page.goto(`${daemon.base}/dashboard/agents?lng=en`);
  await page.locator(`[data-testid="agent-row"][data-agent-name="${AGENT}"]`).getByTestId('agent-open-detail').click();
  const detail = page.getByTestId('agent-detail');
  await detail.getByTestId('agent-brief').waitFor();
  await detail.getByTestId('agent-rename').click();
  await detail.getByTestId('agent-rename-input').fill(RENAMED);
  await detail.getByTestId('agent-rename-input').press('Enter');
  await page.locator(`[data-testid="agent-row"][data-agent-name="${RENAMED}"]`).waitFor();
  await detail.getByTestId('agent-manifest').click();
  const manifestText = await page.getByTestId('toml-viewer').getByTestId('toml-text').innerText();
  if (!manifestText.includes(`name = "${RENAMED}"`)) fail(`the manifest does not carry the new name: ${manifestText.slice(0, 120)}`);
  await page.keyboard.press('Escape');
  await page.getByTestId('toml-viewer').waitFor({ state: 'detached' });
  await detail.getByTestId('agent-quick-run').click();
  // The worker runs for the daemon's own starter agent: the fake provider answers streamed turns only.
  await page.getByTestId('quick-run').getByRole('combobox').first().selectOption({ label: 'assistant' });
  await page.getByTestId('quick-run-task').fill('Answer once');
  await page.getByTestId('quick-run-go').click();
  await page.getByTestId('quick-run-result').filter({ hasText: 'worker-' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('quick-run').waitFor({ state: 'detached' });
  await detail.getByRole('tab', { name: 'Prompts & experiments' }).click();
  const prompts = detail.getByTestId('agent-prompts-tab');
  for (const text of ['You are terse.', 'You are thorough.']) {
    await prompts.getByTestId('prompt-version-new').click();
    await page.getByTestId('prompt-version-text').fill(text);
    await page.getByTestId('prompt-version-create').click();
    await prompts.getByTestId('prompt-version').filter({ hasText: text }).waitFor();
  }
  await prompts.getByRole('tab', { name: 'Experiments' }).click();
  await prompts.getByTestId('prompt-experiment-new').click();
  await page.getByTestId('prompt-experiment-name').fill('tone test');
  for (const box of await page.locator('form fieldset input[type="checkbox"]').all()) await box.check();
  await page.getByTestId('prompt-experiment-create').click();
  const experiment = prompts.getByTestId('prompt-experiment').filter({ hasText: 'tone test' });
  await experiment.filter({ hasText: '2 variants' }).waitFor();
  await experiment.getByRole('button', { name: 'Start' }).click();
  await experiment.getByRole('button', { name: 'Metrics' }).click();
  await experiment.getByTestId('prompt-experiment-metrics').waitFor();
  await detail.getByTestId('agent-clone').click();
  await page.getByTestId('clone-name').fill(CLONE);
  await page.getByTestId('clone-submit').click();
  const cloneRow = page.locator(`[data-testid="agent-row"][data-agent-name="${CLONE}"]`);
  await cloneRow.waitFor();
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached' });
  await cloneRow.getByTestId('agent-open-detail').click();
  await page.getByTestId('agent-detail').getByTestId('agent-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await cloneRow.waitFor({ state: 'detached' });
  await shot('agent-detail-done');
  check(seen, 'agent detail');

  step('the tools editor writes the agent\'s tool lists, the blocklist winning, and the daemon reads them back');
  await page.goto(`${daemon.base}/dashboard/agents?lng=en`);
  const toolsRow = page.locator(`[data-testid="agent-row"][data-agent-name="${RENAMED}"]`);
  const toolsAgentId = await toolsRow.getAttribute('data-agent-id');
  await toolsRow.getByTestId('agent-open-detail').click();
  await page.getByTestId('agent-detail').getByTestId('agent-tools-edit').click();
  const toolsEditor = page.getByTestId('agent-tools-editor');
  const counts = toolsEditor.getByTestId('agent-tools-counts');
  await counts.waitFor();
  if (!(await counts.innerText()).startsWith('1 declared')) fail(`the editor counts the manifest's one tool wrongly: ${await counts.innerText()}`);
  const chooseTool = async (list, text) => {
    const field = toolsEditor.getByTestId(list).getByRole('combobox');
    await field.fill(text);
    await field.press('Enter');
  };
  // file_read is picked from the catalogue's options; the other entries are typed.
  await toolsEditor.getByTestId('agent-tools-declared').getByRole('combobox').fill('file_re');
  await toolsEditor.getByTestId('agent-tools-declared').getByRole('option', { name: 'file_read' }).click();
  await chooseTool('agent-tools-allow', 'file_read');
  await chooseTool('agent-tools-allow', 'shell_exec');
  await chooseTool('agent-tools-block', 'shell_exec');
  await toolsEditor.getByTestId('agent-tools-conflicts').filter({ hasText: '1 tools are in both lists.' }).waitFor();
  await shot('agent-tools-editor');
  await toolsEditor.getByTestId('agent-tools-save').click();
  await toolsEditor.waitFor({ state: 'detached' });
  await page.getByText('Tools updated. Conflicts were resolved in favor of the blocklist.').waitFor();
  const savedTools = JSON.parse(await readAsPage(page, `/api/agents/${toolsAgentId}/tools`));
  const expectedTools = { capabilities_tools: ['file_write', 'file_read'], tool_allowlist: ['file_read'], tool_blocklist: ['shell_exec'], disabled: false };
  if (JSON.stringify(savedTools) !== JSON.stringify(expectedTools)) fail(`the daemon holds other tool lists than the editor saved: ${JSON.stringify(savedTools)}`);
  await page.getByTestId('agent-detail').getByTestId('agent-tools-edit').click();
  await counts.filter({ hasText: '2 declared' }).filter({ hasText: '1 allowed · 1 blocked' }).waitFor();
  await page.keyboard.press('Escape');
  await toolsEditor.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await page.getByTestId('agent-detail').waitFor({ state: 'detached' });
  check(seen, 'agent tools editor');

  step('the owner uploads an avatar in their own user dialog, sees it, and removes it');
  await page.goto(`${daemon.base}/dashboard/users?lng=en`);
  await page.getByTestId('user-new').click();
  await page.getByTestId('user-name').fill(USER);
  await page.getByTestId('user-role').selectOption('owner');
  await page.getByTestId('user-save').click();
  const ownerCard = page.getByTestId('user-card').filter({ hasText: USER });
  await ownerCard.getByTestId('user-edit').click();
  const appearance = page.getByTestId('user-dialog').getByTestId('user-appearance');
  await appearance.waitFor();
  await appearance.getByTestId('user-avatar-file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: onePixelPng() });
  await appearance.locator('[data-testid="user-avatar"][data-shown="true"] img').waitFor();
  const avatarWidth = await appearance.locator('[data-testid="user-avatar"] img').evaluate((image) => image.complete && image.naturalWidth);
  if (avatarWidth !== 1) fail(`the uploaded avatar is not drawn from the daemon's bytes (width ${avatarWidth})`);
  await shot('owner-appearance');
  if (JSON.parse(await readAsPage(page, '/api/authz/whoami')).has_avatar !== true) fail('the daemon does not report the uploaded avatar');
  await appearance.getByTestId('user-emoji').fill('🦊');
  await appearance.getByTestId('user-emoji').press('Enter');
  await page.getByText('Emoji saved').waitFor();
  await appearance.getByTestId('user-avatar-remove').click();
  await appearance.locator('[data-testid="user-avatar"][data-shown="false"]').waitFor();
  const after = JSON.parse(await readAsPage(page, '/api/authz/whoami'));
  if (after.has_avatar !== false || after.emoji !== '🦊') fail(`after removal the daemon reports ${JSON.stringify(after)}`);
  await page.keyboard.press('Escape');
  await page.getByTestId('user-dialog').waitFor({ state: 'detached' });
  await ownerCard.getByTestId('user-menu').click();
  await ownerCard.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await ownerCard.waitFor({ state: 'detached' });
  check(seen, 'owner appearance');
  await page.goto(`${daemon.base}/dashboard/agents?lng=en`);
  await page.getByTestId('agents-page').waitFor();

  step('an agent made in the form editor, then edited in its configuration tab');
  await page.getByTestId('agents-create').click();
  await page.getByTestId('spawn-mode-form').click();
  await page.getByTestId('manifest-name').fill(FORM_AGENT);
  await page.getByTestId('manifest-provider').fill('fake-local');
  await page.getByTestId('manifest-model').fill('gpt-4o');
  await page.getByTestId('manifest-base-url').fill(`http://127.0.0.1:${provider.port}/v1`);
  await page.getByTestId('manifest-max-tokens').fill('4294967296');
  await page.getByTestId('spawn-submit').click();
  await page.getByTestId('manifest-invalid').waitFor();
  await page.getByTestId('manifest-max-tokens').fill('2048');
  await page.getByTestId('spawn-submit').click();
  const formRow = page.locator(`[data-testid="agent-row"][data-agent-name="${FORM_AGENT}"]`);
  await formRow.waitFor();
  await formRow.getByTestId('agent-open-detail').click();
  await page.getByTestId('agent-detail').getByRole('tab', { name: /config|конфигурация/ }).click();
  const config = page.getByTestId('agent-config');
  await config.locator('[data-field-id="description"] input').fill('Edited in the form');
  await config.getByTestId('agent-config-save').click();
  await page.getByTestId('toast').filter({ hasText: 'Saved to radur.toml' }).waitFor();
  const saved = await readAsPage(page, `/api/agents/${await formRow.getAttribute('data-agent-id')}/manifest`);
  if (!saved.includes('description = "Edited in the form"') || !saved.includes('max_tokens = 2048')) fail(`the saved manifest lacks the edits: ${saved.slice(0, 300)}`);
  await page.keyboard.press('Escape');
  check(seen, 'manifest form');

  step('a task made on the board is cancelled and deleted');
  await page.goto(`${daemon.base}/dashboard/tasks?lng=en`);
  await page.getByTestId('task-new').click();
  await page.getByTestId('task-title').fill('Summarise the logs');
  await page.getByTestId('task-description').fill('Read the log and list the errors.');
  await page.getByTestId('task-submit').click();
  const card = page.getByTestId('task-card').filter({ hasText: 'Summarise the logs' });
  await page.getByTestId('task-column-pending').getByTestId('task-card').filter({ hasText: 'Summarise the logs' }).waitFor();
  await card.getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('task-column-cancelled').getByTestId('task-card').filter({ hasText: 'Summarise the logs' }).waitFor();
  await card.getByRole('button', { name: 'Delete' }).click();
  await card.waitFor({ state: 'detached' });
  check(seen, 'task board');

  step('the analytics page saves the global daily budget');
  await page.goto(`${daemon.base}/dashboard/analytics?lng=en`);
  await page.getByTestId('budget-max_daily_usd').fill('7.5');
  await page.getByTestId('budget-save').click();
  await page.getByTestId('budget-max_daily_usd').and(page.locator('[placeholder="7.5"]')).waitFor();
  const budget = JSON.parse(await readAsPage(page, '/api/budget'));
  if (budget.daily_limit !== 7.5) fail(`the daily budget reads ${budget.daily_limit}, not 7.5`);
  check(seen, 'budget form');

  step('a workflow made over the API is run from its page and scheduled through the cron dialog');
  const workflowId = await page.evaluate(async ({ agent }) => {
    const token = window.sessionStorage.getItem('corvexa-api-key') ?? window.localStorage.getItem('corvexa-api-key');
    const answer = await fetch('/api/workflows', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'X-Corvexa-Surface': 'dashboard' },
      body: JSON.stringify({ name: 'page-flow', description: 'Made by the page test', steps: [{ name: 'greet', radur_name: agent, prompt: 'Say {{topic}}' }] }),
    });
    const body = await answer.json();
    return body.workflow_id ?? body.id;
  }, { agent: RENAMED });
  if (!workflowId) fail('the workflow was not created');
  await page.goto(`${daemon.base}/dashboard/workflows?lng=en`);
  const flowRow = page.locator(`[data-testid="workflow-row"][data-workflow-name="page-flow"]`);
  await flowRow.click();
  await page.getByTestId('workflow-param').first().fill('hello');
  await page.getByTestId('workflow-dry-run').click();
  await page.getByTestId('dry-run-result').waitFor();
  await flowRow.getByTestId('workflow-schedule').click();
  await page.getByTestId('schedule-dialog').getByRole('tab', { name: 'Wkday' }).click();
  await page.getByTestId('schedule-preview').filter({ hasText: '0 9 * * 1-5' }).waitFor();
  await page.getByTestId('schedule-save').click();
  await page.getByTestId('toast').filter({ hasText: 'Schedule created' }).waitFor();
  const schedules = JSON.parse(await readAsPage(page, '/api/schedules'));
  if (!(schedules.items ?? []).some((item) => item.cron === '0 9 * * 1-5' && item.name === 'page-flow schedule'))
    fail(`the workflow schedule is not listed: ${JSON.stringify(schedules).slice(0, 300)}`);
  check(seen, 'workflows page');

  step('a workflow drawn in the editor is saved with its agent step and opens again');
  await page.goto(`${daemon.base}/dashboard/workflows?lng=en`);
  await page.getByTestId('workflow-create').click();
  await page.getByTestId('canvas-page').waitFor();
  await page.getByTestId('canvas-add-start').click();
  await page.getByTestId('canvas-add-radur').click();
  const drawn = page.getByTestId('canvas-node').nth(1);
  await drawn.getByTestId('node-open').click();
  await page.getByTestId('node-label').fill('Greet');
  await page.getByTestId('node-source').selectOption('name');
  await page.getByTestId('node-agent-name').fill(RENAMED);
  await page.getByTestId('node-prompt').fill('Say hello');
  await page.getByTestId('node-save').click();
  await page.getByTestId('canvas-node').first().getByTestId('node-out').click();
  await drawn.getByTestId('node-in').click();
  await page.getByTestId('canvas-name').fill('drawn-flow');
  await page.getByTestId('canvas-save').click();
  await page.getByTestId('toast').filter({ hasText: 'Saved' }).first().waitFor();
  await page.waitForURL(/wf=/);
  const drawnId = new URL(page.url()).searchParams.get('wf');
  const stored = JSON.parse(await readAsPage(page, `/api/workflows/${drawnId}`));
  if (stored.name !== 'drawn-flow' || stored.steps?.length !== 1 || stored.steps[0].name !== 'Greet' || (stored.layout?.edges ?? []).length !== 1)
    fail(`the drawn workflow was stored as ${JSON.stringify(stored).slice(0, 400)}`);
  await page.reload();
  await page.locator('[data-testid="canvas-node"]').filter({ hasText: 'Greet' }).waitFor();
  await page.getByTestId('canvas-save-template').click();
  await page.getByTestId('toast').filter({ hasText: 'Saved as template' }).waitFor();
  await page.getByTestId('canvas-browse-templates').click();
  const templateBrowser = page.getByTestId('canvas-template-browser');
  await templateBrowser.getByTestId('canvas-template-search').fill('drawn-flow');
  await templateBrowser.getByTestId('canvas-template').filter({ hasText: 'drawn-flow' }).click();
  await templateBrowser.getByTestId('canvas-template-detail').filter({ hasText: 'drawn-flow' }).waitFor();
  await templateBrowser.getByTestId('canvas-template-use').click();
  await page.waitForURL((url) => url.searchParams.get('wf') !== null && url.searchParams.get('wf') !== drawnId);
  await page.locator('[data-testid="canvas-node"]').filter({ hasText: 'Greet' }).waitFor();
  await page.goto(`${daemon.base}/dashboard/workflows?lng=en`);
  await page.getByRole('tab', { name: 'Workflow Marketplace' }).click();
  await page.getByTestId('template-search').fill('drawn-flow');
  const template = page.getByTestId('workflow-template').filter({ hasText: 'drawn-flow' });
  await template.getByRole('button', { name: 'Preview in canvas' }).click();
  await page.locator('[data-testid="canvas-node"]').filter({ hasText: 'Greet' }).waitFor();
  await page.goto(`${daemon.base}/dashboard/canvas?wf=${drawnId}&lng=en`);
  await page.locator('[data-testid="canvas-node"]').filter({ hasText: 'Greet' }).waitFor();
  const graphFile = (edges) => ({
    name: 'imported-flow',
    nodes: [
      { id: 'a', position: { x: 0, y: 0 }, data: { label: 'One', radurName: RENAMED } },
      { id: 'b', position: { x: 260, y: 0 }, data: { label: 'Two', radurName: RENAMED, dependsOn: ['One'] } },
    ],
    edges,
  });
  const upload = (body) => ({ name: 'flow.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(body)) });
  await page.getByTestId('canvas-import').setInputFiles(upload(graphFile([{ id: 'e', source: 'a', target: 'a' }])));
  await page.getByTestId('canvas-error').filter({ hasText: 'Invalid workflow file' }).waitFor();
  await page.getByTestId('canvas-import').setInputFiles(upload(graphFile([{ id: 'e', source: 'a', target: 'b' }])));
  await page.getByTestId('toast').filter({ hasText: 'Imported' }).waitFor();
  await page.locator('[data-testid="canvas-node"]').filter({ hasText: 'Two' }).waitFor();
  if ((await page.getByTestId('canvas-name').inputValue()) !== 'imported-flow') fail('the imported file did not name the workflow');
  const leftOf = (id) => page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`).evaluate((node) => node.style.left);
  await page.getByTestId('canvas-layout').click();
  if ((await leftOf('b')) !== '340px') fail(`after the automatic layout the second node is at ${await leftOf('b')}`);
  await page.getByTestId('canvas-undo').click();
  if ((await leftOf('b')) !== '260px') fail(`undo left the second node at ${await leftOf('b')}`);
  check(seen, 'workflow editor');

  step('the scheduler page lists the schedule, turns it off and deletes it');
  await page.goto(`${daemon.base}/dashboard/scheduler?lng=en`);
  const scheduleRow = page.locator('[data-testid="schedule-row"][data-schedule-name="page-flow schedule"]');
  await scheduleRow.getByTestId('schedule-toggle').click();
  await page.locator('[data-testid="schedule-row"][data-schedule-name="page-flow schedule"][data-enabled="false"]').waitFor();
  await scheduleRow.getByTestId('schedule-delete').click();
  await scheduleRow.getByTestId('schedule-delete-confirm').click();
  await scheduleRow.waitFor({ state: 'detached' });
  check(seen, 'scheduler page');

  step('an MCP server added on its page is listed and deleted');
  await page.goto(`${daemon.base}/dashboard/mcp-servers?lng=en`);
  await page.getByTestId('mcp-add').click();
  await page.getByTestId('mcp-name').fill('page-mcp');
  await page.getByTestId('mcp-command').fill('/bin/false');
  await page.getByTestId('mcp-save').click();
  await page.getByTestId('toast').filter({ hasText: 'MCP server added' }).waitFor();
  await page.locator('[data-testid="mcp-server"][data-server-name="page-mcp"]').click();
  await page.getByTestId('mcp-details').getByRole('tab', { name: 'Config' }).click();
  await page.getByTestId('mcp-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await page.locator('[data-testid="mcp-server"][data-server-name="page-mcp"]').waitFor({ state: 'detached' });
  check(seen, 'MCP servers page');

  step('an agent type made in the form editor is listed and deleted');
  await page.goto(`${daemon.base}/dashboard/radur-types?lng=en`);
  await page.getByTestId('radur-type-new').click();
  const typeEditor = page.getByTestId('radur-type-editor');
  await typeEditor.getByTestId('radur-type-name').fill('page-type');
  await typeEditor.getByTestId('manifest-provider').fill('fake-local');
  await typeEditor.getByTestId('manifest-model').fill('gpt-4o');
  await typeEditor.getByTestId('radur-type-save').click();
  await page.getByTestId('toast').filter({ hasText: 'Radur type created' }).waitFor();
  const typeCard = page.locator('[data-testid="radur-type"][data-type-name="page-type"]');
  await typeCard.getByTestId('radur-type-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await typeCard.waitFor({ state: 'detached' });
  check(seen, 'agent types page');

  step('the configuration page finds a field by its label, writes it through the schema\'s choices and reports it saved');
  await page.goto(`${daemon.base}/dashboard/config/general?lng=en`);
  await page.getByTestId('config-search').fill('Log Level');
  const logLevel = page.locator('[data-testid="config-field"][data-path="log_level"]');
  await logLevel.waitFor();
  if ((await page.locator('[data-testid="config-field"]').count()) > 3) fail('the search shows fields it does not name');
  await logLevel.getByTestId('config-field-select').selectOption('debug');
  // Written from the bar that holds every unsaved edit.
  await page.getByTestId('config-save-bar').getByText('1 unsaved').waitFor();
  await page.getByTestId('config-save-all').click();
  await logLevel.getByTestId('config-field-message').filter({ hasText: /^Saved/ }).waitFor();
  await page.getByTestId('config-save-bar').waitFor({ state: 'detached' });
  const written = JSON.parse(await readAsPage(page, '/api/config'));
  if (written.log_level !== 'debug') fail(`log_level reads ${written.log_level} after the write`);
  await page.getByTestId('config-reload').click();
  await page.getByTestId('config-reload-message').filter({ hasText: /^Config reloaded/ }).waitFor();
  check(seen, 'configuration write');

  step('the configuration page writes a table of provider URLs row by row and reads it back after a reload');
  const URL_TAB = '[data-testid="config-section-tab"][data-section="provider_urls"]';
  const urls = page.locator('[data-testid="config-section"][data-section="provider_urls"]');
  // The tabs choose a section again once the search is cleared.
  await page.getByTestId('config-search').fill('');
  await page.locator(URL_TAB).click();
  await urls.getByTestId('config-map-add').click();
  await urls.getByTestId('config-map-key').last().fill('ollama');
  await urls.getByTestId('config-map-value').last().fill('http://127.0.0.1:11434/v1');
  await page.locator(`${URL_TAB} [data-testid="config-section-dot"]`).waitFor();
  await urls.getByTestId('config-field-save').click();
  await urls.getByTestId('config-field-message').filter({ hasText: /^Saved/ }).waitFor();
  const urlsWritten = JSON.parse(await readAsPage(page, '/api/config')).provider_urls;
  if (urlsWritten?.ollama !== 'http://127.0.0.1:11434/v1') fail(`provider_urls reads ${JSON.stringify(urlsWritten)} after the write`);
  await page.reload();
  await page.locator(URL_TAB).click();
  const urlKey = urls.getByTestId('config-map-key').first();
  await urlKey.waitFor();
  if ((await urlKey.inputValue()) !== 'ollama' || (await urls.getByTestId('config-map-value').first().inputValue()) !== 'http://127.0.0.1:11434/v1')
    fail('the written row is not read back into the table');
  await shot('config-provider-urls');

  step('the raw configuration file opens in its viewer and downloads under its own name');
  await page.getByTestId('config-view-toml').click();
  const rawViewer = page.getByTestId('toml-viewer');
  await rawViewer.getByTestId('toml-text').filter({ hasText: 'http://127.0.0.1:11434/v1' }).waitFor();
  await shot('config-raw-toml');
  const [rawFile] = await Promise.all([page.waitForEvent('download'), rawViewer.getByRole('button', { name: 'Download' }).click()]);
  if (rawFile.suggestedFilename() !== 'corvexa-config.toml') fail(`the raw file is saved as ${rawFile.suggestedFilename()}`);
  if (!fs.readFileSync(await rawFile.path(), 'utf8').includes('log_level = "debug"')) fail('the downloaded file is not the configuration written');
  await page.keyboard.press('Escape');
  await rawViewer.waitFor({ state: 'detached' });

  step('the auxiliary chain editor refuses a provider the daemon does not know and saves a chain the daemon reads back');
  await page.locator('[data-testid="config-section-tab"][data-section="llm"]').click();
  const compression = page.locator('[data-testid="config-aux-task"][data-task="compression"]');
  await compression.getByTestId('config-aux-chain').filter({ hasText: 'Primary (default)' }).waitFor();
  await compression.getByTestId('config-aux-edit').click();
  const chainDialog = page.getByTestId('config-aux-dialog');
  // The suggestions come from the daemon's model list.
  const suggestion = await chainDialog.locator('datalist option').first().getAttribute('value');
  if (!suggestion?.includes(':')) fail(`a chain suggestion reads ${suggestion}`);
  await chainDialog.getByTestId('config-aux-row').first().fill('nope-provider:model');
  await chainDialog.getByTestId('config-aux-save').click();
  await page.getByTestId('toast').filter({ hasText: 'Unknown provider in "nope-provider:model". Registered:' }).waitFor();
  await chainDialog.getByTestId('config-aux-row').first().fill(suggestion);
  await chainDialog.getByTestId('config-aux-save').click();
  await chainDialog.waitFor({ state: 'detached' });
  await compression.getByTestId('config-aux-chain').filter({ hasText: suggestion }).waitFor();
  const chain = JSON.parse(await readAsPage(page, '/api/config')).llm?.auxiliary?.compression;
  if (JSON.stringify(chain) !== JSON.stringify([suggestion])) fail(`the compression chain reads ${JSON.stringify(chain)}`);

  step('leaving the configuration page with an unsaved edit asks first; staying keeps the edit, discarding leaves');
  await page.locator(URL_TAB).click();
  await urls.getByTestId('config-map-value').first().fill('http://127.0.0.1:11435/v1');
  await page.getByTestId('config-save-bar').getByText('1 unsaved').waitFor();
  await page.getByTestId('nav-agents').click();
  const leavePrompt = page.getByTestId('confirm-dialog');
  await leavePrompt.getByText('You have unsaved changes. Discard them?').waitFor();
  await shot('config-leave-prompt');
  await leavePrompt.getByRole('button', { name: 'Cancel' }).click();
  await leavePrompt.waitFor({ state: 'detached' });
  if (!page.url().includes('/dashboard/config/general')) fail(`staying on the page went to ${page.url()}`);
  await page.getByTestId('config-save-bar').getByText('1 unsaved').waitFor();
  await page.getByTestId('nav-agents').click();
  await leavePrompt.getByTestId('confirm-dialog-confirm').click();
  await page.getByTestId('agents-page').waitFor();
  const urlsKept = JSON.parse(await readAsPage(page, '/api/config')).provider_urls;
  if (urlsKept?.ollama !== 'http://127.0.0.1:11434/v1') fail(`a discarded edit was written: ${JSON.stringify(urlsKept)}`);
  check(seen, 'configuration tables, raw file and leave prompt');

  step('the terminal page runs a command in the host shell and its window tabs follow tmux');
  await page.goto(`${daemon.base}/dashboard/terminal?lng=en`);
  const terminalStatus = page.getByTestId('terminal-status');
  await terminalStatus.getByText('Connected', { exact: true }).waitFor();
  const terminalScreen = page.getByTestId('terminal-screen');
  await terminalScreen.click();
  // The shell prints the product, not the typed text, so the echo of the keys cannot pass for the answer.
  await page.keyboard.type('echo radur-$((6*7))');
  await page.keyboard.press('Enter');
  await terminalScreen.filter({ hasText: 'radur-42' }).waitFor();
  // Colours drawn by the shell's own SGR sequences, in the emulator's red.
  await page.keyboard.type("printf '\\033[31mred-%s\\033[0m\\n' $((2*3))");
  await page.keyboard.press('Enter');
  const red = terminalScreen.locator('span').filter({ hasText: /^red-6$/ });
  await red.waitFor();
  const redColour = await red.evaluate((node) => getComputedStyle(node).color);
  if (redColour !== 'rgb(255, 123, 114)') fail(`the red text is drawn in ${redColour}`);
  if ((await page.getByTestId('terminal-tabs').count()) > 0) {
    const tabs = page.getByTestId('terminal-tab');
    const before = await tabs.count();
    await page.getByTestId('terminal-tab-new').click();
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid="terminal-tab"]').length === count, before + 1, { timeout: STEP_LIMIT_MS });
    await tabs.last().getByRole('button', { name: 'Close tab' }).click();
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid="terminal-tab"]').length === count, before, { timeout: STEP_LIMIT_MS });
  }
  await shot('terminal-session');
  await page.getByTestId('terminal-disconnect').click();
  await terminalStatus.getByText('Disconnected', { exact: true }).waitFor();
  check(seen, 'terminal page');

  step('the audit page filters by an action, opens an entry from its permalink and exports the rows');
  await page.goto(`${daemon.base}/dashboard/audit?lng=en&action=RadurSpawn`);
  const auditRow = page.getByTestId('audit-row').first();
  await auditRow.waitFor();
  const actions = await page.getByTestId('audit-row').evaluateAll((rows) => rows.map((row) => row.querySelector('button')?.textContent));
  if (actions.some((action) => action !== 'RadurSpawn')) fail(`the action filter let through ${actions.join(', ')}`);
  await page.getByTestId('audit-chips').getByText('RadurSpawn').waitFor();
  // Enter on the row opens it; a click could land on one of its filter links.
  await auditRow.focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('audit-entry').waitFor();
  const permalinked = page.url();
  if (!/[?&]seq=\d+/.test(permalinked)) fail(`an opened entry is not in the address: ${permalinked}`);
  await page.goto(permalinked);
  await page.getByTestId('audit-entry').waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('audit-entry').waitFor({ state: 'detached' });
  const [csv] = await Promise.all([page.waitForEvent('download'), page.getByTestId('audit-export-csv').click()]);
  if (csv.suggestedFilename() !== 'audit.csv') fail(`the export is saved as ${csv.suggestedFilename()}`);
  const csvText = fs.readFileSync(await csv.path(), 'utf8');
  if (!csvText.includes('RadurSpawn')) fail(`the exported rows lack the filtered action: ${csvText.slice(0, 200)}`);
  check(seen, 'audit page');

  step('the runtime page verifies the audit chain and reloads the configuration');
  await page.goto(`${daemon.base}/dashboard/runtime?lng=en`);
  await page.getByTestId('runtime-audit').getByText('Chain not verified yet').waitFor();
  await page.getByTestId('runtime-verify-chain').click();
  await page.getByTestId('runtime-audit').getByText('Chain Valid').waitFor();
  await page.getByTestId('runtime-reload').click();
  await page.getByTestId('runtime-note').filter({ hasText: /^Config reloaded/ }).waitFor();
  check(seen, 'runtime controls');

  step('the logs page shows the newest audit entries as lines, filtered by module and searched');
  await page.goto(`${daemon.base}/dashboard/logs?lng=en`);
  await page.getByTestId('log-line').first().waitFor();
  await page.getByTestId('logs-module').selectOption('RadurSpawn');
  const modules = await page.getByTestId('log-line').evaluateAll((rows) => rows.map((row) => row.querySelector('code')?.textContent));
  if (modules.length === 0 || modules.some((module) => module !== 'RadurSpawn')) fail(`the module filter shows ${modules.join(', ')}`);
  await page.getByTestId('logs-search').fill('no line says this');
  await page.getByTestId('logs-page').getByText('No log lines yet').waitFor();
  check(seen, 'logs page');

  step('a knowledge base is made, given a document, shared read-write with the agent and deleted');
  await page.goto(`${daemon.base}/dashboard/knowledge?lng=en`);
  await page.getByTestId('knowledge-new').click();
  await page.getByTestId('knowledge-name').fill('COM1');
  if (await page.getByTestId('knowledge-create-submit').isEnabled()) fail('a reserved device name can be created');
  await page.getByTestId('knowledge-name').fill('Справочник');
  await page.getByTestId('knowledge-create-submit').click();
  const base = page.getByTestId('knowledge-base').filter({ hasText: 'Справочник' });
  await base.waitFor();
  await base.getByRole('button', { name: 'Documents' }).click();
  await base.getByTestId('knowledge-upload').setInputFiles({ name: 'guide.md', mimeType: 'text/markdown', buffer: Buffer.from('# Guide\n') });
  await base.getByTestId('knowledge-document').filter({ hasText: 'guide.md' }).waitFor();
  await base.getByRole('button', { name: 'Share' }).click();
  const shareRow = page.getByTestId('knowledge-share-row').filter({ hasText: RENAMED });
  await shareRow.getByRole('checkbox').first().check();
  await shareRow.getByRole('checkbox').nth(1).check();
  await page.getByTestId('knowledge-share-save').click();
  await base.getByTestId('knowledge-holders').getByText(`${RENAMED} · read-write`).waitFor();
  await base.getByTestId('knowledge-delete').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await base.waitFor({ state: 'detached' });
  check(seen, 'knowledge page');

  step('a goal is made, moved forward by its status toggle and deleted');
  await page.goto(`${daemon.base}/dashboard/goals?lng=en`);
  await page.getByTestId('goal-title').fill('Ship the page test');
  await page.getByTestId('goal-tick').fill('0');
  await page.getByTestId('goal-create-submit').click();
  await page.getByText('Tick interval must be an integer between 1 and 86400 seconds.').waitFor();
  await page.getByTestId('goal-tick').fill('30');
  await page.getByTestId('goal-create-submit').click();
  const goalRow = page.getByTestId('goal-row').filter({ hasText: 'Ship the page test' });
  await goalRow.waitFor();
  await goalRow.getByTestId('goal-status-toggle').click();
  await goalRow.getByText('In Progress').waitFor();
  await goalRow.getByTestId('goal-delete').click();
  await goalRow.getByTestId('goal-delete-confirm').click();
  await goalRow.waitFor({ state: 'detached' });
  check(seen, 'goals page');

  step('a user is made with a binding, joins a group and both are deleted');
  await page.goto(`${daemon.base}/dashboard/users?lng=en`);
  await page.getByTestId('user-new').click();
  await page.getByTestId('user-name').fill('carol');
  await page.getByTestId('user-role').selectOption('viewer');
  await page.getByTestId('user-dialog').getByRole('button', { name: 'Add' }).click();
  await page.getByTestId('user-dialog').getByLabel('Platform id').fill('424242');
  await page.getByTestId('user-save').click();
  const userCard = page.getByTestId('user-card').filter({ hasText: 'carol' });
  await userCard.getByText('telegram: 424242').waitFor();
  await page.goto(`${daemon.base}/dashboard/groups?lng=en`);
  await page.getByTestId('group-new').click();
  await page.getByTestId('group-name').fill('oncall');
  await page.getByTestId('group-roles').fill('approver, auditor');
  await page.getByTestId('group-save').click();
  const groupCard = page.getByTestId('group-card').filter({ hasText: 'oncall' });
  await groupCard.waitFor();
  await groupCard.getByTestId('group-add-user').selectOption('carol');
  await groupCard.getByTestId('group-add').click();
  await groupCard.getByTestId('group-members').getByText('carol').waitFor();
  await groupCard.getByRole('button', { name: 'Delete' }).click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await groupCard.waitFor({ state: 'detached' });
  await page.goto(`${daemon.base}/dashboard/users?lng=en`);
  await userCard.getByTestId('user-menu').click();
  await userCard.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await userCard.waitFor({ state: 'detached' });
  check(seen, 'users and groups');

  step('the mobile pairing page draws its code with a countdown');
  await page.goto(`${daemon.base}/dashboard/settings/mobile-pairing?lng=en`);
  await page.getByTestId('pairing-qr').waitFor();
  await page.getByTestId('pairing-countdown').filter({ hasText: /^\d+:\d\d/ }).waitFor();
  const inked = await page.getByTestId('pairing-qr').evaluate((canvas) => {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 64) dark += 1;
    return dark / (pixels.length / 4);
  });
  if (inked < 0.2 || inked > 0.7) fail(`the QR code is ${Math.round(inked * 100)}% dark`);
  check(seen, 'mobile pairing');

  step('on a small screen the chat header opens the agent picker as a sheet');
  await page.setViewportSize({ width: 390, height: 800 });
  await page.goto(`${daemon.base}/dashboard/chat?lng=en`);
  await page.getByTestId('chat-mobile-picker').click();
  await page.getByTestId('chat-picker-sheet').getByTestId('chat-sheet-agent').filter({ hasText: RENAMED }).click();
  await page.getByTestId('chat-picker-sheet').waitFor({ state: 'detached' });
  await page.setViewportSize(VIEWPORTS[0]);
  check(seen, 'mobile agent picker');

  step('the connection page checks a daemon address with its key and moves on to the overview');
  const token = await page.evaluate(() => window.sessionStorage.getItem('corvexa-api-key') ?? window.localStorage.getItem('corvexa-api-key'));
  await page.goto(`${daemon.base}/dashboard/connect?lng=en`);
  await page.getByTestId('connect-url').fill(`${daemon.base}/`);
  await page.getByTestId('connect-key').fill(token ?? '');
  await page.getByTestId('connect-submit').click();
  await page.getByTestId('connect-done').waitFor();
  await page.getByTestId('overview-page').waitFor();
  check(seen, 'connection page');

  step('the command palette, the g chords and the cheat sheet move between pages');
  await page.goto(`${daemon.base}/dashboard/overview?lng=en`);
  await page.getByTestId('overview-page').waitFor();
  await page.keyboard.press('Control+k');
  await page.getByTestId('command-palette-input').fill('sess');
  await page.keyboard.press('Enter');
  await page.getByTestId('sessions-page').waitFor();
  await page.getByTestId('sessions-page').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('g');
  await page.keyboard.press('a');
  await page.getByTestId('agents-page').waitFor();
  await page.locator('body').press('?');
  await page.getByTestId('shortcuts-help').waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('shortcuts-help').waitFor({ state: 'detached' });

  step('the desktop window\'s navigate event opens the chat and the agents page');
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('navigate', { detail: 'chat' })));
  await page.getByTestId('chat-page').waitFor();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('navigate', { detail: 'agents' })));
  await page.getByTestId('agents-page').waitFor();
  check(seen, 'keyboard and desktop navigation');

  for (const language of ['en', 'ru']) await visitEveryPage(page, daemon.base, seen, language, shot);
  check(seen, 'the whole run');
  return 0;
}

await main('browser-pages', run, `screenshots in ${args.out}`);
