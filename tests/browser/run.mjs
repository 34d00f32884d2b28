// The dashboard in Debian's headless Chromium against the built daemon.
//
//   node run.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//                [--out <screenshot folder>] [--chromium /usr/bin/chromium]
//
// Starts the scripted fake provider and the daemon on a temporary home with a
// dashboard password, opens /dashboard, signs in (and sees the session cookie
// kept), spawns an agent that talks to the fake provider, and chats with it in
// English and then in Russian, waiting each time for the streamed reply.
// Then the agent writes a file where a person must approve it: the chat page
// shows the approval card, the test approves it there, and the file is
// written. Last, a page of another site posts an HTML form to the daemon and is
// refused without planting anything. Screenshots go to the output
// folder. Exits 0 when every step passed, 77 when the daemon has no
// dashboard compiled in (nothing to test), 1 with the failing step otherwise.

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import {
  STEP_LIMIT_MS,
  SKIP,
  fail,
  fakeManifest,
  main,
  startDaemon,
  startProvider,
  step,
} from '../support/node/harness.mjs';
import { dashboardMissing, prepareBrowserRun, signInOnPage } from './browser.mjs';

const USER = 'owner';
const PASSWORD = 'browser-pass-1';
const KEY_ENV = 'BROWSER_TEST_PROVIDER_KEY';
const AGENT = 'browser-helper';
const PLANTED = 'planted-by-a-page';
const SESSION_COOKIE = 'corvexa_session';
// Reply texts the fake provider streams, in the order the messages are sent.
const REPLIES = {
  en: { ask: 'Say hello', reply: 'Hello from the scripted provider' },
  ru: { ask: 'Поздоровайся', reply: 'Привет от тестового провайдера' },
};
// A file_write into the agent's named workspace "team": outside its own
// folder, so the default approval policy holds it for a person.
const APPROVED_FILE = { ask: 'Save the plan', name: 'approved-plan.txt', content: 'ship it', reply: 'Saved the plan' };
const APPROVED_CALL = `tool:file_write:${JSON.stringify({ path: `@team/${APPROVED_FILE.name}`, content: APPROVED_FILE.content })}`;

const { values: args } = parseArgs({
  options: {
    daemon: { type: 'string' },
    provider: { type: 'string' },
    out: { type: 'string', default: path.join(os.tmpdir(), 'radur-browser-screenshots') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});

// A page of another site: served on 127.0.0.1 but visited as "localhost", a
// different site from the daemon's 127.0.0.1. Its form posts text/plain to
// the daemon's spawn route, the body spelling a manifest as JSON, as a real
// attack would. Resolves to { server, url }.
async function startForeignSite(daemonBase) {
  const field = JSON.stringify({ manifest_toml: `name = "${PLANTED}"\n`, pad: '' }).slice(0, -2);
  const escape = (text) => text.replaceAll('&', '&amp;').replaceAll("'", '&#39;');
  const page = [
    '<!doctype html><title>elsewhere</title>',
    `<form id="plant" method="POST" action="${daemonBase}/api/agents" enctype="text/plain">`,
    `<input type="hidden" name='${escape(field)}' value='"}'>`,
    '</form>',
  ].join('');
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://localhost:${server.address().port}/` };
}

function manifest(providerPort) {
  return fakeManifest(AGENT, providerPort, ['[capabilities]', 'tools = ["file_write"]', '', '[workspaces.team]',
    'path = "team"', 'mode = "readwrite"', '']);
}

// Sends `ask` and waits until the last assistant message is complete and
// holds `reply`.
async function chat(page, ask, reply) {
  await page.getByTestId('chat-composer').fill(ask);
  await page.getByTestId('chat-send').click();
  const answer = page
    .getByTestId('chat-message')
    .filter({ has: page.getByTestId('chat-message-content').filter({ hasText: reply }) })
    .and(page.locator('[data-role="assistant"]'));
  await answer.last().waitFor({ timeout: STEP_LIMIT_MS });
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="chat-message"][data-role="assistant"]')].every(
      (m) => m.getAttribute('data-streaming') !== 'true'),
    null,
    { timeout: STEP_LIMIT_MS },
  );
  const errors = await page.getByTestId('chat-message-error').count();
  if (errors > 0) fail(`the chat shows an error: ${await page.getByTestId('chat-message-error').first().innerText()}`);
}

