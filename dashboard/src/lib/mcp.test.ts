import { describe, expect, it } from 'vitest';
import {
  EMPTY_MCP_FORM,
  authKind,
  catalogInstalled,
  catalogMatches,
  installBody,
  filterServers,
  formCanSave,
  formFromServer,
  healthOf,
  joinServers,
  serverBody,
  timeoutOf,
  toolDisplayDescription,
  toolDisplayName,
  transportSummary,
  urlLooksWrong,
} from './mcp';

describe('the MCP server list', () => {
  const list = {
    configured: [
      { name: 'files', transport: { type: 'stdio', command: 'npx', args: ['-y', 'server-files'] } },
      { id: 'web-1', name: 'Web', transport: { type: 'http', url: 'https://mcp.example.com/mcp' } },
      { name: 'bare' },
    ],
    connected: [
      { name: 'files', connected: true, tools_count: 2 },
      { name: 'web-1', connected: false },
    ],
  };
  const servers = joinServers(list);

  it('joins connections on id, else name', () => {
    expect(servers.map((server) => [server.key, server.connected, server.connection?.tools_count ?? null])).toEqual([
      ['files', true, 2],
      ['web-1', false, null],
      ['bare', false, null],
    ]);
  });

  it.each([
    ['', 'all', ['files', 'web-1', 'bare']],
    ['', 'connected', ['files']],
    ['', 'disconnected', ['web-1', 'bare']],
    ['SERVER-FILES', 'all', ['files']],
    ['example.com', 'all', ['web-1']],
  ] as const)('search %j with filter %s shows %j', (search, filter, keys) => {
    expect(filterServers(servers, search, filter).map((server) => server.key)).toEqual(keys);
  });

  it('summarises transports', () => {
    expect(transportSummary(list.configured[0].transport)).toBe('npx -y server-files');
    expect(transportSummary(list.configured[1].transport)).toBe('https://mcp.example.com/mcp');
    expect(transportSummary(undefined)).toBe('—');
  });

  it.each([
    [{ name: 'a', auth_state: { state: 'authorized' } }, 'oauth'],
    [{ name: 'a', env: ['TOKEN=x'] }, 'token'],
    [{ name: 'a' }, 'none'],
    [{ name: 'a', auth_state: { state: 'needs_auth' } }, 'needs_auth'],
  ])('server %j authenticates by %s', (config, kind) => {
    expect(authKind(config)).toBe(kind);
  });

  it('strips the server prefix from tool names and descriptions', () => {
    expect(toolDisplayName('mcp_my_server_read_file', 'My-Server')).toBe('read_file');
    expect(toolDisplayName('read_file', 'My-Server')).toBe('read_file');
    expect(toolDisplayDescription('[MCP:My-Server] Reads a file', 'My-Server')).toBe('Reads a file');
    expect(toolDisplayDescription('[MCP:my-server] Reads a file', 'My-Server')).toBe('[MCP:my-server] Reads a file');
  });

  it.each([
    [{ health: [{ status: 'Ready' }, { status: 'ok' }] }, 'healthy'],
    [{ health: [{ status: 'ready' }, { status: 'failed' }] }, 'degraded'],
    [{ health: [] }, null],
    [null, null],
  ])('health %j reads %s', (body, health) => {
    expect(healthOf(body)).toBe(health);
  });
});

describe('the server form', () => {
  it('sends trimmed rows, the default timeout and headers only when given', () => {
    const form = { ...EMPTY_MCP_FORM, name: ' files ', command: ' npx ', args: [' -y ', '', 'pkg'], env: ['', ' KEY=V '], timeout: '' };
    expect(serverBody(form)).toEqual({ name: 'files', transport: { type: 'stdio', command: 'npx', args: ['-y', 'pkg'] }, timeout_secs: 30, env: ['KEY=V'] });
    const http = { ...EMPTY_MCP_FORM, name: 'w', type: 'http' as const, url: 'mcp.example.com', headers: 'Authorization: Bearer x\n \n' };
    expect(urlLooksWrong(http.url)).toBe(true);
    expect(formCanSave(http)).toBe(true);
    expect(serverBody(http)).toEqual({ name: 'w', transport: { type: 'http', url: 'mcp.example.com' }, timeout_secs: 30, env: [], headers: ['Authorization: Bearer x'] });
  });

  it.each([
    ['', 30],
    ['0', 30],
    ['abc', 30],
    ['45', 45],
    ['9000', 600],
  ])('timeout %j is sent as %d', (text, value) => {
    expect(timeoutOf(text)).toBe(value);
  });

  it.each([
    [{ ...EMPTY_MCP_FORM, name: 'x', command: ' ' }, false],
    [{ ...EMPTY_MCP_FORM, name: ' ', command: 'npx' }, false],
    [{ ...EMPTY_MCP_FORM, name: 'x', type: 'sse' as const, command: 'npx' }, false],
    [{ ...EMPTY_MCP_FORM, name: 'x', command: 'npx' }, true],
  ])('form %# can be saved: %s', (form, ok) => {
    expect(formCanSave(form)).toBe(ok);
  });

  it('fills the form from a record, a missing transport as stdio', () => {
    expect(formFromServer({ name: 'bare' })).toEqual({ ...EMPTY_MCP_FORM, name: 'bare' });
    expect(formFromServer({ name: 'w', transport: { type: 'sse', url: 'https://x' }, headers: ['A: 1', 'B: 2'], timeout_secs: 10 })).toMatchObject({
      type: 'sse',
      url: 'https://x',
      headers: 'A: 1\nB: 2',
      timeout: '10',
    });
  });
});

describe('the MCP marketplace', () => {
  const entry = { id: 'github', name: 'GitHub', description: 'Issues and pulls', category: 'dev', tags: ['git', 'code'], required_env: [{ name: 'GITHUB_TOKEN', is_secret: true }] };

  it('counts a template installed when a configured server came from it', () => {
    expect(catalogInstalled(entry, [{ name: 'gh', template_id: 'github' }])).toBe(true);
    expect(catalogInstalled({ ...entry, installed: false }, [{ name: 'other', template_id: 'slack' }])).toBe(false);
    expect(catalogInstalled({ ...entry, installed: true }, [])).toBe(true);
  });

  it.each([
    ['', true],
    ['GIT', true],
    ['pulls', true],
    ['DEV', true],
    ['slack', false],
  ])('search %j matches: %s', (search, matches) => {
    expect(catalogMatches(entry, search)).toBe(matches);
  });

  it('sends credentials only when the template needs them, without blanks', () => {
    expect(installBody(entry, { GITHUB_TOKEN: 'ghp_x', EXTRA: ' ' })).toEqual({ template_id: 'github', credentials: { GITHUB_TOKEN: 'ghp_x' } });
    expect(installBody({ id: 'time' }, {})).toEqual({ template_id: 'time' });
  });
});
