import { describe, expect, it } from 'vitest';
import { decisionKey, isValidCode, matchesFilter, normalizeCode, riskOf, shortAge } from './ApprovalsPage';
import { cellText, columnsOf, rowsOf } from './ListPage';
import { agentClass, formatUptime, spendWindow } from './OverviewPage';
import { filterSessions, orderSessions, sessionAge } from './SessionsPage';
import { errorRate, parseLabels, parseTelemetry, topEndpoints } from '../lib/prometheus';

describe('sessions page', () => {
  const rows = [
    { session_id: 'AbCd-1', radur_id: 'a', created_at: '2026-01-02', active: true },
    { session_id: 'ef-2', radur_id: 'gone', created_at: '2026-01-01', pinned: true },
    { session_id: 'gh-3', radur_id: 'a', created_at: '2026-01-03' },
  ];
  const names = (id: string | undefined) => (id === 'a' ? 'Writer' : null);

  it('finds rows by agent name in any case and by session id in exact case, unknown agents included', () => {
    expect(filterSessions(rows, 'wri', names).map((r) => r.session_id)).toEqual(['AbCd-1', 'gh-3']);
    expect(filterSessions(rows, 'ef-', names).map((r) => r.session_id)).toEqual(['ef-2']);
    expect(filterSessions(rows, 'abcd', names)).toEqual([]);
  });

  it('lists pinned, then active, then newest', () => {
    expect(orderSessions(rows).map((r) => r.session_id)).toEqual(['ef-2', 'AbCd-1', 'gh-3']);
  });

  it('says "just now" below a minute and the language\'s words after', () => {
    const now = Date.parse('2026-01-01T00:10:00Z');
    expect(sessionAge('2026-01-01T00:09:30Z', 'en', 'just now', now)).toBe('just now');
    expect(sessionAge('2026-01-01T00:08:30Z', 'en', 'just now', now)).toBe('1 minute ago');
    expect(sessionAge('2026-01-01T00:08:30Z', 'ru', 'только что', now)).toBe('1 минуту назад');
    expect(sessionAge(undefined, 'en', 'just now', now)).toBe('-');
  });
});

describe('approvals page', () => {
  it.each([
    ['12 34 56 78', '123456'],
    ['1234-5678', '1234-5678'],
    ['12-3456', '123456'],
    ['123456-99999', '1234-9999'],
    ['abc', ''],
  ])('normalises %j to %j', (typed, kept) => expect(normalizeCode(typed)).toBe(kept));

  it('accepts six digits or a recovery code only', () => {
    expect([isValidCode('123456'), isValidCode('1234-5678'), isValidCode('12345'), isValidCode('1234-567')]).toEqual([true, true, false, false]);
  });

  it('maps risks, decisions and ages', () => {
    expect([riskOf('CRITICAL'), riskOf('moderate'), riskOf(undefined)]).toEqual(['high', 'medium', 'low']);
    expect([decisionKey('rejected'), decisionKey('modify_and_retry'), decisionKey('weird')]).toEqual(['denied', 'edited', null]);
    const now = Date.parse('2026-01-02T00:00:00Z');
    expect([shortAge('2026-01-01T23:59:30Z', now), shortAge('2026-01-01T22:00:00Z', now), shortAge('2025-12-30T00:00:00Z', now), shortAge(undefined, now)]).toEqual([
      '30s',
      '2h',
      '3d',
      '—',
    ]);
    expect(matchesFilter({ id: '1', tool_name: 'shell_exec' }, '  SHELL ')).toBe(true);
    expect(matchesFilter({ id: '1', tool_name: 'file_read' }, 'shell')).toBe(false);
  });
});