async function run(home, cleanups) {
  const chromium = await prepareBrowserRun(args, home, USER, PASSWORD);

  step('start the fake provider and the daemon');
  const provider = await startProvider(args.provider, [REPLIES.en.reply, REPLIES.ru.reply, APPROVED_CALL, APPROVED_FILE.reply]);
  cleanups.push(() => provider.child.stdin.end());
  const daemon = await startDaemon(args.daemon, home, { [KEY_ENV]: 'sk-browser-test' });
  cleanups.push(() => daemon.stop());

  if (await dashboardMissing(daemon.base, USER, PASSWORD)) return SKIP;

  step('open the dashboard in headless Chromium');
  const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: ['--no-sandbox'] });
  cleanups.push(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  const shot = (name) => page.screenshot({ path: path.join(args.out, `${name}.png`), fullPage: true });
  cleanups.push(() => shot('last-state').catch(() => {}));

  step('sign in with the dashboard password on the sign-in page');
  await signInOnPage(page, `${daemon.base}/dashboard/?lng=en`, USER, PASSWORD);
  await page.goto(`${daemon.base}/dashboard/?lng=en`);
  await page.getByTestId('nav-agents').waitFor();
  await shot('02-signed-in');

  step('the browser keeps the session cookie');
  const cookies = await page.context().cookies(daemon.base);
  const session = cookies.find((cookie) => cookie.name === SESSION_COOKIE && cookie.value !== '');
  if (!session) fail(`no ${SESSION_COOKIE} cookie was kept; cookies: ${cookies.map((c) => c.name).join(', ') || 'none'}`);
  if (!session.httpOnly) fail(`the ${SESSION_COOKIE} cookie is readable by scripts`);

  step('spawn an agent from a manifest');
  await page.getByTestId('nav-agents').click();
  await page.getByTestId('agents-create').click();
  await page.getByTestId('spawn-toml').fill(manifest(provider.port));
  await page.getByTestId('spawn-submit').click();
  const row = page.locator(`[data-testid="agent-row"][data-agent-name="${AGENT}"]`);
  await row.waitFor();
  await shot('03-agent-spawned');

  step('chat in English and see the streamed reply');
  await row.getByTestId('agent-open-chat').click();
  await page.getByTestId('chat-connected').waitFor();
  const sendInEnglish = await page.getByTestId('chat-send').innerText();
  await chat(page, REPLIES.en.ask, REPLIES.en.reply);
  await shot('04-chat-en');

  step('switch to Russian and chat again');
  await page.getByTestId('user-menu-button').click();
  await page.getByTestId('language-ru').click();
  await page.waitForFunction(() => document.documentElement.lang === 'ru');
  await page.keyboard.press('Escape');
  const sendInRussian = await page.getByTestId('chat-send').innerText();
  if (sendInRussian === sendInEnglish) fail(`the interface kept its English texts ("${sendInEnglish}")`);
  await chat(page, REPLIES.ru.ask, REPLIES.ru.reply);
  await shot('05-chat-ru');

  step('a parked file_write shows as an approval card, and approving it writes the file');
  await page.getByTestId('chat-composer').fill(APPROVED_FILE.ask);
  await page.getByTestId('chat-send').click();
  const card = page.getByTestId('chat-approval').filter({ hasText: 'file_write' });
  await card.waitFor({ timeout: STEP_LIMIT_MS });
  await shot('06-approval-card');
  const written = path.join(home, 'workspaces', 'team', APPROVED_FILE.name);
  if (fs.existsSync(written)) fail('the file was written before anyone approved it');
  const [decided] = await Promise.all([
    page.waitForResponse((response) => /\/api\/approvals\/[^/]+\/approve$/.test(new URL(response.url()).pathname)),
    card.getByRole('button').first().click(),
  ]);
  if (decided.status() !== 200) fail(`approving from the card answered ${decided.status()}: ${await decided.text()}`);
  await card.waitFor({ state: 'detached', timeout: STEP_LIMIT_MS });
  const writeDeadline = Date.now() + STEP_LIMIT_MS;
  while (!fs.existsSync(written) && Date.now() < writeDeadline) await new Promise((resolve) => setTimeout(resolve, 100));
  if (!fs.existsSync(written)) fail(`approving did not write ${written}`);
  const content = fs.readFileSync(written, 'utf8');
  if (content !== APPROVED_FILE.content) fail(`the approved file holds "${content}"`);
  await shot('07-approved');

  step('a form on another site is refused and plants nothing');
  const foreign = await startForeignSite(daemon.base);
  cleanups.push(() => foreign.server.close());
  const elsewhere = await browser.newPage();
  await elsewhere.goto(foreign.url);
  const [posted] = await Promise.all([
    elsewhere.waitForResponse((response) => response.url() === `${daemon.base}/api/agents`),
    elsewhere.evaluate(() => document.getElementById('plant').submit()),
  ]);
  if (posted.status() !== 403) fail(`the foreign form post answered ${posted.status()}, not 403`);
  const login = await fetch(`${daemon.base}/api/auth/dashboard-login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: USER, password: PASSWORD }),
  });
  const { token } = await login.json();
  const listed = await fetch(`${daemon.base}/api/agents`, { headers: { Authorization: `Bearer ${token}` } });
  const agents = await listed.text();
  if (!agents.includes(AGENT)) fail(`the owner cannot list the agents: ${agents.slice(0, 200)}`);
  if (agents.includes(PLANTED)) fail('the foreign form planted an agent');

  if (pageErrors.length > 0) fail(`the page raised errors: ${pageErrors.join('; ')}`);
  return 0;
}

await main('browser', run, `screenshots in ${args.out}`);
