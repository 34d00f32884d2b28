// The dashboard's other ways in, in Debian's headless Chromium against the
// built daemon, and its read-only watch of a session.
//
//   node sign_in.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//                    [--out <screenshot folder>] [--chromium /usr/bin/chromium]
//
// The daemon is reached as http://localhost:<port>, the origin its passkey
// relying party and its single-sign-on redirect name.
// - The sign-in page in front of the dashboard, with a provider configured:
//   its tabs, the provider's link, the password form behind the other tab.
// - Passkeys: Chromium's virtual authenticator (the DevTools protocol's
//   WebAuthn domain) registers a passkey for the signed-in owner through the
//   daemon's ceremony, then a fresh browser signs in with it from the sign-in
//   page and lands on the address it asked for; once the passkey is revoked,
//   the page offers none and the daemon refuses the same authenticator.
// - Single sign-on: a small OpenID provider of this test (below) on another
//   loopback port. The browser follows the sign-in page's provider link to the
//   provider and back to the callback, and lands signed in on the dashboard;
//   the provider then rotates its key (the daemon fetches the new set), signs
//   with a key it never published, and issues an expired token: the last two
//   are refused and leave the browser signed out. The provider checks PKCE.
// - Attach mode: a chat page opened with attach=1 on an agent's session
//   attaches its live watch of that session; a streamed turn run through the
//   API then shows its events in the watch's count, and its end ends the watch.
// Exits 0 when every step passed, 77 when the daemon has no dashboard compiled
// in, 1 with the failing step otherwise.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { STEP_LIMIT_MS, SKIP, fail, fakeManifest, main, startDaemon, startProvider, step } from '../support/node/harness.mjs';
import { dashboardMissing, prepareBrowserRun, signInOnPage } from './browser.mjs';

const USER = 'owner';
const PASSWORD = 'browser-pass-2';
const CLIENT_ID = 'dash-client';
const AGENT = 'watched-helper';
const REPLY = 'Watched reply from the scripted provider';

