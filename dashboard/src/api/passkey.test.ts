import { describe, expect, it } from 'vitest';
import { base64UrlToBytes, bytesToBase64Url, creationOptionsOf } from './passkey';

describe('passkey field conversion', () => {
  it('round-trips bytes of every padding length through base64url without + / or =', () => {
    for (const bytes of [[], [255], [251, 255], [0, 62, 63], [250, 251, 252, 253]]) {
      const text = bytesToBase64Url(new Uint8Array(bytes));
      expect(text).not.toMatch(/[+/=]/);
      expect([...base64UrlToBytes(text)]).toEqual(bytes);
    }
  });

  it('turns the challenge, the user id and excluded credential ids of enrolment options into bytes', () => {
    const options = creationOptionsOf({
      challenge: 'AAE',
      rp: { name: 'Radur' },
      user: { id: '-_8', name: 'admin', displayName: 'Admin' },
      excludeCredentials: [{ type: 'public-key', id: 'Ag' }],
    });
    expect([...(options.challenge as Uint8Array)]).toEqual([0, 1]);
    expect([...(options.user.id as Uint8Array)]).toEqual([251, 255]);
    expect(options.user.name).toBe('admin');
    expect([...(options.excludeCredentials![0].id as Uint8Array)]).toEqual([2]);
    expect(options.rp).toEqual({ name: 'Radur' });
  });
});
