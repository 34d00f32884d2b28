// The one module through which the dashboard talks to the daemon: the error
// type, the stored credential, the headers every request carries, the request
// functions with their deadlines, the sign-in calls and the WebSocket address
// builder. Pages call the endpoint functions in endpoints.ts, never fetch.

export const TOKEN_KEY = 'corvexa-api-key';
export const LANGUAGE_KEY = 'i18nextLng';
export const SURFACE_HEADER = 'X-Corvexa-Surface';
export const SURFACE = 'dashboard';

export const DEADLINE_MS = {
  read: 30_000,
  post: 60_000,
  long: 300_000,
  logout: 10_000,
  authCheck: 5_000,
} as const;

/** Number of attempts the stored-token check makes when the daemon does not answer. */
const VERIFY_ATTEMPTS = 3;
const VERIFY_RETRY_DELAY_MS = 1_000;

/** A failed request: HTTP status, the API's error code (else "HTTP_<status>") and the message. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
  }

  /** Reads the API's error body (or a bare "detail") from a failed response. */
  static async fromResponse(response: Response): Promise<ApiError> {
    const status = response.status;
    const fallbackMessage = response.statusText || `HTTP ${status}`;
    let message = response.statusText;
    let code = `HTTP_${status}`;
    let text: string;
    try {
      text = await response.text();
    } catch {
      return new ApiError(status, code, fallbackMessage);
    }
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      return new ApiError(status, code, message || `HTTP ${status}`);
    }
    if (isObject(body)) {
      const errorObject = isObject(body.error) ? body.error : null;
      const found = [errorObject?.message, body.detail, body.message, body.error].find(
        (candidate) => typeof candidate === 'string',
      );
      if (typeof found === 'string') message = found;
      if (errorObject) {
        if (typeof errorObject.code === 'string') code = errorObject.code;
      } else if (typeof body.code === 'string') {
        code = body.code;
      }
    }
    return new ApiError(status, code, message || `HTTP ${status}`);
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The form in which toasts and inline error states show a failure. */
export function errorDisplay(error: unknown, fallback: string, withCause = false): string {
  if (error instanceof ApiError) {
    let text = `[${error.status}] ${error.message}`;
    if (withCause) {
      let cause: unknown = (error as { cause?: unknown }).cause;
      for (let depth = 0; depth < 5 && cause !== undefined && cause !== null; depth += 1) {
        const causeText = cause instanceof Error ? cause.message : typeof cause === 'string' ? cause : '';
        if (causeText && causeText !== error.message) {
          text += `: ${causeText}`;
          break;
        }
        cause = cause instanceof Error ? (cause as { cause?: unknown }).cause : undefined;
      }
    }
    return text;
  }
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return fallback;
}

// ---- credential ----------------------------------------------------------

function safeGet(storage: () => Storage, key: string): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

function safeSet(storage: () => Storage, key: string, value: string | null): void {
  try {
    if (value === null) storage().removeItem(key);
    else storage().setItem(key, value);
  } catch {
    // Storage can be disabled (private mode, sandboxed frames); the token then lives for this call only.
  }
}

const session = () => window.sessionStorage;
const local = () => window.localStorage;

/** The stored bearer token: the tab's session storage first, then a stale local-storage copy. */
export function getToken(): string {
  return safeGet(session, TOKEN_KEY) || safeGet(local, TOKEN_KEY) || '';
}

export function hasToken(): boolean {
  return getToken() !== '';
}

let unauthorizedHandler: (() => void) | null = null;
let unauthorizedFired = false;

export function storeToken(token: string): void {
  safeSet(session, TOKEN_KEY, token);
  safeSet(local, TOKEN_KEY, null);
  unauthorizedFired = false;
}

export function clearToken(): void {
  safeSet(session, TOKEN_KEY, null);
  safeSet(local, TOKEN_KEY, null);
}

/** Registers the shell's return-to-sign-in callback; it fires once per burst of 401 answers. */
export function setUnauthorizedHandler(handler: (() => void) | null): void {
  unauthorizedHandler = handler;
  unauthorizedFired = false;
}

function noteUnauthorized(status: number): void {
  if (status !== 401 || unauthorizedHandler === null || unauthorizedFired) return;
  unauthorizedFired = true;
  clearToken();
  unauthorizedHandler();
}