describe('list pages', () => {
  it('takes the named member, else the first array, and keeps only records', () => {
    expect(rowsOf({ total: 2, items: [{ a: 1 }, 'x'] })).toEqual([{ a: 1 }]);
    expect(rowsOf({ skills: [{ name: 's' }], other: [{}] }, 'skills')).toEqual([{ name: 's' }]);
    expect(rowsOf([{ id: 1 }, null])).toEqual([{ id: 1 }]);
    expect(rowsOf('nope')).toEqual([]);
  });

  it('shows scalar columns and cuts long cells', () => {
    expect(columnsOf([{ name: 'a', tags: [], on: true, n: 1 }])).toEqual(['name', 'on', 'n']);
    expect(cellText(null)).toBe('—');
    expect(cellText('x'.repeat(200))).toHaveLength(161);
    expect(cellText({ a: 1 })).toBe('{"a":1}');
  });
});

describe('overview', () => {
  it('classes agent states', () => {
    expect(['Running', 'crashed', 'terminated', 'suspended'].map(agentClass)).toEqual(['running', 'error', 'idle', 'other']);
  });

  it('compares the spend window with the window before it', () => {
    const days = [1, 2, 3, 4].map((n) => ({ date: `2026-01-0${n}`, cost_usd: n }));
    const window = spendWindow(days, 2);
    expect(window.now).toEqual({ USD: 7 });
    expect(window.before).toEqual({ USD: 3 });
    expect(window.change).toBe(133);
    expect(spendWindow(days.slice(2), 2).change).toBeNull();
  });

  it('writes uptimes', () => {
    expect([formatUptime(30), formatUptime(120), formatUptime(3_700), formatUptime(90_000)]).toEqual(['<1m', '2m', '1h 1m', '1d 1h']);
  });
});

describe('metrics text', () => {
  const text = [
    '# HELP corvexa_uptime_seconds Uptime',
    'corvexa_uptime_seconds 42',
    'corvexa_info{version="1.2"} 1',
    'corvexa_http_requests_total{method="GET",path="/api/agents",status="200"} 9',
    'corvexa_http_requests_total{method="GET",path="/api/agents",status="500"} 1',
    'corvexa_http_requests_total{method="POST", path="/api/x" ,status="404"} 2 1700000000',
    'corvexa_tokens{radur="writer",provider="p",model="m"} 100',
    'corvexa_llm_calls{radur="writer"} 3',
    'corvexa_tokens{radur="hand:x"} 5',
    'corvexa_tokens{radur="quiet"} 0',
    'broken{label="unterminated} 1',
    'bad_escape{l="a\\qb"} 1',
  ].join('\n');

  it('reads system values, requests and per-agent counters, dropping hands and silent agents', () => {
    const telemetry = parseTelemetry(text);
    expect(telemetry.system.corvexa_uptime_seconds).toBe(42);
    expect(telemetry.version).toBe('1.2');
    expect(telemetry.requests).toHaveLength(3);
    expect(telemetry.agents).toEqual([{ agent: 'writer', provider: 'p', model: 'm', tokens: 100, input: 0, output: 0, toolCalls: 0, llmCalls: 3 }]);
    expect(errorRate(telemetry.requests)).toEqual({ errors: 3, total: 12, percent: 25 });
    expect(topEndpoints(telemetry.requests)[0]).toMatchObject({ path: '/api/agents', total: 10, classes: { '2xx': 9, '5xx': 1 } });
  });

  it('refuses malformed label sets', () => {
    expect(parseLabels('a="x\\"y",b="z"')).toEqual({ a: 'x"y', b: 'z' });
    expect(parseLabels('a="x')).toBeNull();
    expect(parseLabels('a="x\\q"')).toBeNull();
    expect(parseLabels('a=x')).toBeNull();
  });
});

