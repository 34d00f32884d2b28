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

// True (after saying so) when the daemon serves the stand-in page of a build without a dashboard.
export async function dashboardMissing(base) {
  const shell = await (await fetch(`${base}/dashboard/`)).text();
  if (!shell.includes('Downloading dashboard assets')) return false;
  console.log('SKIP: this daemon has no dashboard compiled in (the build found no front end to build)');
  return true;
}
