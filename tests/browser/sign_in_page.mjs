// The sign-in page the daemon shows in front of the dashboard, in Debian's
// headless Chromium against the built daemon, without single sign-on:
//
//   node sign_in_page.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//                         [--out <screenshot folder>] [--chromium /usr/bin/chromium]
//
// - The form shows at once, with no tabs, in Russian until English is chosen;
//   the chosen language is used again on the next visit.
// - A refused password shows the daemon's text; a sign-in on "/dashboard"
//   lands on "/", one on a deeper address reloads it with its query and
//   fragment, and each brings the dashboard itself through the session cookie.
// - With a TOTP second factor enrolled for sign-in, the password asks for the
//   code, and the code signs in.
// Exits 0 when every step passed, 77 when the daemon has no dashboard compiled
// in, 1 with the failing step otherwise.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { STEP_LIMIT_MS, SKIP, fail, main, startDaemon, step } from '../support/node/harness.mjs';
import { dashboardMissing, prepareBrowserRun } from './browser.mjs';

const USER = 'owner';
const PASSWORD = 'page-pass-3';

const { values: args } = parseArgs({
  options: {
    daemon: { type: 'string' },
    provider: { type: 'string' },
    out: { type: 'string', default: path.join(os.tmpdir(), 'radur-sign-in-page-screenshots') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});

// The TOTP code (RFC 6238: SHA-1, 30-second steps, six digits) of a Base32
// secret at Unix second `at`.
function totpCode(secret, at) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const letter of secret.replace(/=+$/, '').toUpperCase()) bits += alphabet.indexOf(letter).toString(2).padStart(5, '0');
  const key = Buffer.from((bits.match(/.{8}/g) ?? []).map((byte) => parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30)));
  const mac = crypto.createHmac('sha1', key).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

const visible = (page, selector) => page.locator(selector).isVisible();

// What the page shows, for the language checks.
const texts = (page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    window: document.title,
    title: document.getElementById('title').textContent,
    submit: document.getElementById('btn').textContent,
    toggle: document.getElementById('lang').textContent,
    foot: document.getElementById('foot').textContent,
  }));