describe('texts looked up through tables', () => {
  it('exist in both packs', async () => {
    const { LIST_PAGES } = await import('./ListPage');
    const en = (await import('../i18n/locales/en')).default as Record<string, unknown>;
    const ru = (await import('../i18n/locales/ru')).default as Record<string, unknown>;
    const lookup = (pack: Record<string, unknown>, key: string) =>
      key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], pack);
    const keys = [
      ...Object.values(LIST_PAGES).flatMap((spec) => [spec.titleKey, spec.subtitleKey].filter((key): key is string => key !== undefined)),
      ...['high', 'medium', 'low'].map((risk) => `approvals.risk.${risk}`),
      ...['approved', 'denied', 'edited', 'timed_out', 'pending', 'skipped'].map((decision) => `approvals.decision.${decision}`),
      ...['configured', 'invalid', 'offline', 'unknown', 'missing'].map((state) => `providers.auth.${state}`),
      ...['7d', '30d', '90d'].map((range) => `overview.range_${range}`),
      ...['today', '7d', '30d', 'all'].map((range) => `analytics.range_${range}`),
      ...['grouped', 'collapsible'].map((layout) => `settings.nav_${layout}`),
      ...['max_cost_per_hour_usd', 'max_cost_per_day_usd', 'max_cost_per_month_usd', 'max_llm_tokens_per_hour', 'max_tool_calls_per_minute'].map((key) => `manifest.${key}`),
      ...['reactive', 'periodic', 'proactive', 'continuous'].map((mode) => `manifest.schedule_${mode}`),
      ...['terminal', 'canvas', 'trajectory', 'subagents', 'goals'].map((tab) => `chat.dock_tab_${tab}`),
      ...['work', 'inspect'].map((segment) => `chat.dock_segment_${segment}`),
      ...[1, 2, 3].map((step) => `wizard.step_${step}`),
      ...['name', 'last_active', 'created_at'].map((key) => `agents.sort_${key}`),
      ...['max_hourly_usd', 'max_daily_usd', 'max_monthly_usd', 'default_max_llm_tokens_per_hour', 'alert_threshold'].map((field) => `analytics.budget_${field}`),
      ...['pending', 'in_progress', 'completed', 'failed', 'cancelled'].map((status) => `tasks.status.${status}`),
      ...['cancel', 'delete', 'retry', 'requeue'].map((action) => `tasks.action.${action}`),
      ...['max_hourly_usd', 'max_daily_usd', 'max_monthly_usd', 'alert_threshold'].map((field) => `users.${field}`),
      ...['general', 'memory', 'tools', 'channels', 'security', 'network', 'infra'].map((category) => `config.cat_${category}`),
    ];
    const missing = keys.filter((key) => typeof lookup(en, key) !== 'string' || typeof lookup(ru, key) !== 'string');
    expect(missing).toEqual([]);
  });
});

describe('agent brief changes', () => {
  it('writes counts, costs and latencies against the day before', async () => {
    const { costChange, countChange, formatLatency, latencyChange } = await import('./AgentDetail');
    expect([countChange(0, 0), countChange(3, 0), countChange(3, 2), countChange(1, 2)]).toEqual(['—', 'new', '+50%', '\u221250%']);
    expect([costChange(0, 0), costChange(0.004, 0), costChange(1.5, 3)]).toEqual(['—', '≈$0.00', '\u2212$1.50']);
    expect([latencyChange(0, 0), latencyChange(900, 0), latencyChange(2_600, 1_000), latencyChange(400, 900)]).toEqual(['—', 'new', '+1.6s', '\u2212500ms']);
    expect([formatLatency(0), formatLatency(250.4), formatLatency(1_234)]).toEqual(['—', '250ms', '1.23s']);
  });

  it('names the Markdown download after the TOML one', async () => {
    const { markdownFileName } = await import('../components/TomlViewer');
    expect([markdownFileName('agent.TOML'), markdownFileName('manifest.toml'), markdownFileName('notes')]).toEqual(['agent.md', 'manifest.md', 'notes.md']);
  });
});

