import { describe, expect, it } from 'vitest';
import { apiUrl, defaultDeviceName, devicePlatform, normaliseServerUrl, readPairingQr } from './connect';

const encode = (value: unknown) => btoa(JSON.stringify(value)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const NOW = Date.parse('2026-01-01T00:00:00Z');
const qr = (body: unknown) => `corvexa://pair?payload=${encode(body)}`;
const good = { v: 1, base_url: 'http://10.0.0.2:4545/', token: 'tok', expires_at: '2026-01-01T00:05:00Z' };

describe('server address', () => {
  it('keeps a path prefix, drops trailing slashes and resolves API paths under it', () => {
    const base = normaliseServerUrl(' https://host.example/radur/// ');
    expect(base).toBe('https://host.example/radur');
    expect(apiUrl(base, '/api/health')).toBe('https://host.example/radur/api/health');
    expect(apiUrl(normaliseServerUrl('http://h:4545'), 'api/health')).toBe('http://h:4545/api/health');
  });

  it.each([
    ['not a url', 'Invalid server URL'],
    ['ftp://h', 'Server URL must use HTTP or HTTPS'],
    ['http://u:p@h', 'Server URL must not include credentials'],
    ['http://h/?x=1', 'Server URL must not include a query or fragment'],
    ['http://h/#top', 'Server URL must not include a query or fragment'],
  ])('refuses %j', (text, message) => expect(() => normaliseServerUrl(text)).toThrow(message));
});

describe('pairing QR code', () => {
  it('reads the payload, padding optional, and drops one trailing slash of the base', () => {
    expect(readPairingQr(qr(good), NOW)).toEqual({ base_url: 'http://10.0.0.2:4545', token: 'tok', expires_at: good.expires_at });
  });

  it.each([
    ['plain text', 'Invalid QR code: expected a corvexa:// pairing URL'],
    ['corvexa://pair?x=1', 'Invalid QR code: missing payload'],
    ['corvexa://pair?payload=%%%', 'Invalid QR code: could not decode payload'],
    [`corvexa://pair?payload=${encode([1])}`, 'Invalid QR code: could not decode payload'],
    [qr({ ...good, v: 2 }), 'Unsupported QR format version'],
    [qr({ ...good, expires_at: '2025-12-31T23:59:59Z' }), 'QR code has expired or has an invalid expiry — refresh it on the desktop'],
    [qr({ ...good, expires_at: 'soon' }), 'QR code has expired or has an invalid expiry — refresh it on the desktop'],
    [qr({ ...good, base_url: 'file:///etc' }), 'Invalid QR code: unexpected base_url protocol'],
  ])('refuses %j', (text, message) => expect(() => readPairingQr(text, NOW)).toThrow(message));

  it('names the device and its platform from the user agent', () => {
    expect([devicePlatform('Mozilla/5.0 (Linux; Android 14)'), devicePlatform('(iPad; CPU OS 17)'), devicePlatform('X11; Linux')]).toEqual(['android', 'ios', 'unknown']);
    expect([defaultDeviceName('Android'), defaultDeviceName('iPad'), defaultDeviceName('iPod touch'), defaultDeviceName('X11')]).toEqual([
      'Android device',
      'iPad',
      'iPhone',
      null,
    ]);
  });
});