async function run(home, cleanups) {
  const chromium = await prepareBrowserRun(args, home, USER, PASSWORD);
  // The second factor counts for sign-in once it is enrolled (below).
  fs.appendFileSync(path.join(home, 'config.toml'), '\n[approval]\nsecond_factor = "login"\n');

  step('start the daemon');
  const daemon = await startDaemon(args.daemon, home, {});
  cleanups.push(() => daemon.stop());
  if (await dashboardMissing(daemon.base, USER, PASSWORD)) return SKIP;
  const base = daemon.base;

  const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: ['--no-sandbox'] });
  cleanups.push(() => browser.close());
  const newPage = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_LIMIT_MS);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content Security Policy/.test(message.text())) errors.push(message.text());
    });
    return { context, page, errors };
  };
  const shot = (page, name) => page.screenshot({ path: path.join(args.out, `${name}.png`), fullPage: true });
  // The dashboard-check answer arrives after the first paint: the page has
  // settled once its answer was read.
  const openPage = async (page, address) => {
    const [answer] = await Promise.all([
      page.goto(`${base}${address}`),
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/auth/dashboard-check'),
    ]);
    if (answer?.status() !== 401) fail(`${address} answered ${answer?.status()}, not the sign-in page`);
    if (answer.headers()['content-type'] !== 'text/html; charset=utf-8') fail(`the page came as ${answer.headers()['content-type']}`);
    await page.locator('#f').waitFor();
  };
  const signIn = async (page, password = PASSWORD) => {
    await page.locator('#u').fill(USER);
    await page.locator('#p').fill(password);
    await page.locator('#btn').click();
  };

  step('without single sign-on the form shows at once, with no tabs, in Russian');
  const first = await newPage();
  cleanups.push(() => shot(first.page, 'last-state').catch(() => {}));
  await openPage(first.page, '/dashboard');
  if (await visible(first.page, '#tabs')) fail('the tabs show without a provider');
  if (await visible(first.page, '#sso')) fail('the provider box shows without a provider');
  if (await visible(first.page, '#totp-row')) fail('the TOTP row shows before a code was asked for');
  if (await visible(first.page, '#passkey')) fail('a passkey is offered while passkey login is off');
  const russian = await texts(first.page);
  const wantRussian = { lang: 'ru', window: 'Агент Острел — Вход', title: 'Агент Острел', submit: 'Войти', toggle: 'EN', foot: 'Требуется вход — настраивается в config.toml.' };
  if (JSON.stringify(russian) !== JSON.stringify(wantRussian)) fail(`the page shows ${JSON.stringify(russian)}`);
  if ((await first.page.evaluate(() => document.activeElement?.id)) !== 'u') fail('the user name field has no focus');
  await shot(first.page, '01-sign-in-page-ru');

  step('English is chosen and used again on the next visit');
  await first.page.locator('#lang').click();
  const wantEnglish = { lang: 'en', window: 'Radur Ostrel — Sign in', title: 'Radur Ostrel', submit: 'Sign in', toggle: 'RU', foot: 'Auth required — configured in config.toml.' };
  if (JSON.stringify(await texts(first.page)) !== JSON.stringify(wantEnglish)) fail(`after the switch the page shows ${JSON.stringify(await texts(first.page))}`);
  await openPage(first.page, '/dashboard/agents');
  if (JSON.stringify(await texts(first.page)) !== JSON.stringify(wantEnglish)) fail(`the next visit shows ${JSON.stringify(await texts(first.page))}`);
  await shot(first.page, '02-sign-in-page-en');

  step('a wrong password shows the daemon\'s refusal and stays on the page');
  await signIn(first.page, 'not-the-password');
  await first.page.locator('#err', { hasText: 'Invalid username or password' }).waitFor();
  if (await first.page.locator('#btn').isDisabled()) fail('the button stays disabled after a refusal');

  step('a sign-in on "/dashboard" lands on "/" with the dashboard');
  await openPage(first.page, '/dashboard?lng=en#top');
  await Promise.all([first.page.waitForURL(`${base}/`), signIn(first.page)]);
  await first.page.locator('#root').waitFor({ state: 'attached' });
  if ((await first.page.locator('#f').count()) !== 0) fail('"/" shows the sign-in page again after the sign-in');
  const kept = await first.page.evaluate(() => window.localStorage.getItem('corvexa-api-key') ?? '');
  if (kept.length !== 64) fail(`the page left the token ${JSON.stringify(kept)}`);
  const cookies = await first.context.cookies(base);
  if (!cookies.some((cookie) => cookie.name === 'corvexa_session' && cookie.value === kept && cookie.httpOnly)) fail('no session cookie for the next navigation');
  const later = await first.page.goto(`${base}/dashboard/agents?lng=en`);
  if (later?.status() !== 200) fail(`a signed-in navigation answered ${later?.status()}`);
  await first.page.getByTestId('nav-agents').waitFor();
  if (first.errors.length > 0) fail(`the page raised errors: ${first.errors.join('; ')}`);

  step('a sign-in on a deeper address reloads it with its query and fragment');
  for (const address of ['/dashboard/agents?lng=en&view=list#row-2', '/dashboard/agents?lng=en']) {
    const deeper = await newPage();
    await openPage(deeper.page, address);
    await Promise.all([deeper.page.waitForEvent('load'), signIn(deeper.page)]);
    if (deeper.page.url() !== `${base}${address}`) fail(`the sign-in on ${address} landed on ${deeper.page.url()}`);
    await deeper.page.getByTestId('nav-agents').waitFor();
    if ((await deeper.page.locator('#f').count()) !== 0) fail(`${address} shows the sign-in page again`);
    await deeper.context.close();
  }

  step('with a TOTP second factor enrolled, the password asks for the code and the code signs in');
  const owner = { Authorization: `Bearer ${kept}`, 'Content-Type': 'application/json' };
  const setup = await (await fetch(`${base}/api/approvals/totp/setup`, { method: 'POST', headers: owner, body: '{}' })).json();
  if (typeof setup.secret !== 'string') fail(`the TOTP set-up answered ${JSON.stringify(setup)}`);
  const now = Math.floor(Date.now() / 1000);
  const confirmed = await fetch(`${base}/api/approvals/totp/confirm`, { method: 'POST', headers: owner, body: JSON.stringify({ code: totpCode(setup.secret, now) }) });
  if (confirmed.status !== 200) fail(`the TOTP confirmation answered ${confirmed.status}: ${await confirmed.text()}`);
  const second = await newPage();
  await openPage(second.page, '/dashboard/');
  await signIn(second.page);
  await second.page.locator('#totp-row').waitFor();
  // A new browser: the page speaks Russian again.
  await second.page.locator('#err', { hasText: 'Введите 6-значный код TOTP.' }).waitFor();
  if ((await second.page.evaluate(() => document.activeElement?.id)) !== 't') fail('the TOTP field has no focus');
  if (await visible(second.page, '#tabs')) fail('the tabs show beside the TOTP prompt');
  await shot(second.page, '03-totp-prompt');
  // The confirmation used this step's code: the next step's is as good and
  // not yet used.
  await second.page.locator('#t').fill(totpCode(setup.secret, now + 30));
  await Promise.all([second.page.waitForURL(`${base}/`), second.page.locator('#btn').click()]);
  await second.page.locator('#root').waitFor({ state: 'attached' });
  if ((await second.page.locator('#f').count()) !== 0) fail('the TOTP sign-in shows the sign-in page again');
  if (second.errors.length > 0) fail(`the page raised errors: ${second.errors.join('; ')}`);
  await second.context.close();
  return 0;
}

await main('browser-sign-in-page', run, `screenshots in ${args.out}`);
