// What the Node.js end-to-end tests share: steps that fail with a message,
// the scripted fake provider program, and the daemon started on a temporary
// home and waited for until it serves.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

// Exit code of a test that has nothing to test on this build.
export const SKIP = 77;
// Generous: the daemon may be a sanitizer build on a busy machine. These are
// limits on waiting, never assertions about speed.
export const BOOT_LIMIT_MS = 180_000;
export const STEP_LIMIT_MS = 60_000;

export class StepError extends Error {}
let currentStep = 'start';
export const step = (name) => {
  currentStep = name;
  console.log(`- ${name}`);
};
export const fail = (message) => {
  throw new StepError(message);
};

export function requireFile(file, what) {
  if (!file || !fs.existsSync(file)) fail(`${what} not found at ${file ?? '(not given)'}`);
}

// Starts the fake provider program with its scripted replies; resolves to
// { child, port }. Closing the child's standard input ends it.
export async function startProvider(program, replies) {
  const child = spawn(program, replies, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const match = /^port=(\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new StepError(`the fake provider exited (${code}) before naming its port`)));
  });
  return { child, port };
}

// The radur.toml of an agent named `name` that talks to the fake provider on
// `providerPort`, with `extra` lines (more sections) after its model.
export function fakeManifest(name, providerPort, extra = []) {
  return [
    `name = "${name}"`,
    '',
    '[model]',
    'provider = "fake-local"',
    'model = "gpt-4o"',
    `base_url = "http://127.0.0.1:${providerPort}/v1"`,
    'system_prompt = "Be brief."',
    '',
    ...extra,
  ].join('\n');
}

// The port daemon.json names while it names `pid`, or nothing yet.
function daemonPort(home, pid) {
  try {
    const info = JSON.parse(fs.readFileSync(path.join(home, 'daemon.json'), 'utf8'));
    if (info.pid !== pid || typeof info.listen_addr !== 'string') return null;
    return Number(info.listen_addr.slice(info.listen_addr.lastIndexOf(':') + 1));
  } catch {
    return null;
  }
}

// Ends the daemon with SIGTERM and waits until it has exited (SIGKILL after
// the boot limit), so that nothing writes into its home any more.
async function stopDaemon(child, exitedNow) {
  if (exitedNow() !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), BOOT_LIMIT_MS);
  await gone;
  clearTimeout(timer);
}

// Starts the daemon on `home` on a free loopback port (or on `listen`, for a
// test whose configuration must name the address beforehand) with `env`
// added to the environment; resolves to { child, base, stop } once
// /api/health answers; `stop()` ends it and waits for its exit.
export async function startDaemon(program, home, env = {}, listen = '127.0.0.1:0') {
  const log = fs.openSync(path.join(home, 'daemon-output.log'), 'w');
  const child = spawn(program, ['--home', home, '--listen', listen], {
    stdio: ['ignore', log, log],
    env: { ...process.env, ...env },
  });
  let exited = null;
  child.once('exit', (code, signal) => {
    exited = signal ?? code;
  });
  const deadline = Date.now() + BOOT_LIMIT_MS;
  while (Date.now() < deadline) {
    if (exited !== null) fail(`the daemon exited (${exited}) before serving`);
    const port = daemonPort(home, child.pid);
    if (port) {
      try {
        const health = await fetch(`http://127.0.0.1:${port}/api/health`);
        if (health.ok) return { child, base: `http://127.0.0.1:${port}`, stop: () => stopDaemon(child, () => exited) };
      } catch {
        // not listening yet
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  fail(`the daemon did not serve within ${BOOT_LIMIT_MS / 1000} s`);
}

// Runs `run(home, cleanups)` on a new temporary home and exits with its code
// (0 passed, SKIP, 1 failed). On a failure the daemon's last output is
// printed and the home kept; `hint` is printed after it.
export async function main(name, run, hint = '') {
  const cleanups = [];
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `radur-${name}-`));
  let code = 1;
  try {
    code = await run(home, cleanups);
    console.log(code === 0 ? `${name}: all steps passed${hint ? `; ${hint}` : ''}` : `${name}: skipped`);
  } catch (error) {
    const message = error instanceof StepError ? error.message : error?.stack ?? String(error);
    console.error(`${name}: FAILED at "${currentStep}": ${message}`);
    const log = path.join(home, 'daemon-output.log');
    if (fs.existsSync(log)) {
      const text = fs.readFileSync(log, 'utf8');
      console.error(`daemon output (last 4000 bytes):\n${text.slice(-4000)}`);
    }
    if (hint) console.error(hint);
    code = 1;
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch {
        // already gone
      }
    }
    if (code !== 1) fs.rmSync(home, { recursive: true, force: true });
    else console.error(`the temporary home is kept at ${home}`);
  }
  process.exit(code);
}