describe('work dock', () => {
  it('builds the subagent tree from parent links, each session once', async () => {
    const { subagentTree, formatStepDuration } = await import('../chat/WorkDock');
    const sessions = [
      { session_id: 'a', parent_session_id: 'root' },
      { session_id: 'b', parent_session_id: 'a' },
      { session_id: 'c', parent_session_id: 'root' },
      { session_id: 'root', parent_session_id: 'b' },
      { session_id: 'x', parent_session_id: 'elsewhere' },
    ];
    expect(subagentTree(sessions, 'root').map(({ session, depth }) => `${session.session_id}:${depth}`)).toEqual(['a:0', 'b:1', 'c:0']);
    expect([formatStepDuration(999.4), formatStepDuration(1_250)]).toEqual(['999ms', '1.3s']);
  });

  it('moves through the subagent tree by keys: neighbours, into a child, out to the parent, folding on the way', async () => {
    const { subagentTreeKey, formatSubagentCost } = await import('../chat/WorkDock');
    const rows = [
      { session: { session_id: 'a' }, depth: 0 },
      { session: { session_id: 'b' }, depth: 1 },
      { session: { session_id: 'c' }, depth: 2 },
      { session: { session_id: 'd' }, depth: 0 },
    ];
    expect([
      subagentTreeKey(rows, 0, 'ArrowDown', false),
      subagentTreeKey(rows, 0, 'ArrowUp', false),
      subagentTreeKey(rows, 0, 'ArrowRight', false),
      subagentTreeKey(rows, 0, 'ArrowRight', true),
      subagentTreeKey(rows, 1, 'ArrowLeft', false),
      subagentTreeKey(rows, 2, 'ArrowLeft', false),
      subagentTreeKey(rows, 3, 'ArrowLeft', false),
      subagentTreeKey(rows, 3, 'ArrowDown', false),
    ]).toEqual([{ move: 1 }, null, { move: 1 }, { toggle: true }, { toggle: true }, { move: 1 }, null, null]);
    expect([formatSubagentCost(0.004), formatSubagentCost(1.5)]).toEqual(['$0.0040', '$1.50']);
  });
});

describe('chat model menu', () => {
  it('lists providers by id with counts, then their models, both filtered by the search text; web search cycles its modes', async () => {
    const { providerEntries, providerModels, nextWebSearchMode } = await import('../chat/ModelMenu');
    const models = [
      { id: 'gpt-4o', provider: 'openai', display_name: 'GPT-4o' },
      { id: 'o3', provider: 'openai' },
      { id: 'claude', provider: 'anthropic', display_name: 'Claude Sonnet' },
    ];
    expect(providerEntries(models, '')).toEqual([{ provider: 'anthropic', count: 1 }, { provider: 'openai', count: 2 }]);
    expect(providerEntries(models, 'OPEN')).toEqual([{ provider: 'openai', count: 2 }]);
    expect(providerModels(models, 'openai', '4O').map((model) => model.id)).toEqual(['gpt-4o']);
    expect(providerModels(models, 'anthropic', 'sonnet').map((model) => model.id)).toEqual(['claude']);
    expect(['off', 'auto', 'always', 'odd'].map(nextWebSearchMode)).toEqual(['auto', 'always', 'off', 'auto']);
  });
});

describe('setup wizard and configuration pages', () => {
  it('lists preferred providers first and passes a test only on ok or success', async () => {
    const { testPassed, wizardOrder } = await import('./WizardPage');
    expect(wizardOrder([{ id: 'zeta' }, { id: 'OpenAI' }, { id: 'alpha' }, { id: 'groq' }]).map((p) => p.id)).toEqual(['groq', 'OpenAI', 'zeta', 'alpha']);
    expect([testPassed({ status: 'ok' }).ok, testPassed({ status: 'success' }).ok, testPassed({ status: 'error', message: 'bad key' })]).toEqual([
      true,
      true,
      { ok: false, status: 'error', message: 'bad key' },
    ]);
    expect(testPassed(null)).toEqual({ ok: false, status: 'unknown', message: 'test_failed' });
  });

  it('puts each section the schema lists under its category, in the category\'s order', async () => {
    const { configSections } = await import('./SystemPages');
    const schema = {
      'x-sections': [
        { key: 'llm', struct_field: 'llm' },
        { key: 'general', root_level: true, fields: ['log_level'] },
        { key: 'default_model', struct_field: 'default_model', hot_reloadable: true },
        { key: 'memory', struct_field: 'memory' },
        { key: 'custom_thing', struct_field: 'custom_thing' },
        { struct_field: 'keyless' },
      ],
    };
    expect(configSections(schema, 'general').map((section) => section.key)).toEqual(['general', 'default_model', 'llm']);
    expect(configSections(schema, 'general')[1]).toEqual({ key: 'default_model', rootLevel: false, fields: [], structField: 'default_model', hotReloadable: true });
    expect(configSections(schema, 'memory').map((section) => section.key)).toEqual(['memory']);
    // A section no category names is not shown, nor is a category the schema lists nothing of.
    expect(configSections(schema, 'infra')).toEqual([]);
    expect(configSections(null, 'general')).toEqual([]);
  });
});

