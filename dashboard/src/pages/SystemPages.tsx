// The pages about the system itself: runtime health, telemetry from the
// metrics text, usage analytics, the live log, configuration, the terminal's
// availability, and the browser's own settings.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useBlocker, useRouterState } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { ApiError, commonHeaders, errorDisplay } from '../api/client';
import {
  getBudget,
  getConfig,
  getConfigSchema,
  getConfigStatus,
  exportConfig,
  reloadConfig,
  recentAudit,
  getHealthDetail,
  getMetricsText,
  getQueueStatus,
  getSecurity,
  getStatus,
  listVaultKeys,
  setBudget,
  modelPerformance,
  taskQueueStatus,
  usageDaily,
  usageSummary,
} from '../api/endpoints';
import { useQueryClient } from '@tanstack/react-query';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, SearchField, Skeleton, Tabs, Unavailable, readState } from '../components/ui';
import { costsOf, downloadBytes, formatCompact, formatCost, formatDateTime, formatDuration, formatNumber, setDisplayRate, sumAmounts, type Costs } from '../lib/format';
import { entriesOf } from '../lib/audit';
import { filterLogLines, logExport, logModules, toLogLine } from '../lib/logs';
import { errorRate, parseTelemetry, topEndpoints } from '../lib/prometheus';
import { LANGUAGE_LABELS } from '../i18n';
import { changeLanguage } from '../shell/language';
import { uiStore, useUi } from '../shell/preferences';
import { ConfigSection, type FieldMessage, type PendingEdit, PendingEditsContext, pathInSection, pendingValue, writePath } from './ConfigSection';
import { type SectionInfo, humanLabel, schemaSections } from '../lib/configSchema';
import { ConfirmDialog } from '../components/Modal';
import { TomlViewer } from '../components/TomlViewer';
import { type ReloadAnswer, nonWritablePaths, reloadOutcome } from '../lib/configEdit';
import { ListTable, rowsOf } from './ListPage';
import { AuditChainCard, ServerControlCard } from './RuntimeControls';