/** The interface language as the text library keeps it, else the browser's, else "en". */
export function interfaceLanguage(): string {
  const stored = safeGet(local, LANGUAGE_KEY);
  if (stored) return stored;
  if (typeof navigator !== 'undefined' && navigator.language) return navigator.language;
  return 'en';
}

/** The caller's headers plus the language, bearer and surface headers. */
export function commonHeaders(callerHeaders: Record<string, string> = {}): Headers {
  const headers = new Headers(callerHeaders);
  headers.set('Accept-Language', interfaceLanguage());
  const token = getToken();
  if (token) headers.set('Authorization', `Bearer ${token}`);
  if (!headers.has(SURFACE_HEADER)) headers.set(SURFACE_HEADER, SURFACE);
  return headers;
}

// ---- request functions ---------------------------------------------------

function timeoutError(deadlineMs: number): Error {
  return new Error(`Request timeout after ${Math.round(deadlineMs / 1000)}s - operation may still be running`);
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException
    ? error.name === 'AbortError' || error.name === 'TimeoutError'
    : error instanceof Error && (error.name === 'AbortError' || error.name === 'TimeoutError');
}

/** Fetches under a timer; a timer abort becomes the timeout error. Returns the raw response. */
export async function fetchWithDeadline(
  path: string,
  init: RequestInit = {},
  deadlineMs: number = DEADLINE_MS.read,
): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), deadlineMs);
  try {
    return await fetch(path, { ...init, signal: controller.signal });
  } catch (error) {
    if (controller.signal.aborted || isAbort(error)) throw timeoutError(deadlineMs);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

async function failIfNotOk(response: Response): Promise<Response> {
  if (response.ok) return response;
  noteUnauthorized(response.status);
  throw await ApiError.fromResponse(response);
}

async function readJson<T>(response: Response): Promise<T> {
  const text = await response.text();
  return (text ? JSON.parse(text) : {}) as T;
}

/** The parsed JSON answer of a raw request; a failed answer goes through the 401 check and throws `ApiError`. */
export async function readOk<T>(response: Response): Promise<T> {
  return readJson<T>(await failIfNotOk(response));
}

async function send(method: string, path: string, body?: string, contentType?: string): Promise<Response> {
  const headers = commonHeaders(contentType ? { 'Content-Type': contentType } : {});
  return failIfNotOk(await fetchWithDeadline(path, { method, headers, body }, DEADLINE_MS.read));
}

export async function getJson<T = unknown>(path: string): Promise<T> {
  return readJson<T>(await send('GET', path));
}

export async function getText(path: string): Promise<string> {
  return (await send('GET', path)).text();
}

export async function putJson<T = unknown>(path: string, body: unknown): Promise<T> {
  return readJson<T>(await send('PUT', path, JSON.stringify(body), 'application/json'));
}

export async function patchJson<T = unknown>(path: string, body: unknown): Promise<T> {
  return readJson<T>(await send('PATCH', path, JSON.stringify(body), 'application/json'));
}

// TOML goes out as application/toml, never text/plain: the daemon takes raw
// text only with a type no page of another site could send without asking.
const TOML = 'application/toml; charset=utf-8';

export async function putToml<T = unknown>(path: string, toml: string): Promise<T> {
  return readJson<T>(await send('PUT', path, toml, TOML));
}

export async function postToml<T = unknown>(path: string, toml: string): Promise<T> {
  return readJson<T>(await send('POST', path, toml, TOML));
}

export async function deleteJson<T = unknown>(path: string): Promise<T> {
  const response = await send('DELETE', path, undefined, 'application/json');
  if (response.status === 204 || response.headers.get('content-length') === '0') return {} as T;
  return readJson<T>(response);
}

export interface PostOptions {
  deadlineMs?: number;
  signal?: AbortSignal;
}

/** JSON POST under its own abort controller; a caller abort rejects with "Aborted", a timer abort with the timeout. */
export async function postJson<T = unknown>(path: string, body: unknown, options: PostOptions = {}): Promise<T> {
  const deadlineMs = options.deadlineMs ?? DEADLINE_MS.post;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, deadlineMs);
  const onCallerAbort = () => controller.abort();
  const callerSignal = options.signal;
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort();
    else callerSignal.addEventListener('abort', onCallerAbort);
  }
  try {
    let response: Response;
    try {
      response = await fetch(path, {
        method: 'POST',
        headers: commonHeaders({ 'Content-Type': 'application/json' }),
        body: JSON.stringify(body),
        signal: controller.signal,
      });
    } catch (error) {
      if (timedOut) throw timeoutError(deadlineMs);
      if (controller.signal.aborted) throw new DOMException('Aborted', 'AbortError');
      throw error;
    }
    clearTimeout(timer);
    return readJson<T>(await failIfNotOk(response));
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  }
}

