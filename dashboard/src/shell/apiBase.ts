// Points the dashboard at another daemon when the desktop window loaded it
// from its own page scheme: the window passes the daemon's base URL in the
// "#api=" hash once, the base is remembered, and from then on the page's
// fetch and WebSocket constructors send daemon paths to that base.

export const API_BASE_KEY = 'corvexa-api-base';
export const API_HASH_PREFIX = '#api=';
export const REDIRECTED_PREFIXES = ['/api/', '/dashboard/', '/locales/', '/.well-known/', '/a2a/', '/connect', '/hooks/', '/mcp'];

const hasPrefix = (path: string) => REDIRECTED_PREFIXES.some((prefix) => path.startsWith(prefix));

function parseUrl(text: string, base?: string): URL | null {
  try {
    return new URL(text, base);
  } catch {
    return null;
  }
}

/** The base URL without trailing "/", or null when the text is not an HTTP or HTTPS URL. */
export function normalizeBase(text: string | null | undefined): string | null {
  if (!text) return null;
  const url = parseUrl(text);
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return null;
  return text.replace(/\/+$/, '');
}

/** The WebSocket form of an HTTP(S) base, or null. */
export function webSocketBase(base: string): string | null {
  if (base.startsWith('https://')) return `wss://${base.slice('https://'.length)}`;
  if (base.startsWith('http://')) return `ws://${base.slice('http://'.length)}`;
  return null;
}

export interface PageOrigin {
  protocol: string;
  host: string;
}

/** Where a page request goes: the redirected URL, or null to fetch it unchanged. */
export function redirectedRequestUrl(input: string, base: string, page: PageOrigin): string | null {
  if (input.startsWith('/') && !input.startsWith('//')) return hasPrefix(input) ? base + input : null;
  const url = parseUrl(input);
  if (!url) return null;
  const rest = url.pathname + url.search + url.hash;
  if (!hasPrefix(url.pathname)) return null;
  if (url.protocol === page.protocol && url.host === page.host) return base + rest;
  if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname === 'localhost') return base + rest;
  return null;
}

/** Where a socket opens: the redirected URL, or null to open it unchanged. */
export function redirectedSocketUrl(input: string, wsBase: string, page: PageOrigin): string | null {
  if (input.startsWith('/') && !input.startsWith('//')) return hasPrefix(input) ? wsBase + input : null;
  const url = parseUrl(input);
  if (!url || !hasPrefix(url.pathname)) return null;
  const rest = url.pathname + url.search;
  if ((url.protocol === 'ws:' || url.protocol === 'wss:') && url.hostname === 'localhost') return wsBase + rest;
  if (url.protocol === page.protocol && url.host === page.host) return wsBase + rest;
  return null;
}

/**
 * Runs once at boot. Does nothing for pages served over HTTP or HTTPS; in the
 * desktop window it remembers a base passed in the hash and wraps fetch and
 * WebSocket so that daemon paths reach that base.
 */
export function applyDesktopApiBase(win: Window & typeof globalThis = window): void {
  const { protocol, host, hash } = win.location;
  if (protocol === 'http:' || protocol === 'https:') return;
  if (hash.startsWith(API_HASH_PREFIX)) {
    let decoded = '';
    try {
      decoded = decodeURIComponent(hash.slice(API_HASH_PREFIX.length));
    } catch {
      decoded = '';
    }
    const base = normalizeBase(decoded);
    if (base) {
      try {
        win.localStorage.setItem(API_BASE_KEY, base);
      } catch {
        // Not remembered: the hash still applies to this start below only if stored.
      }
    }
    win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
  }
  let stored: string | null = null;
  try {
    stored = win.localStorage.getItem(API_BASE_KEY);
  } catch {
    stored = null;
  }
  const base = normalizeBase(stored);
  if (!base) return;
  const page: PageOrigin = { protocol, host };

  const originalFetch = win.fetch.bind(win);
  win.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const text = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const target = redirectedRequestUrl(text, base, page);
    if (target === null) return originalFetch(input, init);
    return input instanceof Request ? originalFetch(new Request(target, input), init) : originalFetch(target, init);
  };

  const wsBase = webSocketBase(base);
  if (!wsBase) return;
  const OriginalWebSocket = win.WebSocket;
  class RedirectedWebSocket extends OriginalWebSocket {
    constructor(url: string | URL, protocols?: string | string[]) {
      const text = typeof url === 'string' ? url : url.href;
      super(redirectedSocketUrl(text, wsBase!, page) ?? url, protocols);
    }
  }
  win.WebSocket = RedirectedWebSocket;
}