const { values: args } = parseArgs({
  options: {
    daemon: { type: 'string' },
    provider: { type: 'string' },
    out: { type: 'string', default: path.join(os.tmpdir(), 'radur-sign-in-screenshots') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const b64url = (buffer) => Buffer.from(buffer).toString('base64url');

// An OpenID provider just large enough for the authorization-code flow:
// discovery, its key set, an authorization endpoint that signs the owner in at
// once and sends the browser back with a code, and a token endpoint that
// checks the code, the redirect URI, the client and the PKCE verifier.
// `next` decides how the next ID token is made: "ok", "stranger" (signed by
// a key never published, under the current key id) or "expired".
async function startOidcProvider() {
  const makeKey = () => {
    const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
    return { kid: crypto.randomUUID(), privateKey, jwk: publicKey.export({ format: 'jwk' }) };
  };
  const provider = { keys: [makeKey()], stranger: makeKey(), next: 'ok', codes: new Map(), refusals: [] };
  const current = () => provider.keys[provider.keys.length - 1];
  provider.rotate = () => {
    provider.keys = [makeKey()];
  };
  const signIdToken = (claims) => {
    const key = provider.next === 'stranger' ? provider.stranger : current();
    const header = b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT', kid: current().kid }));
    const payload = b64url(JSON.stringify(claims));
    const signature = crypto.sign('RSA-SHA256', Buffer.from(`${header}.${payload}`), key.privateKey);
    return `${header}.${payload}.${b64url(signature)}`;
  };
  const json = (response, status, body) => {
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, provider.issuer);
    if (request.method === 'GET' && url.pathname === '/.well-known/openid-configuration') {
      return json(response, 200, {
        issuer: provider.issuer,
        authorization_endpoint: `${provider.issuer}/authorize`,
        token_endpoint: `${provider.issuer}/token`,
        jwks_uri: `${provider.issuer}/jwks`,
        userinfo_endpoint: `${provider.issuer}/userinfo`,
        response_types_supported: ['code'],
        id_token_signing_alg_values_supported: ['RS256'],
      });
    }
    if (request.method === 'GET' && url.pathname === '/jwks') {
      return json(response, 200, { keys: provider.keys.map(({ kid, jwk }) => ({ ...jwk, kid, use: 'sig', alg: 'RS256' })) });
    }
    if (request.method === 'GET' && url.pathname === '/authorize') {
      const q = url.searchParams;
      if (q.get('client_id') !== CLIENT_ID || q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256') {
        provider.refusals.push(`authorize: ${url.search}`);
        return json(response, 400, { error: 'invalid_request' });
      }
      const code = crypto.randomBytes(16).toString('hex');
      provider.codes.set(code, { nonce: q.get('nonce'), challenge: q.get('code_challenge'), redirect: q.get('redirect_uri') });
      const back = new URL(q.get('redirect_uri'));
      back.searchParams.set('code', code);
      back.searchParams.set('state', q.get('state'));
      response.writeHead(302, { Location: back.toString() });
      return response.end();
    }
    if (request.method === 'POST' && url.pathname === '/token') {
      let body = '';
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => {
        const form = new URLSearchParams(body);
        const grant = provider.codes.get(form.get('code'));
        provider.codes.delete(form.get('code'));
        const verifier = form.get('code_verifier') ?? '';
        const challenge = b64url(crypto.createHash('sha256').update(verifier).digest());
        if (!grant || grant.redirect !== form.get('redirect_uri') || grant.challenge !== challenge ||
            (form.get('client_id') ?? CLIENT_ID) !== CLIENT_ID) {
          provider.refusals.push(`token: ${grant ? 'wrong verifier or redirect' : 'unknown code'}`);
          return json(response, 400, { error: 'invalid_grant' });
        }
        const now = Math.floor(Date.now() / 1000);
        const exp = provider.next === 'expired' ? now - 3600 : now + 600;
        const idToken = signIdToken({
          iss: provider.issuer, aud: CLIENT_ID, sub: 'sub-owner', iat: now - 10, exp, nonce: grant.nonce,
          email: `${USER}@example.test`, email_verified: true, preferred_username: USER,
        });
        return json(response, 200, { access_token: `at-${crypto.randomUUID()}`, token_type: 'Bearer', expires_in: 600, id_token: idToken });
      });
      return undefined;
    }
    if (request.method === 'GET' && url.pathname === '/userinfo') {
      return json(response, 200, { sub: 'sub-owner', email: `${USER}@example.test`, preferred_username: USER });
    }
    return json(response, 404, { error: 'not_found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  provider.server = server;
  provider.issuer = `http://127.0.0.1:${server.address().port}`;
  return provider;
}

// The owner's dashboard token as the signed-in page keeps it.
const pageToken = (page) =>
  page.evaluate(() => window.sessionStorage.getItem('corvexa-api-key') || window.localStorage.getItem('corvexa-api-key') || '');

async function api(base, token, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: response.status, body: parsed, text };
}

// The daemon's registration ceremony, answered by the page's authenticator.
function registerPasskey(page, label) {
  return page.evaluate(async (name) => {
    const token = window.sessionStorage.getItem('corvexa-api-key') || window.localStorage.getItem('corvexa-api-key');
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` };
    const bytes = (text) => Uint8Array.from(atob(text.replaceAll('-', '+').replaceAll('_', '/')), (c) => c.charCodeAt(0));
    const text = (buffer) => btoa(String.fromCharCode(...new Uint8Array(buffer))).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
    const begin = await (await fetch('/api/auth/passkey/registration-options', { method: 'POST', headers, body: '{}' })).json();
    const publicKey = begin.options.publicKey;
    const created = await navigator.credentials.create({
      publicKey: {
        ...publicKey,
        challenge: bytes(publicKey.challenge),
        user: { ...publicKey.user, id: bytes(publicKey.user.id) },
        excludeCredentials: (publicKey.excludeCredentials ?? []).map((c) => ({ ...c, id: bytes(c.id) })),
      },
    });
    const answer = await fetch('/api/auth/passkey/registration-verify', {
      method: 'POST',
      headers,
      body: JSON.stringify({
        ceremony_id: begin.ceremony_id,
        label: name,
        credential: {
          id: created.id,
          rawId: text(created.rawId),
          type: created.type,
          response: { clientDataJSON: text(created.response.clientDataJSON), attestationObject: text(created.response.attestationObject) },
          clientExtensionResults: {},
        },
      }),
    });
    return { status: answer.status, body: await answer.json() };
  }, label);
}

// A browser context of its own with a virtual platform authenticator that
// says yes at once; `credentials` (from another authenticator) are loaded into it.
async function contextWithAuthenticator(browser, credentials = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable', { enableUI: false });
  const { authenticatorId } = await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2', transport: 'internal', hasResidentKey: true, hasUserVerification: true,
      isUserVerified: true, automaticPresenceSimulation: true,
    },
  });
  for (const credential of credentials) await cdp.send('WebAuthn.addCredential', { authenticatorId, credential });
  return { context, page, cdp, authenticatorId };
}

const signedIn = (page) => page.getByTestId('nav-agents').waitFor();

// The sign-in page at `address` opens on its single-sign-on pane while a
// provider is configured, with the provider's link; the password form (and
// the passkey button in it, when the daemon offers passkeys) is the other tab.
async function openPasswordPane(page, address = '/dashboard/') {
  const answer = await page.goto(`${page.base}${address}`);
  if (answer?.status() !== 401) fail(`${address} answered ${answer?.status()}, not the sign-in page`);
  await page.locator('#tabs').waitFor();
  if ((await page.locator('#tab-sso').getAttribute('aria-selected')) !== 'true') fail('the single-sign-on tab is not selected');
  if (await page.locator('#f').isVisible()) fail('the password form shows beside the provider links');
  const links = await page.locator('#sso a').evaluateAll((all) => all.map((a) => [a.getAttribute('href'), a.textContent]));
  if (JSON.stringify(links) !== JSON.stringify([['/api/auth/login/corp', 'Войти через Corp']])) fail(`the provider links are ${JSON.stringify(links)}`);
  await page.locator('#tab-password').click();
  await page.locator('#u').waitFor();
  if (await page.locator('#sso').isVisible()) fail('the provider links stay beside the password form');
}

async function run(home, cleanups) {
  const chromium = await prepareBrowserRun(args, home, USER, PASSWORD);
  const port = await freePort();
  const base = `http://localhost:${port}`;
  const oidc = await startOidcProvider();
  cleanups.push(() => oidc.server.close());
  // The passkey keys are top-level, so they go before the tables that
  // prepareBrowserRun wrote; the provider's tables after them.
  const config = fs.readFileSync(path.join(home, 'config.toml'), 'utf8');
  fs.writeFileSync(path.join(home, 'config.toml'), [
    'passkey_enabled = true',
    'passkey_rp_id = "localhost"',
    `passkey_rp_origin = "${base}"`,
    config,
    '[external_auth]',
    'enabled = true',
    '',
    '[[external_auth.providers]]',
    'id = "corp"',
    'display_name = "Corp"',
    `issuer_url = "${oidc.issuer}"`,
    `client_id = "${CLIENT_ID}"`,
    `redirect_url = "${base}/api/auth/callback"`,
    '',
  ].join('\n'));

  step('start the fake provider and the daemon');
  const provider = await startProvider(args.provider, [REPLY]);
  cleanups.push(() => provider.child.stdin.end());
  const daemon = await startDaemon(args.daemon, home, { CORVEXA_STATE_SECRET: crypto.randomBytes(32).toString('base64') }, `127.0.0.1:${port}`);
  cleanups.push(() => daemon.stop());
  if (await dashboardMissing(daemon.base, USER, PASSWORD)) return SKIP;

  const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: ['--no-sandbox'] });
  cleanups.push(() => browser.close());

  step('sign in with the password on the sign-in page, then register a passkey with the virtual authenticator');
  const first = await contextWithAuthenticator(browser);
  const shot = (page, name) => page.screenshot({ path: path.join(args.out, `${name}.png`), fullPage: true });
  cleanups.push(() => shot(first.page, 'last-state').catch(() => {}));
  first.page.base = base;
  await openPasswordPane(first.page);
  await shot(first.page, 'sign-in-page');
  if (!(await first.page.locator('#passkey').isHidden())) fail('a passkey is offered before any was registered');
  await first.page.locator('#u').fill(USER);
  await first.page.locator('#p').fill(PASSWORD);
  await Promise.all([first.page.waitForEvent('load'), first.page.locator('#btn').click()]);
  await first.page.goto(`${base}/dashboard/?lng=en`);
  await signedIn(first.page);
  const registered = await registerPasskey(first.page, 'virtual key');
  if (registered.status !== 200) fail(`registration answered ${registered.status}: ${JSON.stringify(registered.body)}`);
  const owner = await pageToken(first.page);
  const listed = await api(base, owner, 'GET', '/api/auth/passkey/credentials');
  if (listed.body?.credentials?.length !== 1) fail(`the passkey list is ${listed.text}`);
  const { credentials } = await first.cdp.send('WebAuthn.getCredentials', { authenticatorId: first.authenticatorId });
  if (credentials.length !== 1) fail(`the authenticator holds ${credentials.length} credentials`);

  step('a fresh browser signs in with the passkey from the sign-in page and lands where it asked');
  const second = await contextWithAuthenticator(browser, credentials);
  second.page.base = base;
  const deeper = '/dashboard/agents?lng=en#from-passkey';
  await openPasswordPane(second.page, deeper);
  await second.page.locator('#passkey').waitFor();
  await shot(second.page, 'sign-in-page-passkey');
  await Promise.all([second.page.waitForEvent('load'), second.page.locator('#passkey').click()]);
  if (second.page.url() !== `${base}${deeper}`) fail(`the passkey sign-in landed on ${second.page.url()}`);
  await signedIn(second.page);
  await shot(second.page, 'passkey-signed-in');
  const passkeyToken = await pageToken(second.page);
  if (!passkeyToken) fail('the passkey sign-in left no dashboard token');
  if ((await api(base, passkeyToken, 'GET', '/api/auth/passkey/credentials')).status !== 200) fail('the passkey session is refused');
  const after = await second.cdp.send('WebAuthn.getCredentials', { authenticatorId: second.authenticatorId });
  if (!(after.credentials[0].signCount > credentials[0].signCount)) fail('the authenticator counted no signature');

  step('a revoked passkey is no longer offered, and no longer signs in');
  const id = listed.body.credentials[0].credential_id;
  const revoked = await api(base, owner, 'DELETE', `/api/auth/passkey/credentials/${encodeURIComponent(id)}`);
  if (revoked.status !== 200) fail(`revocation answered ${revoked.status}: ${revoked.text}`);
  const third = await contextWithAuthenticator(browser, after.credentials);
  third.page.base = base;
  await openPasswordPane(third.page);
  if (!(await third.page.locator('#passkey').isHidden())) fail('the page offers a passkey after the last one was revoked');
  const refused = await third.page.evaluate(async () => {
    const answer = await fetch('/api/auth/passkey/authentication-options', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return { status: answer.status, body: await answer.json() };
  });
  if (refused.status !== 400 || refused.body.error !== 'no_passkeys') fail(`the revoked passkey's ceremony answered ${JSON.stringify(refused)}`);
  if ((await third.context.cookies(base)).some((cookie) => cookie.name === 'corvexa_session' && cookie.value !== '')) fail('a revoked passkey signed in');
  await third.context.close();
  await second.context.close();

  step('the single-sign-on redirect goes to the provider and back, signed in');
  const sso = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_LIMIT_MS);
    const answer = await page.goto(`${base}/api/auth/login/corp`);
    return { context, page, status: answer?.status() ?? 0 };
  };
  const expectSignedOut = async (attempt, what) => {
    if (attempt.status < 400) fail(`${what}: the callback answered ${attempt.status}`);
    const cookies = await attempt.context.cookies(base);
    if (cookies.some((cookie) => cookie.name === 'corvexa_session' && cookie.value !== '')) fail(`${what}: a session cookie was set`);
    await attempt.context.close();
  };
  const ok = await (async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_LIMIT_MS);
    page.base = base;
    await openPasswordPane(page, '/dashboard/?lng=en');
    await page.locator('#tab-sso').click();
    const [callback] = await Promise.all([
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/auth/callback'),
      page.locator('#sso a').click(),
    ]);
    return { context, page, status: callback.status() };
  })();
  if (ok.status !== 200) fail(`the callback answered ${ok.status}: ${await ok.page.content()}`);
  await signedIn(ok.page);
  await shot(ok.page, 'sso-signed-in');
  const ssoToken = await pageToken(ok.page);
  if ((await api(base, ssoToken, 'GET', '/api/auth/userinfo')).status !== 200) fail('the SSO session is refused');
  await ok.context.close();
  if (oidc.refusals.length > 0) fail(`the provider refused the daemon: ${oidc.refusals.join('; ')}`);

  step('after the provider rotates its key, the next sign-in still passes');
  oidc.rotate();
  const rotated = await sso();
  if (rotated.status !== 200) fail(`after the rotation the callback answered ${rotated.status}`);
  await signedIn(rotated.page);
  await rotated.context.close();

  step('a token signed with an unpublished key, and an expired one, are refused');
  oidc.next = 'stranger';
  await expectSignedOut(await sso(), 'a stranger key');
  oidc.next = 'expired';
  await expectSignedOut(await sso(), 'an expired token');
  oidc.next = 'ok';

  step('a chat page opened with attach=1 attaches its live watch of the session');
  const spawned = await api(base, owner, 'POST', '/api/agents', { manifest_toml: fakeManifest(AGENT, provider.port) });
  if (spawned.status !== 201 && spawned.status !== 200) fail(`spawn answered ${spawned.status}: ${spawned.text}`);
  const agentId = spawned.body.radur_id ?? spawned.body.id;
  const session = await api(base, owner, 'GET', `/api/agents/${agentId}/session`);
  const sessionId = session.body?.session_id;
  if (!sessionId) fail(`no session id in ${session.text}`);
  const watcher = first.page;
  await watcher.goto(`${base}/dashboard/chat?radurId=${agentId}&sessionId=${sessionId}&attach=1&lng=en`);
  await watcher.getByTestId('chat-watching').waitFor();
  await shot(watcher, 'attach-watching');

  step('a streamed turn run through the API shows its events on the watching page, and its end ends the watch');
  // The watch counts its events in the header badge while attached, and
  // "done" detaches it, taking the badge away: every text the badge shows
  // is recorded as it changes, so the counts are seen however fast the turn is.
  await watcher.evaluate(() => {
    const counts = [];
    window.watchCounts = counts;
    new MutationObserver(() => {
      const match = /\((\d+)\)/.exec(document.querySelector('[data-testid="chat-watching"]')?.textContent ?? '');
      if (match) counts.push(Number(match[1]));
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const streamed = await api(base, owner, 'POST', `/api/agents/${agentId}/message/stream`, { message: 'Tell the watcher something' });
  if (streamed.status !== 200) fail(`the streamed turn answered ${streamed.status}: ${streamed.text}`);
  const chunks = [...streamed.text.matchAll(/^event: chunk\ndata: (.*)$/gm)].map((line) => JSON.parse(line[1]).content);
  if (chunks.join('') !== REPLY) fail(`the streamed turn sent ${JSON.stringify(chunks)}: ${streamed.text}`);
  await watcher.getByTestId('chat-watching').waitFor({ state: 'detached' });
  const counts = await watcher.evaluate(() => window.watchCounts);
  if (counts.length === 0 || Math.max(...counts) < 1) fail(`the watching page counted no events of the turn: ${JSON.stringify(counts)}`);
  if (Math.max(...counts) > chunks.length + 1) fail(`the watch counted more events than the turn sent: ${JSON.stringify(counts)}`);
  await shot(watcher, 'attach-followed');
  return 0;
}

await main('browser-sign-in', run);