function Facts({ rows }: { rows: [string, React.ReactNode][] }) {
  return (
    <dl className="facts">
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt className="muted small">{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function RuntimePage() {
  const { t } = useTranslation();
  const status = useRead(queryKeys.runtime.status(), getStatus, 'runtime');
  const health = useRead(queryKeys.runtime.healthDetail(), getHealthDetail, 'runtime');
  const queue = useRead(queryKeys.runtime.queueStatus(), getQueueStatus, 'runtime');
  const tasks = useRead(queryKeys.runtime.taskStatus(), taskQueueStatus, 'runtime');
  const security = useRead(queryKeys.runtime.security(), getSecurity, 'security');
  const s = status.data as Record<string, unknown> | undefined;
  const h = health.data as Record<string, unknown> | undefined;
  const lanes = ((queue.data as { lanes?: { lane: string; active: number; capacity: number }[] } | undefined)?.lanes ?? []);
  const protections = Object.entries(((security.data as { core_protections?: Record<string, boolean> } | undefined)?.core_protections ?? {}));
  return (
    <section className="page" data-testid="runtime-page">
      <PageHeader
        title={t('nav.runtime')}
        subtitle={t('runtime.subtitle')}
        onRefresh={() => {
          void status.refetch();
          void health.refetch();
          void queue.refetch();
          void tasks.refetch();
        }}
        refreshing={status.isFetching}
      />
      <div className="columns">
        <div className="card">
          <h2>{t('runtime.daemon')}</h2>
          {readState(status, t('common.error')) ?? (
            <Facts
              rows={[
                [t('runtime.version'), String(s?.version ?? '—')],
                [t('runtime.uptime'), formatDuration(Number(s?.uptime_seconds))],
                [t('runtime.agents'), `${s?.active_radur_count ?? 0} / ${s?.radur_count ?? 0}`],
                [t('runtime.sessions'), String(s?.session_count ?? 0)],
                [t('runtime.memory'), `${s?.memory_used_mb ?? '—'} MB`],
                [t('runtime.listen'), String(s?.api_listen ?? '—')],
                [t('runtime.home'), String(s?.home_dir ?? '—')],
                [t('runtime.default_model'), `${s?.default_provider ?? '—'} / ${s?.default_model ?? '—'}`],
              ]}
            />
          )}
        </div>
        <div className="card">
          <h2>{t('runtime.health')}</h2>
          {readState(health, t('common.error')) ?? (
            <Facts
              rows={[
                [t('runtime.status'), <Badge variant={h?.status === 'ok' ? 'success' : 'warning'}>{String(h?.status ?? '—')}</Badge>],
                [t('runtime.database'), String(h?.database ?? '—')],
                [t('runtime.panics'), String(h?.panic_count ?? 0)],
                [t('runtime.restarts'), String(h?.restart_count ?? 0)],
              ]}
            />
          )}
        </div>
        <div className="card">
          <h2>{t('runtime.queue')}</h2>
          {readState(queue, t('common.error')) ?? (
            <ul className="list">
              {lanes.map((lane) => (
                <li key={lane.lane} className="row">
                  <span className="grow">{lane.lane}</span>
                  <span>
                    {lane.active} / {lane.capacity}
                  </span>
                </li>
              ))}
            </ul>
          )}
          {tasks.data !== undefined && (
            <p className="small muted">
              {t('runtime.tasks', {
                pending: (tasks.data as Record<string, number>).pending ?? 0,
                running: (tasks.data as Record<string, number>).in_progress ?? 0,
                failed: (tasks.data as Record<string, number>).failed ?? 0,
              })}
            </p>
          )}
        </div>
        <div className="card">
          <h2>{t('runtime.security')}</h2>
          {readState(security, t('common.error')) ?? (
            <ul className="list">
              {protections.map(([name, on]) => (
                <li key={name} className="row">
                  <span className="grow">{name}</span>
                  <Badge variant={on ? 'success' : 'default'}>{on ? t('common.on') : t('common.off')}</Badge>
                </li>
              ))}
            </ul>
          )}
        </div>
        <AuditChainCard />
        <ServerControlCard />
      </div>
    </section>
  );
}

/** Characters of the raw metrics text shown. */
const RAW_METRICS_CHARS = 8_000;

export function TelemetryPage() {
  const { t } = useTranslation();
  const metrics = useRead(queryKeys.runtime.metrics(), getMetricsText, 'metrics');
  const state = readState(metrics, t('common.error'));
  const data = metrics.data !== undefined ? parseTelemetry(metrics.data) : null;
  const rate = data ? errorRate(data.requests) : null;
  return (
    <section className="page" data-testid="telemetry-page">
      <PageHeader
        title={t('nav.telemetry')}
        subtitle={metrics.dataUpdatedAt ? `${t('telemetry.updated')} ${new Date(metrics.dataUpdatedAt).toLocaleTimeString()}` : undefined}
        onRefresh={() => void metrics.refetch()}
        refreshing={metrics.isFetching}
        actions={
          <a className="button" href="/api/metrics" target="_blank" rel="noopener noreferrer">
            {t('telemetry.view_raw')}
          </a>
        }
      />
      {state ??
        (data && rate && (
          <>
            <div className="tiles">
              <div className="tile">
                <span className="muted small">{t('telemetry.uptime')}</span>
                <strong>{formatDuration(data.system.corvexa_uptime_seconds)}</strong>
              </div>
              <div className="tile">
                <span className="muted small">{t('telemetry.agents')}</span>
                <strong>
                  {data.system.corvexa_agents_active ?? 0} / {data.system.corvexa_agents_total ?? 0}
                </strong>
              </div>
              <div className="tile">
                <span className="muted small">{t('telemetry.requests')}</span>
                <strong title={formatNumber(rate.total)}>{formatCompact(rate.total)}</strong>
              </div>
              <div className="tile">
                <span className="muted small">{t('telemetry.error_rate')}</span>
                <strong className={rate.percent > 1 ? 'text-error' : rate.percent > 0 ? 'text-warning' : 'text-success'}>
                  {rate.percent.toFixed(rate.percent > 0 && rate.percent < 0.01 ? 3 : 2)}%
                </strong>
                <span className="small muted">
                  {rate.errors} / {rate.total}
                </span>
              </div>
            </div>
            <div className="card">
              <h2>{t('telemetry.per_agent')}</h2>
              {data.agents.length === 0 ? (
                <p className="muted">{t('common.no_data')}</p>
              ) : (
                <ul className="list">
                  {data.agents.map((agent) => (
                    <li key={agent.agent} className="row">
                      <strong className="grow">{agent.agent}</strong>
                      <span className="small muted">{[agent.provider, agent.model].filter(Boolean).join('/')}</span>
                      <span>{formatCompact(agent.tokens)} tok</span>
                      <span className="small muted">
                        {agent.llmCalls} calls · {agent.toolCalls} tools
                      </span>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <div className="card">
              <h2>{t('telemetry.top_endpoints')}</h2>
              <ul className="list">
                {topEndpoints(data.requests).map((row) => (
                  <li key={`${row.method} ${row.path}`} className="row">
                    <code className="grow">
                      {row.method} {row.path}
                    </code>
                    <span className="small muted">
                      2xx {row.classes['2xx']} · 4xx {row.classes['4xx']} · 5xx {row.classes['5xx']}
                    </span>
                    <strong>{row.total}</strong>
                  </li>
                ))}
              </ul>
            </div>
            <details className="card">
              <summary>Prometheus</summary>
              <pre className="raw">
                {metrics.data!.slice(0, RAW_METRICS_CHARS)}
                {metrics.data!.length > RAW_METRICS_CHARS ? '\n...truncated' : ''}
              </pre>
            </details>
          </>
        ))}
    </section>
  );
}

export const ANALYTICS_RANGES = { today: 0, '7d': 6, '30d': 29 } as const;
type AnalyticsRange = keyof typeof ANALYTICS_RANGES | 'all';

/** The UTC day `back` days before `now`, as YYYY-MM-DD. */
export function utcDay(now: Date, back: number): string {
  const day = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - back));
  return day.toISOString().slice(0, 10);
}

/** The global budget form's fields: the key sent, the key read, and the unit shown. */
export const BUDGET_FIELDS = [
  ['max_hourly_usd', 'hourly_limit', '$/hr'],
  ['max_daily_usd', 'daily_limit', '$/day'],
  ['max_monthly_usd', 'monthly_limit', '$/mo'],
  ['default_max_llm_tokens_per_hour', 'default_max_llm_tokens_per_hour', 'tok/hr'],
  ['alert_threshold', 'alert_threshold', '0-1'],
] as const;

/**
 * The filled fields as numbers. A value that is not a finite non-negative
 * number, a token cap that is not whole, or a threshold above 1 is refused by
 * name; nothing filled is "empty".
 */
export function globalBudgetPatch(values: Record<string, string>): { patch: Record<string, number> } | { invalid: string } | { empty: true } {
  const patch: Record<string, number> = {};
  for (const [field] of BUDGET_FIELDS) {
    const text = (values[field] ?? '').trim();
    if (text === '') continue;
    const value = Number(text);
    const bad =
      !Number.isFinite(value) ||
      value < 0 ||
      (field === 'default_max_llm_tokens_per_hour' && !Number.isInteger(value)) ||
      (field === 'alert_threshold' && value > 1);
    if (bad) return { invalid: field };
    patch[field] = value;
  }
  return Object.keys(patch).length === 0 ? { empty: true } : { patch };
}

function BudgetForm({ current }: { current: Record<string, number> | undefined }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [values, setValues] = useState<Record<string, string>>({});
  const [saved, setSaved] = useState(false);
  const save = async () => {
    const result = globalBudgetPatch(values);
    if ('empty' in result) {
      uiStore().addToast(t('analytics.budget_empty'), 'info');
      return;
    }
    if ('invalid' in result) {
      uiStore().addToast(t('analytics.budget_invalid', { field: result.invalid }), 'error');
      return;
    }
    try {
      await setBudget(result.patch);
      setValues({});
      setSaved(true);
      setTimeout(() => setSaved(false), 2_000);
      void client.invalidateQueries({ queryKey: queryKeys.budget.status() });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  return (
    <form
      data-testid="budget-form"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <div className="form-grid">
        {BUDGET_FIELDS.map(([field, readKey, unit]) => (
          <label key={field}>
            {t(`analytics.budget_${field}`)} <small className="muted">{unit}</small>
            <input
              inputMode="decimal"
              data-testid={`budget-${field}`}
              placeholder={current?.[readKey] !== undefined ? String(current[readKey]) : ''}
              value={values[field] ?? ''}
              onChange={(event) => setValues({ ...values, [field]: event.target.value })}
            />
          </label>
        ))}
      </div>
      <div className="row end">
        {saved && <span className="text-success small">{t('analytics.budget_saved')}</span>}
        <button type="submit" className="primary" data-testid="budget-save">
          {t('common.save')}
        </button>
      </div>
    </form>
  );
}

export function AnalyticsPage() {
  const { t } = useTranslation();
  const [range, setRange] = useState<AnalyticsRange>('7d');
  const dates = range === 'all' ? {} : { start_date: utcDay(new Date(), ANALYTICS_RANGES[range]), end_date: utcDay(new Date(), 0) };
  const summary = useRead(queryKeys.usage.summary(dates), () => usageSummary(dates), 'usage');
  const daily = useRead(queryKeys.usage.daily(dates, range === 'all' ? 366 : null), () => usageDaily(dates, 366), 'usage');
  const models = useRead(['usage', 'modelPerformance', dates], () => modelPerformance(dates), 'usage');
  const budget = useRead(queryKeys.budget.status(), getBudget, 'budget');
  const s = summary.data as Record<string, unknown> | undefined;
  const costs = costsOf(s?.costs ?? s?.cost);
  useEffect(() => {
    const usd = Number(s?.total_cost_usd ?? 0);
    const total = sumAmounts(costs);
    if (usd > 0 && total > 0) setDisplayRate(total / usd);
  }, [s, costs]);
  const d = daily.data as { days?: { date: string; cost_usd?: number; tokens?: number; costs?: Costs }[]; retention_days?: number; first_event_date?: string | null } | undefined;
  const b = budget.data as Record<string, number> | undefined;
  return (
    <section className="page" data-testid="analytics-page">
      <PageHeader title={t('nav.analytics')} subtitle={t('analytics.subtitle')} onRefresh={() => void summary.refetch()} refreshing={summary.isFetching} />
      <div className="row" role="group" aria-label={t('analytics.range')}>
        {(['today', '7d', '30d', 'all'] as AnalyticsRange[]).map((key) => (
          <button key={key} type="button" aria-pressed={range === key} onClick={() => setRange(key)}>
            {t(`analytics.range_${key}`)}
          </button>
        ))}
      </div>
      {readState(summary, t('common.error'), <Skeleton kind="card" />) ?? (
        <div className="tiles">
          <div className="tile">
            <span className="muted small">{t('analytics.calls')}</span>
            <strong>{formatNumber(Number(s?.call_count ?? 0))}</strong>
          </div>
          <div className="tile">
            <span className="muted small">{t('analytics.tool_calls')}</span>
            <strong>{formatNumber(Number(s?.total_tool_calls ?? 0))}</strong>
          </div>
          <div className="tile">
            <span className="muted small">{t('analytics.tokens')}</span>
            <strong>{formatCompact(Number(s?.total_input_tokens ?? 0) + Number(s?.total_output_tokens ?? 0))}</strong>
          </div>
          <div className="tile">
            <span className="muted small">{t('analytics.cost')}</span>
            <strong>{formatCost(costs, Number(s?.total_cost_usd ?? 0))}</strong>
          </div>
        </div>
      )}
      {d && (
        <p className="small muted">
          {d.first_event_date ? t('analytics.data_starts', { date: d.first_event_date.slice(0, 10) }) : t('analytics.no_events')} ·{' '}
          {d.retention_days === 0 ? t('analytics.retention_off') : t('analytics.retention', { days: d.retention_days ?? 0 })}
        </p>
      )}
      <div className="columns">
        <div className="card">
          <h2>{t('analytics.daily')}</h2>
          {readState(daily, t('common.error')) ??
            ((d?.days ?? []).length === 0 ? (
              <p className="muted">{t('common.no_data')}</p>
            ) : (
              <ListTable rows={(d?.days ?? []).slice(-31) as Record<string, unknown>[]} columns={['date', 'cost_usd', 'tokens']} />
            ))}
        </div>
        <div className="card">
          <h2>{t('analytics.models')}</h2>
          {readState(models, t('common.error')) ??
            ((models.data ?? []).length === 0 ? (
              <p className="muted">{t('common.no_data')}</p>
            ) : (
              <ListTable rows={(models.data ?? []).slice(0, 50)} columns={['model', 'call_count', 'avg_latency_ms', 'p95_latency_ms', 'total_cost_usd']} />
            ))}
        </div>
        <div className="card">
          <h2>{t('analytics.budget')}</h2>
          {readState(budget, t('common.error')) ?? (
            <Facts
              rows={[
                [t('analytics.hourly'), `$${(b?.hourly_spend ?? 0).toFixed(4)} / ${b?.hourly_limit ? `$${b.hourly_limit.toFixed(2)}` : '∞'}`],
                [t('analytics.daily_cap'), `$${(b?.daily_spend ?? 0).toFixed(4)} / ${b?.daily_limit ? `$${b.daily_limit.toFixed(2)}` : '∞'}`],
                [t('analytics.monthly'), `$${(b?.monthly_spend ?? 0).toFixed(4)} / ${b?.monthly_limit ? `$${b.monthly_limit.toFixed(2)}` : '∞'}`],
                [t('analytics.alert_threshold'), String(b?.alert_threshold ?? '—')],
              ]}
            />
          )}
          {budget.data !== undefined && <BudgetForm current={b} />}
        </div>
      </div>
    </section>
  );
}

/** Log lines kept on screen; older ones scroll away. */
export const MAX_LOG_LINES = 500;

function LiveLog() {
  const { t } = useTranslation();
  const [lines, setLines] = useState<string[]>([]);
  const [state, setState] = useState<'connecting' | 'live' | 'unavailable' | 'error'>('connecting');
  const [error, setError] = useState('');
  useEffect(() => {
    const controller = new AbortController();
    void (async () => {
      try {
        const response = await fetch('/api/logs/stream', { headers: commonHeaders({ Accept: 'text/event-stream' }), signal: controller.signal });
        if (!response.ok) {
          const failure = await ApiError.fromResponse(response);
          setState(failure.status === 501 ? 'unavailable' : 'error');
          setError(errorDisplay(failure, t('common.error')));
          return;
        }
        setState('live');
        const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
        let buffered = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffered += value;
          const parts = buffered.split('\n');
          buffered = parts.pop() ?? '';
          const data = parts.filter((line) => line.startsWith('data:')).map((line) => line.slice(5).trim());
          if (data.length > 0) setLines((current) => [...current, ...data].slice(-MAX_LOG_LINES));
        }
      } catch (failure) {
        if (!controller.signal.aborted) {
          setState('error');
          setError(errorDisplay(failure, t('common.error')));
        }
      }
    })();
    return () => controller.abort();
  }, [t]);
  return (
    <>
      {state === 'live' && (
        <Badge variant="success" dot>
          {t('logs.live')}
        </Badge>
      )}
      {state === 'unavailable' && <Unavailable />}
      {state === 'error' && <p className="form-error">{error}</p>}
      {state === 'connecting' && <Skeleton />}
      {state === 'live' && (lines.length === 0 ? <EmptyState title={t('logs.waiting')} /> : <pre className="raw log">{lines.join('\n')}</pre>)}
    </>
  );
}

const LEVEL_VARIANT = { error: 'error', warn: 'warning', info: 'info', debug: 'default' } as const;

/** The newest audit entries as log lines, polled, searched and filtered by module. */
function RecentLog() {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [module, setModule] = useState('');
  const read = useRead(queryKeys.audit.recent(100), () => recentAudit(100), 'logs');
  const lines = useMemo(() => entriesOf(read.data).map(toLogLine), [read.data]);
  const shown = filterLogLines(lines, search, module);
  return (
    <>
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('common.search')} className="grow" testId="logs-search" />
        <select aria-label={t('logs.module')} data-testid="logs-module" value={module} onChange={(event) => setModule(event.target.value)}>
          <option value="">{t('logs.all_modules')}</option>
          {logModules(lines).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <button
          type="button"
          data-testid="logs-export"
          disabled={shown.length === 0}
          onClick={() => {
            const exported = logExport(shown, new Date());
            downloadBytes(exported.text, exported.name, 'application/json');
          }}
        >
          {t('logs.export_json')}
        </button>
      </div>
      {readState(read, t('common.error')) ??
        (shown.length === 0 ? (
          <EmptyState title={t('logs.empty')} />
        ) : (
          <ul className="list small" data-testid="logs-lines">
            {shown.map((line) => (
              <li key={line.id} className="row" data-testid="log-line" data-level={line.level}>
                <span className="muted">{formatDateTime(line.timestamp)}</span>
                <Badge variant={LEVEL_VARIANT[line.level]}>{line.level}</Badge>
                <code>{line.module}</code>
                <span className="grow pre-wrap">{line.message}</span>
                {line.outcome !== '' && line.outcome !== line.message && <span className="muted">{line.outcome}</span>}
                {line.agent && <span className="muted">{line.agent}</span>}
              </li>
            ))}
          </ul>
        ))}
    </>
  );
}

export function LogsPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'recent' | 'stream'>('recent');
  return (
    <section className="page" data-testid="logs-page">
      <PageHeader title={t('nav.logs')} subtitle={t('logs.subtitle')} />
      <Tabs
        label={t('nav.logs')}
        active={tab}
        onSelect={(id) => setTab(id as 'recent' | 'stream')}
        tabs={[
          { id: 'recent', label: t('logs.tab_recent') },
          { id: 'stream', label: t('logs.tab_stream') },
        ]}
      />
      {tab === 'recent' ? <RecentLog /> : <LiveLog />}
    </section>
  );
}

/** The sections of each configuration category, in order. */
export const CONFIG_CATEGORIES: Record<string, string[]> = {
  general: ['general', 'default_model', 'thinking', 'budget', 'reload', 'llm', 'fallback_providers', 'provider_urls', 'provider_regions', 'provider_proxy_urls', 'provider_request_timeout_secs', 'vertex_ai', 'azure_openai', 'proxy'],
  memory: ['memory', 'proactive_memory', 'auto_dream'],
  tools: ['web', 'browser', 'links', 'media', 'tts', 'canvas', 'tool_invoke', 'parallel_tools', 'tool_results', 'tool_policy', 'tool_timeouts', 'skills', 'plugins'],
  channels: ['channels', 'broadcast', 'auto_reply', 'sidecar_channels', 'inbox', 'webhook_triggers', 'triggers'],
  security: ['approval', 'exec_policy', 'vault', 'oauth', 'external_auth', 'terminal', 'sanitize', 'privacy', 'taint_rules', 'audit'],
  network: ['network', 'a2a', 'pairing'],
  infra: ['docker', 'extensions', 'session', 'queue', 'usage', 'compaction', 'registry', 'context_engine', 'prompt_intelligence', 'task_board', 'rate_limit', 'health_check', 'heartbeat', 'telemetry', 'notification', 'background'],
};

/** The sections of one category that the schema lists, in the category's order. */
export function configSections(schema: unknown, category: string): SectionInfo[] {
  const listed = new Map(schemaSections(schema).map((section) => [section.key, section]));
  return (CONFIG_CATEGORIES[category] ?? []).flatMap((key) => listed.get(key) ?? []);
}

/** How long a field's message stays, and a batch's when any of its writes failed. */
const MESSAGE_MS = 3_000;
const BATCH_FAILED_MESSAGE_MS = 5_000;

/** The raw file, read only while its viewer is open. */
function RawTomlViewer({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const raw = useRead(['config', 'export'], exportConfig, 'pageList', { staleTime: 0 });
  return (
    <TomlViewer
      isOpen
      onClose={onClose}
      title="config.toml"
      fileName="corvexa-config.toml"
      toml={raw.data}
      error={raw.isError ? t('config.toml_failed') : undefined}
    />
  );
}

export function ConfigPage() {
  const { t } = useTranslation();
  const path = useRouterState({ select: (state) => state.location.pathname });
  const category = path.split('/')[2] ?? 'general';
  const config = useRead(['config', 'full'], getConfig, 'pageList', { staleTime: 60_000 });
  const client = useQueryClient();
  const status = useRead(['config', 'status'], getConfigStatus, 'pageList');
  const schema = useRead(['config', 'schema'], getConfigSchema, 'pageList', { staleTime: 300_000 });
  const nonWritable = nonWritablePaths(schema.data);
  const [reloadNote, setReloadNote] = useState<{ text: string; failed: boolean } | null>(null);
  const [query, setQuery] = useState('');
  const [edits, setEdits] = useState<Record<string, PendingEdit>>({});
  const [messages, setMessages] = useState<Record<string, FieldMessage>>({});
  const [saving, setSaving] = useState(false);
  const [activeSection, setActiveSection] = useState<string | null>(null);
  const [viewingToml, setViewingToml] = useState(false);
  const managedWritable = (status.data as { writable?: boolean } | undefined)?.writable;
  // A message goes after a while, unless a newer one took its place.
  const expireMessages = (shown: (readonly [string, FieldMessage])[], after: number) => {
    setTimeout(() => {
      setMessages((current) => {
        const next = { ...current };
        for (const [at, message] of shown) if (next[at] === message) delete next[at];
        return next;
      });
    }, after);
  };
  const pendingCount = Object.keys(edits).length;
  const pending = useMemo(
    () => ({
      edits,
      messages,
      setEdit: (at: string, edit: PendingEdit | null) =>
        setEdits((current) => {
          const next = { ...current };
          if (edit) next[at] = edit;
          else delete next[at];
          return next;
        }),
      clearEdit: (at: string, edit: PendingEdit) =>
        setEdits((current) => {
          if (current[at] !== edit) return current;
          const next = { ...current };
          delete next[at];
          return next;
        }),
      setMessage: (at: string, message: FieldMessage | null) => {
        setMessages((current) => {
          const next = { ...current };
          if (message) next[at] = message;
          else delete next[at];
          return next;
        });
        if (message) expireMessages([[at, message]], MESSAGE_MS);
      },
    }),
    [edits, messages],
  );
  // A managed configuration takes no edits, so none is kept.
  useEffect(() => {
    if (managedWritable === false) setEdits({});
  }, [managedWritable]);
  // Closing or reloading the tab with unsaved edits asks first.
  useEffect(() => {
    if (pendingCount === 0) return;
    const guard = (event: BeforeUnloadEvent) => event.preventDefault();
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [pendingCount]);
  // Every category is a page of its own, so any route change would lose the edits: it asks first.
  const proceeded = useRef(false);
  const pendingNow = useRef(pendingCount);
  pendingNow.current = pendingCount;
  // One test for the page's whole life: the router registers it again whenever it changes.
  const shouldBlock = useCallback(({ current, next }: { current: { pathname: string }; next: { pathname: string } }) => pendingNow.current > 0 && current.pathname !== next.pathname, []);
  const leaving = useBlocker({
    shouldBlockFn: shouldBlock,
    enableBeforeUnload: false,
    withResolver: true,
  });
  const saveAll = async () => {
    setSaving(true);
    // Each edit is written on its own, all at once; one failure does not stop the others.
    const written = await Promise.all(
      Object.entries(edits).map(async ([at, edit]) => {
        const parsed = pendingValue(edit);
        if ('invalid' in parsed) return [at, edit, { text: t('config.invalid_value'), failed: true }] as const;
        return [at, edit, await writePath(at, parsed.value, t)] as const;
      }),
    );
    setMessages((current) => ({ ...current, ...Object.fromEntries(written.map(([at, , message]) => [at, message])) }));
    expireMessages(
      written.map(([at, , message]) => [at, message] as const),
      written.some(([, , message]) => message.failed) ? BATCH_FAILED_MESSAGE_MS : MESSAGE_MS,
    );
    // An edit changed while it was being written stays pending.
    setEdits((current) => {
      const next = { ...current };
      for (const [at, edit, message] of written) if (!message.failed && next[at] === edit) delete next[at];
      return next;
    });
    setSaving(false);
    void client.invalidateQueries({ queryKey: ['config'] });
  };
  const reload = async () => {
    let note: { text: string; failed: boolean };
    try {
      const outcome = reloadOutcome((await reloadConfig()) as ReloadAnswer);
      note = { text: t(outcome.key, outcome.values), failed: false };
      void client.invalidateQueries({ queryKey: ['config'] });
    } catch (failure) {
      note = { text: errorDisplay(failure, t('common.error')), failed: true };
    }
    setReloadNote(note);
    setTimeout(() => setReloadNote((current) => (current === note ? null : current)), MESSAGE_MS);
  };
  const managed = status.data as { writable?: boolean; source?: string; checksum?: string } | undefined;
  // Until the status says so, the page does not offer writes.
  const writable = managed?.writable === true;
  const state = readState(config, t('common.error')) ?? readState(schema, t('common.error'));
  const sections = configSections(schema.data, category);
  const searching = query.trim() !== '';
  const current = sections.find((section) => section.key === activeSection) ?? sections[0];
  // While searching, every section of the category is looked through; otherwise the tabs show one at a time.
  const shown = searching || sections.length <= 1 ? sections : current ? [current] : [];
  const sectionTitle = (key: string) => t(`config.sec_${key}`, { defaultValue: humanLabel(key) });
  return (
    <section className="page" data-testid="config-page">
      <PageHeader
        title={t('nav.config')}
        subtitle={t('config.subtitle')}
        onRefresh={() => void config.refetch()}
        refreshing={config.isFetching}
        actions={
          <>
            <button type="button" onClick={() => setViewingToml(true)} data-testid="config-view-toml">
              {t('config.view_toml')}
            </button>
            <button type="button" onClick={() => void reload()} data-testid="config-reload">
              {t('config.reload')}
            </button>
          </>
        }
      />
      {reloadNote && (
        <p className={reloadNote.failed ? 'form-error' : 'success'} role="status" data-testid="config-reload-message">
          {reloadNote.text}
        </p>
      )}
      <nav className="tabs" aria-label={t('nav.config')}>
        {Object.keys(CONFIG_CATEGORIES).map((key) => (
          <Link key={key} to={`/config/${key}`} className={key === category ? 'button primary' : 'button'} data-testid={`config-category-${key}`}>
            {t(`config.cat_${key}`)}
          </Link>
        ))}
      </nav>
      <div
        className="toolbar"
        onKeyDown={(event) => {
          // Escape in the search clears it rather than leaving the page's other keys to it.
          if (event.key === 'Escape' && query !== '') {
            event.stopPropagation();
            setQuery('');
          }
        }}
      >
        <SearchField value={query} onChange={setQuery} placeholder={t('config.search')} className="grow" testId="config-search" />
      </div>
      {managed?.writable === false && (
        <div className="card warning" role="status" data-testid="config-managed">
          <strong>{t('config.managed_title')}</strong>
          <p className="small">{t('config.managed_body')}</p>
          <p className="small muted">
            {managed.source} {managed.checksum}
          </p>
        </div>
      )}
      {writable && pendingCount > 0 && (
        <div className="card row" role="status" data-testid="config-save-bar">
          <span className="grow">{t('config.unsaved', { count: pendingCount })}</span>
          <button type="button" onClick={() => setEdits({})}>
            {t('config.discard')}
          </button>
          <button type="button" className="primary" disabled={saving} data-testid="config-save-all" onClick={() => void saveAll()}>
            {t('config.save_all')}
          </button>
        </div>
      )}
      {sections.length > 1 && (
        <div className="tabs section-tabs" role="tablist" aria-label={t(`config.cat_${category}`)} data-testid="config-section-tabs">
          {sections.map((section) => (
            <button
              key={section.key}
              type="button"
              role="tab"
              aria-selected={!searching && section.key === current?.key}
              disabled={searching}
              onClick={() => setActiveSection(section.key)}
              data-testid="config-section-tab"
              data-section={section.key}
            >
              {sectionTitle(section.key)}
              {Object.keys(edits).some((at) => pathInSection(at, section)) && (
                <span className="tab-dot" aria-label={t('config.section_unsaved')} data-testid="config-section-dot" />
              )}
            </button>
          ))}
        </div>
      )}
      <PendingEditsContext.Provider value={pending}>
        {state ??
          (sections.length === 0 ? (
            <EmptyState title={t('common.no_data')} />
          ) : (
            shown.map((section) => (
              <ConfigSection
                key={section.key}
                section={section}
                config={(config.data ?? {}) as Record<string, unknown>}
                locked={!writable}
                nonWritable={nonWritable}
                schema={schema.data}
                query={query}
              />
            ))
          ))}
      </PendingEditsContext.Provider>
      {viewingToml && <RawTomlViewer onClose={() => setViewingToml(false)} />}
      <ConfirmDialog
        isOpen={leaving.status === 'blocked'}
        title={t('config.leave_title')}
        message={t('config.leave_prompt')}
        confirmLabel={t('config.discard')}
        tone="destructive"
        onConfirm={() => {
          proceeded.current = true;
          setEdits({});
          leaving.proceed?.();
        }}
        onClose={() => {
          if (!proceeded.current) leaving.reset?.();
          proceeded.current = false;
        }}
      />
    </section>
  );
}

export function SettingsPage() {
  const { t, i18n } = useTranslation();
  const theme = useUi((state) => state.theme);
  const navLayout = useUi((state) => state.navLayout);
  const vault = useRead(['vault', 'list'], listVaultKeys, 'pageList');
  const keys = rowsOf((vault.data ?? []) as unknown);
  const savedAt = useRef(0);
  return (
    <section className="page" data-testid="settings-page">
      <PageHeader title={t('nav.settings')} subtitle={t('settings.subtitle')} />
      <div className="columns">
        <div className="card">
          <h2>{t('settings.appearance')}</h2>
          <div className="row" role="group" aria-label={t('settings.theme')}>
            {(['light', 'dark'] as const).map((choice) => (
              <button key={choice} type="button" aria-pressed={theme === choice} onClick={() => uiStore().setTheme(choice)}>
                {t(`settings.theme_${choice}`)}
              </button>
            ))}
          </div>
          <div className="row" role="group" aria-label={t('settings.language')}>
            {LANGUAGE_LABELS.map((language) => (
              <button key={language.code} type="button" aria-pressed={i18n.language === language.code} onClick={() => void changeLanguage(language.code)}>
                {language.label}
              </button>
            ))}
          </div>
          <div className="row" role="group" aria-label={t('settings.nav_layout')}>
            {(['grouped', 'collapsible'] as const).map((choice) => (
              <button
                key={choice}
                type="button"
                aria-pressed={navLayout === choice}
                onClick={() => {
                  uiStore().setNavLayout(choice);
                  savedAt.current = Date.now();
                }}
              >
                {t(`settings.nav_${choice}`)}
              </button>
            ))}
          </div>
        </div>
        <div className="card">
          <h2>{t('settings.vault')}</h2>
          {readState(vault, t('common.error')) ?? (
            <ul className="list">
              {keys.map((entry) => (
                <li key={String(entry.key)} className="row">
                  <code className="grow">{String(entry.key)}</code>
                  <Badge variant={entry.set ? 'success' : 'default'}>{entry.set ? t('settings.vault_set') : t('settings.vault_unset')}</Badge>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </section>
  );
}
