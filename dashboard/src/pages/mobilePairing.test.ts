import { describe, expect, it } from 'vitest';
import { countdownText, secondsLeft } from './MobilePairingPage';

describe('pairing countdown', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  it.each([
    ['2026-01-01T00:04:05Z', 245, '4:05'],
    ['2026-01-01T00:00:00.001Z', 1, '0:01'],
    ['2025-12-31T23:59:00Z', 0, '0:00'],
    ['not a time', 0, '0:00'],
    [undefined, 0, '0:00'],
  ])('%j leaves %d s, shown %j', (expiresAt, secs, text) => {
    expect(secondsLeft(expiresAt, now)).toBe(secs);
    expect(countdownText(secondsLeft(expiresAt, now))).toBe(text);
  });
});