describe('user budget', () => {
  it('sends all four caps and names the first bad field', async () => {
    const { budgetPatch, budgetTexts } = await import('./UserPages');
    const texts = budgetTexts({ max_daily_usd: 5 });
    expect(texts).toEqual({ max_hourly_usd: '0', max_daily_usd: '5', max_monthly_usd: '0', alert_threshold: '0.8' });
    expect(budgetPatch(texts)).toEqual({ patch: { max_hourly_usd: 0, max_daily_usd: 5, max_monthly_usd: 0, alert_threshold: 0.8 } });
    expect(budgetPatch({ ...texts, max_monthly_usd: '-1' })).toEqual({ invalid: 'max_monthly_usd' });
    expect(budgetPatch({ ...texts, alert_threshold: '0' })).toEqual({ invalid: 'alert_threshold' });
    expect(budgetPatch({ ...texts, alert_threshold: '1.5' })).toEqual({ invalid: 'alert_threshold' });
  });
});

describe('task board', () => {
  it('offers the actions of each status, filters by agent id or name, and writes ages', async () => {
    const { taskActions, tasksOf, taskAge } = await import('./TasksPage');
    expect([taskActions('pending'), taskActions('failed'), taskActions('cancelled'), taskActions('completed'), taskActions('odd')]).toEqual([
      ['cancel', 'delete'],
      ['retry', 'delete'],
      ['requeue', 'delete'],
      ['delete'],
      ['delete'],
    ]);
    const tasks = [{ id: '1', assigned_to: 'writer' }, { id: '2', assigned_to: 'abc' }, { id: '3' }];
    expect(tasksOf(tasks, { id: 'abc', name: 'writer' }).map((task) => task.id)).toEqual(['1', '2']);
    expect(tasksOf(tasks, null)).toHaveLength(3);
    const now = Date.parse('2026-01-02T00:00:00Z');
    expect([taskAge('2026-01-01T23:59:30Z', now), taskAge('2026-01-01T23:00:00Z', now), taskAge('2025-12-30T00:00:00Z', now), taskAge(undefined, now)]).toEqual([
      '<1m',
      '1h',
      '3d',
      '-',
    ]);
  });
});

describe('global budget form', () => {
  it('sends only the filled fields and refuses bad values by name', async () => {
    const { globalBudgetPatch } = await import('./SystemPages');
    expect(globalBudgetPatch({})).toEqual({ empty: true });
    expect(globalBudgetPatch({ max_daily_usd: ' 5 ', alert_threshold: '' })).toEqual({ patch: { max_daily_usd: 5 } });
    expect(globalBudgetPatch({ default_max_llm_tokens_per_hour: '10.5' })).toEqual({ invalid: 'default_max_llm_tokens_per_hour' });
    expect(globalBudgetPatch({ alert_threshold: '1.2' })).toEqual({ invalid: 'alert_threshold' });
    expect(globalBudgetPatch({ max_hourly_usd: '-1' })).toEqual({ invalid: 'max_hourly_usd' });
    expect(globalBudgetPatch({ max_monthly_usd: 'Infinity' })).toEqual({ invalid: 'max_monthly_usd' });
  });
});