// ---- sign-in -------------------------------------------------------------

export type AuthMode = 'none' | 'api_key' | 'credentials' | 'hybrid' | string;

export interface SsoProvider {
  id: string;
  display_name: string;
}

export interface DashboardAuth {
  mode: AuthMode;
  ssoProviders: SsoProvider[];
}

// The two sign-in checks the shell makes first, when started at boot: their
// requests then run while the interface is still being drawn, and the shell's
// first call of each takes the answer instead of asking again.
let earlyDashboardAuth: Promise<DashboardAuth> | null = null;
let earlyTokenCheck: Promise<boolean> | null = null;

/** Starts the sign-in mode and stored-token checks ahead of the shell's first use of them. */
export function startEarlyAuthChecks(): void {
  earlyDashboardAuth = askDashboardAuth();
  earlyTokenCheck = hasToken() ? askStoredToken() : null;
}

/** The sign-in mode; never throws: any failure reads as mode "none". */
export function checkDashboardAuth(): Promise<DashboardAuth> {
  const early = earlyDashboardAuth;
  earlyDashboardAuth = null;
  return early ?? askDashboardAuth();
}

async function askDashboardAuth(): Promise<DashboardAuth> {
  const none: DashboardAuth = { mode: 'none', ssoProviders: [] };
  try {
    const response = await fetchWithDeadline('/api/auth/dashboard-check', {}, DEADLINE_MS.authCheck);
    if (!response.ok) return none;
    const body = (await response.json()) as Record<string, unknown>;
    const providers = Array.isArray(body.sso_providers) ? body.sso_providers : [];
    return {
      mode: typeof body.mode === 'string' && body.mode ? body.mode : 'none',
      ssoProviders: providers
        .filter(isObject)
        .map((entry) => {
          const id = entry.id === undefined || entry.id === null ? '' : String(entry.id);
          const name = entry.display_name ?? entry.id;
          return { id, display_name: name === undefined || name === null ? '' : String(name) };
        })
        .filter((entry) => entry.id !== ''),
    };
  } catch {
    return none;
  }
}

export interface LoginAnswer {
  ok?: boolean;
  token?: string;
  error?: string;
  requires_totp?: boolean;
  [key: string]: unknown;
}

