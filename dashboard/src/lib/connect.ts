// The connection wizard's rules: the daemon address a user types or scans,
// and the pairing payload the mobile pairing page encodes in its QR code.

export const QR_TEXT_MAX = 4_096;

export class ConnectError extends Error {}

/** The daemon's base URL (without a final slash) from a typed or scanned address. */
export function normaliseServerUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    throw new ConnectError('Invalid server URL');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new ConnectError('Server URL must use HTTP or HTTPS');
  if (url.username !== '' || url.password !== '') throw new ConnectError('Server URL must not include credentials');
  if (url.search !== '' || url.hash !== '' || text.includes('?') || text.includes('#')) throw new ConnectError('Server URL must not include a query or fragment');
  url.pathname = `${url.pathname.replace(/\/+$/, '')}/`;
  return url.toString().replace(/\/$/, '');
}

/** An API path under the base URL, keeping a path prefix the daemon sits behind. */
export const apiUrl = (base: string, path: string) => new URL(path.replace(/^\/+/, ''), `${base}/`).toString();

export interface PairingPayload {
  base_url: string;
  token: string;
  expires_at: string;
}

function decodeBase64Url(text: string): string {
  const standard = text.replace(/-/g, '+').replace(/_/g, '/');
  const padded = standard + '='.repeat((4 - (standard.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

/** The pairing payload of a scanned QR text, checked in the order a user can act on. */
export function readPairingQr(text: string, now: number): PairingPayload {
  if (text.length > QR_TEXT_MAX) throw new ConnectError('Invalid QR code: expected a corvexa:// pairing URL');
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    throw new ConnectError('Invalid QR code: expected a corvexa:// pairing URL');
  }
  const payload = url.searchParams.get('payload');
  if (!payload) throw new ConnectError('Invalid QR code: missing payload');
  let body: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(decodeBase64Url(payload));
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('not an object');
    body = parsed as Record<string, unknown>;
  } catch {
    throw new ConnectError('Invalid QR code: could not decode payload');
  }
  if (body.v !== 1) throw new ConnectError('Unsupported QR format version');
  const expires = typeof body.expires_at === 'string' ? Date.parse(body.expires_at) : NaN;
  if (Number.isNaN(expires) || expires <= now) throw new ConnectError('QR code has expired or has an invalid expiry — refresh it on the desktop');
  const base = typeof body.base_url === 'string' ? body.base_url : '';
  if (!base.startsWith('http://') && !base.startsWith('https://')) throw new ConnectError('Invalid QR code: unexpected base_url protocol');
  return { base_url: base.replace(/\/$/, ''), token: typeof body.token === 'string' ? body.token : '', expires_at: body.expires_at as string };
}

export type DevicePlatform = 'android' | 'ios' | 'unknown';

export function devicePlatform(userAgent: string): DevicePlatform {
  if (/Android/i.test(userAgent)) return 'android';
  if (/iPhone|iPad|iPod/i.test(userAgent)) return 'ios';
  return 'unknown';
}

/** The device name the field starts with; null means the interface text's default. */
export function defaultDeviceName(userAgent: string): string | null {
  if (/Android/i.test(userAgent)) return 'Android device';
  if (/iPad/i.test(userAgent)) return 'iPad';
  if (/iPhone|iPod/i.test(userAgent)) return 'iPhone';
  return null;
}