describe('quick run', () => {
  it('sends the type as type and label only when one is chosen', async () => {
    const { quickRunRequest } = await import('./QuickRun');
    expect(quickRunRequest('p', '  do it ', '')).toEqual({ parent: 'p', message: 'do it' });
    expect(quickRunRequest('p', 'do it', 'researcher')).toEqual({ parent: 'p', message: 'do it', radur_type: 'researcher', label: 'researcher' });
  });
});

describe('approval list keys', () => {
  it('steps, jumps and needs g twice within the window', async () => {
    const { DOUBLE_G_MS, listKey } = await import('./ApprovalsPage');
    expect(listKey('j', null, 3, null, 0)).toEqual({ selected: 0, lastG: null, handled: true });
    expect(listKey('ArrowDown', 2, 3, null, 0).selected).toBe(2);
    expect(listKey('k', 0, 3, null, 0).selected).toBe(0);
    expect(listKey('G', 0, 3, null, 0).selected).toBe(2);
    const first = listKey('g', 2, 3, null, 1_000);
    expect(first).toEqual({ selected: 2, lastG: 1_000, handled: true });
    expect(listKey('g', 2, 3, first.lastG, 1_000 + DOUBLE_G_MS).selected).toBe(0);
    expect(listKey('g', 2, 3, first.lastG, 1_001 + DOUBLE_G_MS)).toEqual({ selected: 2, lastG: 1_001 + DOUBLE_G_MS, handled: true });
    expect(listKey('x', 1, 3, 5, 6)).toEqual({ selected: 1, lastG: null, handled: false });
    expect(listKey('j', null, 0, null, 0).handled).toBe(false);
  });
});

describe('work dock trajectory', () => {
  it('takes finished replies as turns with the user text before them, and writes step clocks and elapsed times', async () => {
    const { trajectoryTurns, formatStepClock, stepElapsed } = await import('../chat/WorkDock');
    const at = new Date(0);
    const turns = trajectoryTurns([
      { id: 'u1', role: 'user', content: 'first', timestamp: at },
      { id: 'a1', role: 'assistant', content: 'ok', timestamp: at },
      { id: 'u2', role: 'user', content: 'second', timestamp: at },
      { id: 'a2', role: 'assistant', content: '', timestamp: at, error: 'boom' },
      { id: 'a3', role: 'assistant', content: '…', timestamp: at, isStreaming: true },
    ]);
    expect(turns.map((turn) => [turn.entry.id, turn.preview])).toEqual([['a1', 'first']]);
    expect([formatStepClock(null), formatStepClock(0), formatStepClock(65_432), formatStepClock(59_960), formatStepClock(-1)]).toEqual(['--:--', '0:00.0', '1:05.4', '1:00.0', '--:--']);
    expect(stepElapsed({ id: 's', duration_ms: 12 }, 0)).toBe(12);
    expect(stepElapsed({ id: 's', started_at: '1970-01-01T00:00:01Z' }, 3_500)).toBe(2_500);
    expect(stepElapsed({ id: 's' }, 3_500)).toBe(0);
  });
});

describe('chat session menu', () => {
  it('lists root sessions pinned first then newest, matching the label or id', async () => {
    const { menuSessions } = await import('../chat/SessionMenu');
    const sessions = [
      { session_id: 'aaa', label: 'Old', created_at: '2026-01-01' },
      { session_id: 'bbb', label: 'Planning', created_at: '2026-01-03' },
      { session_id: 'ccc', label: null, created_at: '2026-01-02', pinned: true },
      { session_id: 'ddd', label: 'child', created_at: '2026-01-04', parent_session_id: 'bbb' },
    ];
    expect(menuSessions(sessions, '').map((session) => session.session_id)).toEqual(['ccc', 'bbb', 'aaa']);
    expect(menuSessions(sessions, ' PLAN ').map((session) => session.session_id)).toEqual(['bbb']);
    expect(menuSessions(sessions, 'cc').map((session) => session.session_id)).toEqual(['ccc']);
    expect(menuSessions(sessions, 'child')).toEqual([]);
  });
});
