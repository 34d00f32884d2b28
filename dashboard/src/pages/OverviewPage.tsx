// The overview, where a user lands after signing in: how many agents run,
// what they spent, what needs attention, recent sessions and the state of
// the system's parts. Each part reads on its own, so a part whose feature is
// not in this build says so without hiding the rest.

import { useMemo, useState } from 'react';
import { Link, useNavigate } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay, getJson, isNotBuilt } from '../api/client';
import { type RadurSummary, getBudget, getHealth, getStatus, getVersion, initDaemon, usageDaily } from '../api/endpoints';
import { useAgentList, useApprovalCount, useDashboardSnapshot, useRead, useSessionsPage } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Sparkline } from '../components/Sparkline';
import { Badge, ErrorState, PageHeader, Skeleton } from '../components/ui';
import { costsOf, formatCompact, formatCost, formatRelative, sumAmounts, sumCosts } from '../lib/format';
import { uiStore } from '../shell/preferences';

export type AgentClass = 'running' | 'error' | 'idle' | 'other';
export function agentClass(state: string | null | undefined): AgentClass {
  const value = (state ?? '').toLowerCase();
  if (value === 'running') return 'running';
  if (value === 'crashed' || value === 'failed' || value === 'error') return 'error';
  if (value === '' || value === 'idle' || value === 'created' || value === 'terminated') return 'idle';
  return 'other';
}

export const RANGES = { '7d': 7, '30d': 30, '90d': 90 } as const;
export type RangeKey = keyof typeof RANGES;

interface DailyRow {
  date: string;
  costs?: unknown;
  cost_usd?: number;
  tokens?: number;
}

/** A day's amounts per currency: its list of currency amounts, else its dollar cost. */
function dayCosts(row: DailyRow): Record<string, number> {
  const listed = costsOf(row.costs);
  return Object.keys(listed).length > 0 ? listed : { USD: row.cost_usd ?? 0 };
}

/** The cost of the last `days` rows, of the same number of rows before them, and the change between. */
export function spendWindow(days: DailyRow[], size: number) {
  const sorted = [...days].sort((a, b) => a.date.localeCompare(b.date));
  const window = sorted.slice(-size);
  const prior = sorted.slice(Math.max(0, sorted.length - 2 * size), Math.max(0, sorted.length - size));
  const costOf = (rows: DailyRow[]) => sumCosts(rows.map(dayCosts));
  const now = costOf(window);
  const before = costOf(prior);
  const nowTotal = sumAmounts(now);
  const beforeTotal = sumAmounts(before);
  const change = beforeTotal === 0 ? null : Math.round(((nowTotal - beforeTotal) / beforeTotal) * 100);
  return { now, before, change };
}

/** Days, hours and minutes of an uptime. */
export function formatUptime(seconds: number | null | undefined): string {
  const value = Math.max(0, Math.floor(seconds ?? 0));
  if (value >= 86_400) return `${Math.floor(value / 86_400)}d ${Math.floor((value % 86_400) / 3_600)}h`;
  if (value >= 3_600) return `${Math.floor(value / 3_600)}h ${Math.floor((value % 3_600) / 60)}m`;
  if (value >= 60) return `${Math.floor(value / 60)}m`;
  return '<1m';
}

interface Health {
  status?: string;
  checks?: { name: string; status: string }[];
}
interface Status {
  active_radur_count?: number;
  radur_count?: number;
  config_exists?: boolean;
  version?: string;
  hostname?: string;
  memory_used_mb?: number;
  uptime_seconds?: number;
}

/** Status, health and agents: from the snapshot, or read one by one where this build has no snapshot. */
function useSystem() {
  const snapshot = useDashboardSnapshot();
  const fallback = snapshot.isError && isNotBuilt(snapshot.error);
  const status = useRead(queryKeys.runtime.status(), getStatus, 'runtime', { enabled: fallback, refetchInterval: 5_000 });
  const health = useRead(['runtime', 'health'], getHealth, 'runtime', { enabled: fallback, refetchInterval: 5_000 });
  const agents = useAgentList(true, { enabled: fallback });
  if (!fallback) {
    return {
      pending: snapshot.isPending,
      error: snapshot.isError ? snapshot.error : null,
      refetch: () => void snapshot.refetch(),
      fetching: snapshot.isFetching,
      status: snapshot.data?.status as Status | undefined,
      health: snapshot.data?.health as Health | undefined,
      agents: snapshot.data?.agents ?? [],
    };
  }
  return {
    pending: status.isPending || agents.isPending,
    error: status.error ?? agents.error ?? null,
    refetch: () => {
      void status.refetch();
      void health.refetch();
      void agents.refetch();
    },
    fetching: status.isFetching || agents.isFetching,
    status: status.data as Status | undefined,
    health: health.data as Health | undefined,
    agents: agents.data?.items ?? [],
  };
}