/** Password sign-in; stores the issued token. Never throws. */
export async function dashboardLogin(username: string, password: string, totpCode?: string): Promise<LoginAnswer> {
  try {
    const body: Record<string, string> = { username, password };
    if (totpCode) body.totp_code = totpCode;
    const response = await fetchWithDeadline(
      '/api/auth/dashboard-login',
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
      DEADLINE_MS.post,
    );
    const answer = (await response.json()) as LoginAnswer;
    if (answer.ok === true && typeof answer.token === 'string' && answer.token) storeToken(answer.token);
    return answer;
  } catch (error) {
    return { ok: false, error: (error instanceof Error && error.message) || 'Network error' };
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Whether the daemon still accepts the stored token; a 401 clears it. */
export function verifyStoredToken(): Promise<boolean> {
  const early = earlyTokenCheck;
  earlyTokenCheck = null;
  // A token stored since the early check began is checked afresh.
  return early && hasToken() ? early : askStoredToken();
}

async function askStoredToken(): Promise<boolean> {
  if (!hasToken()) return false;
  for (let attempt = 1; attempt <= VERIFY_ATTEMPTS; attempt += 1) {
    try {
      const response = await fetchWithDeadline('/api/security', { headers: commonHeaders() }, DEADLINE_MS.read);
      if (response.status === 401) {
        clearToken();
        return false;
      }
      return response.ok;
    } catch {
      if (attempt < VERIFY_ATTEMPTS) await sleep(VERIFY_RETRY_DELAY_MS);
    }
  }
  return false;
}

/** Ends the dashboard session; failures are ignored and the token is cleared in every case. */
export async function logout(): Promise<void> {
  try {
    const headers = new Headers({ 'Accept-Language': interfaceLanguage() });
    const token = getToken();
    if (token) headers.set('Authorization', `Bearer ${token}`);
    await fetchWithDeadline('/api/auth/logout', { method: 'POST', headers, credentials: 'same-origin' }, DEADLINE_MS.logout);
  } catch {
    // The local token is dropped below whatever the daemon answered.
  } finally {
    clearToken();
  }
}

// ---- protected files -----------------------------------------------------

const FILE_ID = '[A-Za-z0-9_-]+';
const IMAGE_PATH = new RegExp(`^/api/(?:uploads/${FILE_ID}|media/artifacts/${FILE_ID}|agents/${FILE_ID}/avatar|users/me/avatar)$`);
const DOWNLOAD_PATH = new RegExp(`^/api/(?:uploads|media/artifacts)/${FILE_ID}$`);

async function fetchProtected(path: string, signal?: AbortSignal): Promise<Blob> {
  const response = await fetch(path, { headers: commonHeaders(), signal });
  return (await failIfNotOk(response)).blob();
}

/** The bytes of an upload, a media artefact or an avatar; any other path is refused without a request. */
export function fetchAuthenticatedImage(path: string, signal?: AbortSignal): Promise<Blob> {
  if (!IMAGE_PATH.test(path)) return Promise.reject(new Error('Authenticated image path is not allowed'));
  return fetchProtected(path, signal);
}

/** The download path of a URL or path, or null when it is not an upload or media artefact of this daemon. */
export function downloadPath(input: string): string | null {
  const trimmed = input.trim();
  if (trimmed === '' || trimmed.startsWith('//')) return null;
  let path: string;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(trimmed)) {
    try {
      path = new URL(trimmed).pathname;
    } catch {
      return null;
    }
  } else {
    path = trimmed.split(/[?#]/, 1)[0];
  }
  return DOWNLOAD_PATH.test(path) ? path : null;
}

/** The bytes of an upload or media artefact, always fetched from the page's own origin. */
export function fetchAuthenticatedDownload(input: string, signal?: AbortSignal): Promise<Blob> {
  const path = downloadPath(input);
  if (path === null) return Promise.reject(new Error('Authenticated download path is not allowed'));
  return fetchProtected(path, signal);
}

// ---- sockets and helpers -------------------------------------------------

export interface WebSocketTarget {
  url: string;
  protocols: string[];
}

/** The absolute socket URL on the page's host and the bearer sub-protocol, when a token is stored. */
export function buildWebSocketTarget(path: string): WebSocketTarget {
  const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
  const token = getToken();
  return { url: `${scheme}${window.location.host}${path}`, protocols: token ? [`bearer.${token}`] : [] };
}

export function isDaemonUnavailable(error: unknown): boolean {
  const status = isObject(error) || error instanceof Error ? (error as { status?: unknown }).status : undefined;
  return status === 502 || status === 503;
}

/** The daemon answers 501 for a route whose subsystem this build does not contain yet. */
export function isNotBuilt(error: unknown): boolean {
  return error instanceof ApiError && error.status === 501;
}

/** Encodes one path parameter, "/" included. */
export const seg = (value: string) => encodeURIComponent(value);

/**
 * Follows a local reference ("#/a/b") of the configuration schema from its
 * root. Other references, and a step into something that is not an object,
 * resolve to nothing.
 */
export function resolveSchemaRef(schema: unknown, ref: string): unknown {
  if (!ref.startsWith('#/')) return undefined;
  let node: unknown = schema;
  for (const step of ref.slice(2).split('/')) {
    if (typeof node !== 'object' || node === null || !Object.prototype.hasOwnProperty.call(node, step)) return undefined;
    node = (node as Record<string, unknown>)[step];
  }
  return node;
}
