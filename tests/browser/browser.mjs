// What the browser tests share: the checks and set-up before Chromium starts,
// and the test for a daemon built without a dashboard.

import fs from 'node:fs';
import path from 'node:path';

import { fail, requireFile } from '../support/node/harness.mjs';

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch {
    fail('playwright-core is not installed: run scripts/install-deps.sh (npm ci in tests/browser)');
  }
}

// Checks the programs, makes the screenshot folder and writes a config.toml
// with the dashboard's user and password (and device pairing on, so its page
// has devices to list); resolves to playwright's chromium.
export async function prepareBrowserRun(args, home, user, password) {
  requireFile(args.daemon, 'corvexa-daemon');
  requireFile(args.provider, 'browser_fake_provider');
  requireFile(args.chromium, 'Chromium (Debian package chromium)');
  const { chromium } = await loadPlaywright();
  fs.mkdirSync(args.out, { recursive: true });
  fs.writeFileSync(path.join(home, 'config.toml'), `dashboard_user = "${user}"\ndashboard_pass = "${password}"\n\n[pairing]\nenabled = true\n`);
  return chromium;
}

// True (after saying so) when the daemon serves the stand-in page of a build
// without a dashboard. The dashboard's pages need a sign-in, so the shell is
// read with a session of `user`.
export async function dashboardMissing(base, user, password) {
  const login = await fetch(`${base}/api/auth/dashboard-login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password }),
  });
  const { token } = await login.json();
  if (typeof token !== 'string' || token === '') fail(`the dashboard sign-in answered ${login.status} without a token`);
  const shell = await (await fetch(`${base}/dashboard/`, { headers: { Authorization: `Bearer ${token}` } })).text();
  await fetch(`${base}/api/auth/logout`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  if (!shell.includes('Downloading dashboard assets')) return false;
  console.log('SKIP: this daemon has no dashboard compiled in (the build found no front end to build)');
  return true;
}

// Signs in with the password on the sign-in page that the daemon shows at
// `url` in front of the dashboard, and waits until the page has reloaded
// into the dashboard itself (the sign-in page's form is gone).
export async function signInOnPage(page, url, user, password) {
  const answer = await page.goto(url);
  if (answer?.status() !== 401) fail(`${url} answered ${answer?.status()}, not the sign-in page`);
  await page.locator('#f').waitFor();
  await page.locator('#u').fill(user);
  await page.locator('#p').fill(password);
  await Promise.all([page.waitForEvent('load'), page.locator('#btn').click()]);
  await page.locator('#root').waitFor({ state: 'attached' });
}