interface Alert {
  id: string;
  title: string;
  detail: string;
  to: string;
  tone: 'error' | 'warning';
}

function SetupCard({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  return (
    <div className="card banner warning" data-testid="setup-required">
      <strong>{t('overview.setup_title')}</strong>
      <p>{t('overview.setup_body')}</p>
      <div className="row">
        <Link to="/wizard" className="button">
          {t('overview.use_wizard')}
        </Link>
        <button
          type="button"
          className="primary"
          disabled={running}
          onClick={() => {
            setRunning(true);
            initDaemon()
              .then(onDone)
              .catch((error) => uiStore().addToast(errorDisplay(error, t('overview.init_failed')), 'error'))
              .finally(() => setRunning(false));
          }}
        >
          {running ? t('overview.initializing') : t('overview.initialize')}
        </button>
      </div>
    </div>
  );
}

/** The number of records in a list answer (the array, or its named member). */
function countOf(data: unknown, field: string): number {
  if (Array.isArray(data)) return data.length;
  const value = (data as Record<string, unknown> | undefined)?.[field];
  return Array.isArray(value) ? value.length : 0;
}

/** One part of the system: its page, and its count or that this build lacks it. */
function SystemRow({ to, label, read, text }: { to: string; label: string; read: { data: unknown; isError: boolean; error: unknown }; text: (data: unknown) => string }) {
  const { t } = useTranslation();
  return (
    <li className="row">
      <Link to={to}>{label}</Link>
      <span className="grow" />
      <span className="small muted">{read.isError && isNotBuilt(read.error) ? t('status.unavailable_short') : text(read.data)}</span>
    </li>
  );
}

export function OverviewPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const system = useSystem();
  const [range, setRange] = useState<RangeKey>('7d');
  const [showAll, setShowAll] = useState(false);
  const [dismissed, setDismissed] = useState<Set<string>>(new Set());
  const daily = useRead(queryKeys.usage.daily({}, 180), () => usageDaily({}, 180), 'usage');
  const budget = useRead(queryKeys.budget.status(), getBudget, 'budget');
  const approvals = useApprovalCount();
  const sessions = useSessionsPage(0);
  const version = useRead(queryKeys.dashboard.version(), getVersion, 'version');
  const schedules = useRead(queryKeys.pageRead('/api/schedules'), () => getJson('/api/schedules'), 'pageList');
  const peers = useRead(queryKeys.pageRead('/api/peers'), () => getJson('/api/peers'), 'pageList');
  const mcp = useRead(queryKeys.pageRead('/api/mcp/servers'), () => getJson('/api/mcp/servers'), 'pageList');

  const agents: RadurSummary[] = system.agents;
  const counts = useMemo(() => {
    const out = { running: 0, error: 0, idle: 0 };
    for (const agent of agents) {
      const kind = agentClass(agent.state);
      if (kind !== 'other') out[kind] += 1;
    }
    return out;
  }, [agents]);
  const days = ((daily.data as { days?: DailyRow[] } | undefined)?.days ?? []) as DailyRow[];
  const spend = spendWindow(days, RANGES[range]);
  const sortedDays = [...days].sort((a, b) => a.date.localeCompare(b.date));
  const dailyTotals = sortedDays.map((row) => sumAmounts(dayCosts(row)));
  const recent = [...(sessions.data?.items ?? [])].sort((a, b) => (b.created_at ?? '').localeCompare(a.created_at ?? '')).slice(0, 7);
  const names = new Map(agents.map((agent) => [agent.id, agent.name]));
  const dayAgo = Date.now() - 86_400_000;
  const sessions24h = (sessions.data?.items ?? []).filter((row) => row.created_at && Date.parse(row.created_at) >= dayAgo).length;

  const alerts: Alert[] = [];
  for (const agent of agents) {
    if (agentClass(agent.state) === 'error')
      alerts.push({ id: `agent:${agent.id}`, title: t('overview.alert_failed', { name: agent.name }), detail: t('overview.alert_restart'), to: '/agents', tone: 'error' });
  }
  const budgetData = budget.data as Record<string, number> | undefined;
  if (budgetData) {
    const spent = [budgetData.daily_spend, budgetData.spend_today_usd, budgetData.daily_spend_usd].find(Number.isFinite);
    const cap = [budgetData.daily_limit, budgetData.max_daily_usd, budgetData.daily_budget_usd].find(Number.isFinite);
    const ratio = Number.isFinite(budgetData.daily_pct) && cap ? budgetData.daily_pct : spent !== undefined && cap ? spent / cap : null;
    if (ratio !== null && cap && ratio >= 0.75)
      alerts.push({
        id: 'budget',
        title: t('overview.alert_budget', { pct: Math.round(ratio * 100) }),
        detail: `${spent ?? 0} / cap ${cap}`,
        to: '/analytics',
        tone: ratio >= 1 ? 'error' : 'warning',
      });
  }
  if ((approvals.data ?? 0) > 0)
    alerts.push({ id: 'approvals', title: t('overview.alert_approvals', { n: approvals.data }), detail: t('overview.alert_review'), to: '/approvals', tone: 'warning' });
  for (const check of system.health?.checks ?? []) {
    if (check.status !== 'ok')
      alerts.push({ id: `check:${check.name}`, title: `${check.name}: ${check.status || t('overview.degraded')}`, detail: '', to: '/runtime', tone: 'warning' });
  }
  const open = alerts.filter((alert) => !dismissed.has(alert.id));
  const shownAlerts = showAll ? open : open.slice(0, 3);

  if (system.error && !isNotBuilt(system.error)) {
    return (
      <section className="page" data-testid="overview-page">
        <ErrorState message={errorDisplay(system.error, t('common.error'))} onRetry={system.refetch} />
      </section>
    );
  }
  const healthy = system.health?.status === 'ok';
  const headline = system.pending
    ? t('overview.loading')
    : agents.length === 0
      ? t('overview.no_agents')
      : [
          `${counts.running} ${t('overview.online')}`,
          counts.idle > 0 ? `${counts.idle} ${t('overview.idle')}` : '',
          counts.error > 0 ? `${counts.error} ${t('overview.error')}` : '',
        ]
          .filter(Boolean)
          .join(' · ');

  return (
    <section className="page" data-testid="overview-page">
      <PageHeader
        title={t('overview.title')}
        subtitle={
          <>
            {headline} {!system.pending && <Badge variant={healthy ? 'success' : 'warning'}>{healthy ? t('overview.live') : t('overview.degraded')}</Badge>}
          </>
        }
        onRefresh={system.refetch}
        refreshing={system.fetching}
        actions={
          <Link to="/agents" className="button primary" data-testid="overview-new-agent">
            {t('overview.new_agent')}
          </Link>
        }
      />
      {system.status?.config_exists === false && <SetupCard onDone={() => void client.invalidateQueries()} />}
      {system.pending ? (
        <Skeleton kind="card" />
      ) : (
        <div className="tiles" data-testid="overview-tiles">
          <Link to="/agents" className="tile">
            <span className="muted small">{t('overview.tile_agents')}</span>
            <strong>{system.status?.active_radur_count ?? counts.running}</strong>
            <span className="small muted">
              {t('overview.of_configured', { total: system.status?.radur_count ?? agents.length })}
            </span>
          </Link>
          <Link to="/analytics" className="tile">
            <span className="muted small">
              {t('overview.tile_spend')} · {t(`overview.range_${range}`)}
            </span>
            <strong>{daily.isError && isNotBuilt(daily.error) ? '—' : formatCost(spend.now)}</strong>
            <span className="small muted">
              {spend.change === null ? t('overview.no_prior') : `${spend.change >= 0 ? '+' : '−'}${Math.abs(spend.change)}%`}
            </span>
            <Sparkline values={dailyTotals.slice(-12)} />
          </Link>
          <Link to="/sessions" className="tile">
            <span className="muted small">{t('overview.tile_sessions')}</span>
            <strong>{formatCompact(sessions24h)}</strong>
            <span className="small muted">
              {formatCompact(days.reduce((sum, row) => sum + (row.tokens ?? 0), 0))} {t('overview.tokens_7d')}
            </span>
            <Sparkline values={sortedDays.slice(-12).map((row) => row.tokens ?? 0)} />
          </Link>
          <Link to="/approvals" className="tile">
            <span className="muted small">{t('nav.approvals')}</span>
            <strong>{approvals.data ?? 0}</strong>
            <span className="small muted">{t('overview.pending')}</span>
          </Link>
        </div>
      )}
      <div className="row" role="group" aria-label={t('overview.range')}>
        {(Object.keys(RANGES) as RangeKey[]).map((key) => (
          <button key={key} type="button" aria-pressed={range === key} onClick={() => setRange(key)}>
            {t(`overview.range_${key}`)}
          </button>
        ))}
      </div>
      <div className="card" data-testid="overview-cost-chart">
        <h2>
          {t('overview.cost_chart')} · {t(`overview.range_${range}`)}
        </h2>
        {dailyTotals.length === 0 ? (
          <p className="muted small">{t('common.no_data')}</p>
        ) : (
          <Sparkline values={dailyTotals.slice(-RANGES[range])} width={640} height={80} area label={t('overview.cost_chart')} />
        )}
      </div>
      <div className="columns">
        <div className="card" data-testid="overview-alerts">
          <h2>{t('overview.alerts')}</h2>
          {open.length === 0 ? (
            <p className="muted">{t('overview.all_ok')}</p>
          ) : (
            <ul className="list">
              {shownAlerts.map((alert) => (
                <li key={alert.id}>
                  <button
                    type="button"
                    className={`alert alert-${alert.tone}`}
                    onClick={() => {
                      setDismissed(new Set([...dismissed, alert.id]));
                      void navigate({ to: alert.to });
                    }}
                  >
                    <strong>{alert.title}</strong> {alert.detail && <span className="muted small">{alert.detail}</span>}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {open.length > 3 && (
            <button type="button" className="link-button" onClick={() => setShowAll(!showAll)}>
              {showAll ? t('overview.show_less') : t('overview.view_all')}
            </button>
          )}
          {dismissed.size > 0 && (
            <button type="button" className="link-button" onClick={() => setDismissed(new Set())}>
              {t('overview.restore', { n: dismissed.size })}
            </button>
          )}
        </div>
        <div className="card" data-testid="overview-recent">
          <h2>{t('overview.recent_sessions')}</h2>
          {recent.length === 0 ? (
            <ul className="list">
              {agents
                .filter((agent) => !agent.is_hand && !agent.name.includes(':'))
                .slice(0, 7)
                .map((agent) => (
                  <li key={agent.id} className="row">
                    <strong>{agent.name}</strong>
                    <span className="muted small">{formatRelative(agent.last_active as string | undefined, i18n.language)}</span>
                  </li>
                ))}
            </ul>
          ) : (
            <ul className="list">
              {recent.map((row) => (
                <li key={row.session_id} className="row">
                  <strong>{names.get(String(row.radur_id ?? '')) ?? String(row.radur_id ?? '—')}</strong>
                  <span className="muted small grow">{row.label ?? ''}</span>
                  <span className="small">{formatCompact(Number(row.total_tokens ?? 0))} tok</span>
                  {row.active === true && <Badge variant="success">{t('sessions.active')}</Badge>}
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="card" data-testid="overview-system">
          <h2>{t('overview.system')}</h2>
          <ul className="list">
            <li className="row">
              <Link to="/runtime">{t('nav.runtime')}</Link>
              <span className="grow" />
              <span className="small">v{(version.data as { version?: string } | undefined)?.version ?? system.status?.version ?? '?'}</span>
            </li>
            <SystemRow to="/scheduler" label={t('nav.scheduler')} read={schedules} text={(data) => t('overview.schedules', { n: countOf(data, 'schedules') })} />
            <SystemRow to="/mcp-servers" label="MCP" read={mcp} text={(data) => t('overview.servers', { n: countOf(data, 'servers') })} />
            <SystemRow to="/network" label={t('nav.network')} read={peers} text={(data) => t('overview.peers', { n: countOf(data, 'peers') })} />
            <li className="row">
              <Link to="/memory">{t('nav.memory')}</Link>
              <span className="grow" />
              <span className="small muted">{system.status?.memory_used_mb !== undefined ? `${system.status.memory_used_mb} MB · sqlite` : 'sqlite'}</span>
            </li>
          </ul>
          <p className="small muted">
            {t('overview.uptime')} {formatUptime(system.status?.uptime_seconds)}{' '}
            <Badge variant={healthy ? 'success' : 'warning'}>{healthy ? 'OK' : 'DEGRADED'}</Badge>
          </p>
        </div>
      </div>
    </section>
  );
}
