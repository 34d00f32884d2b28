import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveSchemaRef } from './client';
import * as api from './endpoints';

interface Sent {
  method: string;
  url: string;
  body: unknown;
  contentType: string | null;
}

let sent: Sent[] = [];
let reply: unknown = {};

beforeEach(() => {
  sent = [];
  reply = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const headers = new Headers(init.headers);
      sent.push({
        method: init.method ?? 'GET',
        url,
        body: typeof init.body === 'string' && init.body.startsWith('{') ? JSON.parse(init.body) : undefined,
        contentType: headers.get('Content-Type'),
      });
      return new Response(JSON.stringify(reply), { status: 200 });
    }),
  );
});

afterEach(() => vi.unstubAllGlobals());

type Case = [string, () => Promise<unknown>, string, string, unknown?];

async function check(cases: Case[]) {
  for (const [name, call, method, url, body] of cases) {
    sent = [];
    await call();
    expect(sent, name).toHaveLength(1);
    expect({ method: sent[0].method, url: sent[0].url, body: sent[0].body }, name).toEqual({ method, url, body });
  }
}

describe('endpoint functions', () => {
  it('build method, encoded path and body for sign-in, vault and session rows', async () => {
    await check([
      ['password change, only what changes', () => api.changePassword('old', '', 'neo'), 'POST', '/api/auth/change-password', { current_password: 'old', new_username: 'neo' }],
      ['passkey delete', () => api.deletePasskey('a/b'), 'DELETE', '/api/auth/passkey/credentials/a%2Fb'],
      ['vault write', () => api.setVaultKey('K 1', 'v'), 'PUT', '/api/vault/keys/K%201', { value: 'v' }],
      ['session create without fields', () => api.createAgentSession('a'), 'POST', '/api/agents/a/sessions', {}],
      ['session create', () => api.createAgentSession('a', 'L', 'w'), 'POST', '/api/agents/a/sessions', { label: 'L', workspace_id: 'w' }],
      ['shadowed', () => api.getShadowedMessages('a', 's 1'), 'GET', '/api/agents/a/session/shadowed?session_id=s+1'],
      ['context without session', () => api.getSessionContext('a'), 'GET', '/api/agents/a/session/context'],
      ['todo update', () => api.updateTodo('a', 's', 't?', 'done'), 'PATCH', '/api/agents/a/sessions/s/todos/t%3F', { status: 'done' }],
      ['pin', () => api.setSessionPinned('s', true), 'PUT', '/api/sessions/s/pin', { pinned: true }],
      ['all sessions', () => api.listAllSessions(), 'GET', '/api/sessions?limit=500'],
      ['approve without code', () => api.approveWithCode('x'), 'POST', '/api/approvals/x/approve', {}],
      ['approve with code', () => api.approveWithCode('x', '123456'), 'POST', '/api/approvals/x/approve', { totp_code: '123456' }],
      ['totp revoke', () => api.revokeApprovalTotp('9'), 'POST', '/api/approvals/totp/revoke', { code: '9' }],
      ['memory add', () => api.addMemory('hi', undefined, 'r'), 'POST', '/api/memory', { messages: [{ role: 'user', content: 'hi' }], radur_id: 'r' }],
      ['config set', () => api.setConfigValue('a.b', 3), 'POST', '/api/config/set', { path: 'a.b', value: 3 }],
    ]);
  });

  it('encode queries: only set parameters, counts floored and clamped', async () => {
    await check([
      ['usage, nothing set', () => api.usageSummary(), 'GET', '/api/usage/summary'],
      ['usage range and extras', () => api.listUsage({ start_date: '2026-01-01', radur_id: 'a', model: undefined }), 'GET', '/api/usage?start_date=2026-01-01&radur_id=a'],
      ['daily with days', () => api.usageDaily({}, 7), 'GET', '/api/usage/daily?days=7'],
      ['daily with a date drops days', () => api.usageDaily({ end_date: '2026-02-01' }, 7), 'GET', '/api/usage/daily?end_date=2026-02-01'],
      ['approval audit', () => api.approvalAudit({ limit: 10, offset: 0, tool_name: 'a&b' }), 'GET', '/api/approvals/audit?limit=10&offset=0&tool_name=a%26b'],
      ['audit 0', () => api.recentAudit(0), 'GET', '/api/audit/recent?n=1'],
      ['audit 5000', () => api.recentAudit(5000), 'GET', '/api/audit/recent?n=1000'],
      ['audit none', () => api.recentAudit(), 'GET', '/api/audit/recent?n=200'],
      ['audit NaN', () => api.recentAudit(Number.NaN), 'GET', '/api/audit/recent?n=200'],
      ['comms events', () => api.commsEvents(900.7), 'GET', '/api/comms/events?limit=500'],
      ['memory list defaults', () => api.listMemories(null), 'GET', '/api/memory?offset=0&limit=20'],
      ['memory list agent', () => api.listMemories('a', { offset: -3, limit: 2.9, level: 'L' }), 'GET', '/api/memory/agents/a?offset=0&limit=2&level=L'],
      ['memory search', () => api.searchMemories(null, 'x y', 0), 'GET', '/api/memory/search?q=x+y&limit=1'],
      ['audit query skips empty', () => api.queryAudit({ action: 'login', user: '', since: null }), 'GET', '/api/audit/query?action=login'],
    ]);
  });

  it('build agent, configuration and workflow rows', async () => {
    await check([
      ['kill', () => api.killAgent('a b'), 'DELETE', '/api/agents/a%20b?confirm=true'],
      ['suspend', () => api.suspendAgent('a'), 'PUT', '/api/agents/a/suspend', {}],
      [
        'hand runtime, cleaned',
        () => api.setHandRuntimeConfig('h', { max_tokens: null, temperature: 0.2, api_key_env: ' KEY ', base_url: ' http://x ' }),
        'PATCH',
        '/api/agents/h/hand-runtime-config',
        { temperature: 0.2, api_key_env: 'KEY', base_url: 'http://x' },
      ],
      ['model of a hand agent', () => api.updateAgentConfiguration({ id: 'h', is_hand: true }, { model: 'm', provider: 'p' }), 'PATCH', '/api/agents/h/hand-runtime-config', { model: 'm', provider: 'p' }],
      ['web search of another agent', () => api.updateAgentConfiguration({ id: 'a' }, { web_search_augmentation: 'always' }), 'PATCH', '/api/agents/a/config', { web_search_augmentation: 'always' }],
      ['session label', () => api.setSessionLabel('s/1', 'Plan'), 'PUT', '/api/sessions/s%2F1/label', { label: 'Plan' }],
      ['session pin', () => api.setSessionPinned('s', true), 'PUT', '/api/sessions/s/pin', { pinned: true }],
      ['file write', () => api.putAgentFile('a', 'SOUL.md', 'x'), 'PUT', '/api/agents/a/files/SOUL.md', { content: 'x' }],
      ['workspace rename', () => api.renameWorkspace('a', 'w/1', 'N'), 'PATCH', '/api/agents/a/workspaces/w%2F1', { name: 'N' }],
      ['skills with version', () => api.putAgentSkills('a', ['s'], 'v3'), 'PUT', '/api/agents/a/skills', { skills: ['s'], expected_version: 'v3' }],
      ['channels without version', () => api.putAgentChannels('a', []), 'PUT', '/api/agents/a/channels', { channels: [] }],
      ['tools at top level', () => api.putAgentTools('a', { tool_allowlist: ['x'] }, 'v1'), 'PUT', '/api/agents/a/tools', { tool_allowlist: ['x'], expected_version: 'v1' }],
      ['events default limit', () => api.listAgentEvents('a'), 'GET', '/api/agents/a/events?limit=30'],
      ['restore keeps the version id', () => api.restoreManifestVersion('a', 'v:1'), 'POST', '/api/agents/a/manifest-history/v:1/restore', {}],
      ['workflow run', () => api.runWorkflow('w', 'go'), 'POST', '/api/workflows/w/run', { input: 'go' }],
      ['templates query', () => api.listWorkflowTemplates('', 'ops'), 'GET', '/api/workflow-templates?category=ops'],
      ['triggers of an agent', () => api.listTriggers('r'), 'GET', '/api/triggers?radur_id=r'],
      ['cron jobs of all', () => api.listCronJobs(), 'GET', '/api/cron/jobs'],
      ['cron enable', () => api.enableCronJob('j', false), 'PUT', '/api/cron/jobs/j/enable', { enabled: false }],
    ]);
  });

  it('read an agent\'s tool settings as four fields whatever else the answer holds, and send a user avatar as raw bytes', async () => {
    reply = { capabilities_tools: ['a', 7], tool_allowlist: 'x', tool_blocklist: ['b'], disabled: true, extra: 1 };
    expect(await api.getAgentTools('a')).toEqual({ capabilities_tools: ['a'], tool_allowlist: [], tool_blocklist: ['b'], disabled: true });
    reply = {};
    expect(await api.getAgentTools('a')).toEqual({ capabilities_tools: [], tool_allowlist: [], tool_blocklist: [], disabled: false });
    sent = [];
    await api.uploadUserAvatar('a b', new Blob(['x'], { type: 'image/png' }));
    expect(sent.map(({ method, url, contentType }) => ({ method, url, contentType }))).toEqual([
      { method: 'POST', url: '/api/users/a%20b/avatar', contentType: 'application/octet-stream' },
    ]);
  });

  it('read the manifest as text with its version, and fill a created workflow id', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('name = "a"\n', { status: 200, headers: { ETag: '"v7"' } })));
    expect(await api.getAgentManifest('a')).toEqual({ manifest_toml: 'name = "a"\n', version: 'v7' });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('x', { status: 200 })));
    expect((await api.getAgentManifest('a')).version).toBeNull();
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"error":{"code":"not_found","message":"gone"}}', { status: 404 })));
    await expect(api.getAgentManifest('a')).rejects.toMatchObject({ status: 404, code: 'not_found' });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"workflow_id":"w1"}', { status: 200 })));
    expect(await api.createWorkflow({})).toEqual({ workflow_id: 'w1', id: 'w1' });
  });

  it('build goal, knowledge, provider and network rows', async () => {
    await check([
      ['goal start without options', () => api.startGoal('g'), 'POST', '/api/goals/g/start', {}],
      ['goal pause', () => api.goalAction('g', 'pause'), 'POST', '/api/goals/g/pause', {}],
      ['tasks by status', () => api.listTasks('failed'), 'GET', '/api/tasks/list?status=failed'],
      ['share base', () => api.shareKnowledgeBase('kb 1', [{ radur_id: 'a', mode: 'rw' }]), 'PUT', '/api/knowledge/kb%201/agents', { agents: [{ radur_id: 'a', mode: 'rw' }] }],
      ['provider url, base only', () => api.setProviderUrl('p', 'http://h'), 'PUT', '/api/providers/p/url', { base_url: 'http://h' }],
      ['provider default without model', () => api.setDefaultProvider('p'), 'POST', '/api/providers/p/default', {}],
      ['models filtered', () => api.listModels({ tier: 'fast', available: false }), 'GET', '/api/models?tier=fast&available=false'],
      ['video task', () => api.getVideoTask('t/1', 'prov'), 'GET', '/api/media/video/t%2F1?provider=prov'],
      ['sidecar configure', () => api.configureChannelSidecar('tg', { a: 1 }, 'main', 'r'), 'POST', '/api/channels/sidecar/tg/configure', { values: { a: 1 }, instance_name: 'main', radur: 'r' }],
    ]);
  });

  it('build MCP, skill, hand, plug-in, user, agent-type and backup rows', async () => {
    await check([
      ['mcp taint', () => api.setMcpTaint('m s', { on: true }), 'PATCH', '/api/mcp/servers/m%20s/taint', { on: true }],
      ['skill file', () => api.getSkillFile('s', 'a/b.md'), 'GET', '/api/skills/s/file?path=a%2Fb.md'],
      ['skill file delete', () => api.deleteSkillFile('s', 'x.md'), 'DELETE', '/api/skills/s/evolve/file?path=x.md'],
      ['pending of an agent', () => api.listPendingSkills('r'), 'GET', '/api/skills/pending?agent=r'],
      ['clawhub browse', () => api.browseMarketplace('clawhub', { sort: 'new', cursor: 'c' }), 'GET', '/api/clawhub/browse?sort=new&cursor=c'],
      ['skillhub browse', () => api.browseMarketplace('skillhub', { limit: 5 }), 'GET', '/api/skillhub/browse?limit=50'],
      ['skillhub search', () => api.searchMarketplace('skillhub', 'pdf'), 'GET', '/api/skillhub/search?q=pdf&limit=20'],
      ['clawhub-cn search', () => api.searchMarketplace('clawhub-cn', 'pdf'), 'GET', '/api/clawhub-cn/search?q=pdf'],
      ['clawhub install', () => api.installFromMarketplace('clawhub', 'sl', 'h'), 'POST', '/api/clawhub/install', { slug: 'sl', version: 'latest', hand: 'h' }],
      ['skillhub install', () => api.installFromMarketplace('skillhub', 'sl', 'h', '2'), 'POST', '/api/skillhub/install', { slug: 'sl', hand: 'h' }],
      ['hand manifest', () => api.putHandManifest('h', 'x = 1'), 'PUT', '/api/hands/h/manifest', { toml_content: 'x = 1' }],
      ['hand activate', () => api.activateHand('h'), 'POST', '/api/hands/h/activate', { config: {} }],
      ['plugin scaffold', () => api.scaffoldPlugin('p', 'd', 'python'), 'POST', '/api/plugins/scaffold', { name: 'p', description: 'd', runtime: 'python' }],
      ['user import', () => api.importUsers([{ name: 'a' }]), 'POST', '/api/users/import', { rows: [{ name: 'a' }], dry_run: false }],
      ['group member add', () => api.addGroupMember('g', 'u@x'), 'PUT', '/api/groups/g/members/u%40x', {}],
      ['prompt activate', () => api.activatePromptVersion('v', 'r'), 'POST', '/api/prompts/versions/v/activate', { radur_id: 'r' }],
      ['template history restore', () => api.restoreTemplateVersion('t', 'v:2'), 'POST', '/api/templates/t/history/v:2/restore', {}],
      ['window rename', () => api.renameTerminalWindow('1', 'w'), 'PATCH', '/api/terminal/windows/1', { name: 'w' }],
      ['restore without components', () => api.restoreBackup('b.zip', true), 'POST', '/api/restore', { filename: 'b.zip', keep_config: true }],
      ['restore with components', () => api.restoreBackup('b.zip', false, ['db']), 'POST', '/api/restore', { filename: 'b.zip', keep_config: false, components: ['db'] }],
    ]);
    sent = [];
    await api.saveTemplateToml('t', 'name = "t"', true);
    expect(sent[0]).toMatchObject({ method: 'PUT', url: '/api/templates/t/toml', contentType: 'application/toml; charset=utf-8' });
    sent = [];
    await api.saveTemplateToml('t', 'name = "t"', false);
    expect(sent[0]).toMatchObject({ method: 'POST', url: '/api/templates/t/toml' });
  });

  it('send raw bytes with their type and read a missing pairing code as null', async () => {
    await api.uploadKnowledgeDocument('kb', 'a b.pdf', new Blob(['x']));
    expect(sent[0]).toMatchObject({ method: 'PUT', url: '/api/knowledge/kb/documents/a%20b.pdf', contentType: 'application/octet-stream' });
    sent = [];
    await api.transcribeAudio(new Blob(['x']));
    expect(sent[0]).toMatchObject({ method: 'POST', url: '/api/media/transcribe', contentType: 'audio/webm' });
    sent = [];
    await api.transcribeAudio(new Blob(['x'], { type: 'audio/ogg' }));
    expect(sent[0].contentType).toBe('audio/ogg');
    vi.stubGlobal('fetch', vi.fn(async () => new Response(null, { status: 204 })));
    expect(await api.getChannelQr('wa')).toBeNull();
  });

  it('unwrap list answers to their field, empty when it is missing', async () => {
    reply = { keys: ['A'], pending: 4, tools: [{ name: 't' }] };
    expect(await api.listVaultKeys()).toEqual(['A']);
    expect(await api.approvalCount()).toBe(4);
    expect(await api.listTools()).toEqual([{ name: 't' }]);
    expect(await api.listTodos('a', 's')).toEqual([]);
    reply = [{ name: 'bare' }];
    expect(await api.listTools()).toEqual([{ name: 'bare' }]);
    reply = {};
    expect(await api.approvalCount()).toBe(0);
  });
});

describe('resolveSchemaRef', () => {
  const schema = { $defs: { Port: { type: 'integer' }, Name: 'text' }, items: [{ a: 1 }] };

  it.each([
    ['#/$defs/Port', { type: 'integer' }],
    ['#/items/0/a', 1],
    ['#/$defs/Missing', undefined],
    ['#/$defs/Name/length', undefined],
    ['#/$defs/Port/__proto__', undefined],
    ['#/$defs/constructor', undefined],
    ['other.json#/$defs/Port', undefined],
    ['$defs/Port', undefined],
  ])('%s', (ref, expected) => {
    expect(resolveSchemaRef(schema, ref)).toEqual(expected);
  });
});
