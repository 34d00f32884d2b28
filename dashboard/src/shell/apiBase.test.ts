import { describe, expect, it } from 'vitest';
import { normalizeBase, redirectedRequestUrl, redirectedSocketUrl, webSocketBase } from './apiBase';

const page = { protocol: 'cvconnect:', host: 'localhost' };
const base = 'https://daemon.example:4545';

describe('desktop API base', () => {
  it('accepts only HTTP(S) bases and drops trailing slashes', () => {
    expect(normalizeBase('https://daemon.example:4545//')).toBe(base);
    expect(normalizeBase('javascript:alert(1)')).toBeNull();
    expect(normalizeBase('file:///etc')).toBeNull();
    expect(webSocketBase(base)).toBe('wss://daemon.example:4545');
  });

  it.each([
    ['/api/agents', `${base}/api/agents`],
    ['/locales/en.json', `${base}/locales/en.json`],
    ['/mcp', `${base}/mcp`],
    ['/other/file.js', null],
    ['//evil.example/api/x', null],
    ['cvconnect://localhost/api/agents?x=1', `${base}/api/agents?x=1`],
    ['http://localhost:9999/dashboard/app.js#h', `${base}/dashboard/app.js#h`],
    ['https://elsewhere.example/api/agents', null],
    ['http://localhost:9999/private', null],
  ])('request %s', (input, expected) => {
    expect(redirectedRequestUrl(input, base, page)).toBe(expected);
  });

  it.each([
    ['ws://localhost/api/agents/a/ws?session_id=s', 'wss://daemon.example:4545/api/agents/a/ws?session_id=s'],
    ['/api/terminal/ws', 'wss://daemon.example:4545/api/terminal/ws'],
    ['wss://elsewhere.example/api/x', null],
    ['ws://localhost/not-daemon', null],
  ])('socket %s', (input, expected) => {
    expect(redirectedSocketUrl(input, 'wss://daemon.example:4545', page)).toBe(expected);
  });
});
