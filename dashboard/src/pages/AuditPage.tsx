// The audit trail: the daemon's hash-chained record of privileged actions,
// filtered through the address (so a filter or an opened entry can be
// shared as a link), grouped by day, and exported as CSV or JSON.

import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useSearch } from '@tanstack/react-router';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { ApiError, errorDisplay, getJson } from '../api/client';
import { exportAudit, listChannels } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { Modal } from '../components/Modal';
import { Badge, EmptyState, ErrorState, PageHeader, Skeleton } from '../components/ui';
import {
  AUDIT_ACTIONS,
  DEFAULT_AUDIT_LIMIT,
  MAX_AUDIT_LIMIT,
  OUTCOME_VARIANT,
  QUICK_RANGES,
  activeFilters,
  auditQuery,
  channelChoices,
  detailFolds,
  entriesOf,
  filterOf,
  groupByDay,
  outcomeKind,
  permalink,
  quickRangeFrom,
  searchOf,
  shortId,
  type AuditEntry,
  type AuditFilter,
  type AuditSearch,
  type DayGroup,
  type FilterTextKey,
} from '../lib/audit';
import { copyToClipboard, downloadBytes, formatDate, formatDateTime } from '../lib/format';
import { uiStore } from '../shell/preferences';

const ACTION_ICON: Record<string, string> = {
  ToolInvoke: '🛠',
  ShellExec: '⌨',
  UserLogin: '🔑',
  RoleChange: '👤',
  PermissionDenied: '⛔',
  BudgetExceeded: '💸',
  ConfigChange: '⚙',
  RadurSpawn: '✚',
  RadurKill: '✖',
  RadurMessage: '✉',
  MemoryAccess: '🧠',
  FileAccess: '📄',
  NetworkAccess: '🌐',
  AuthAttempt: '🔐',
  WireConnect: '🔌',
  CapabilityCheck: '✔',
  DreamConsolidation: '☾',
  RetentionTrim: '✂',
};
const COPIED_MS = 1_500;
const CUSTOM = '__custom__';

function useCopied(): [string | null, (id: string, text: string) => void] {
  const { t } = useTranslation();
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (copied === null) return;
    const timer = setTimeout(() => setCopied(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = (id: string, text: string) =>
    void copyToClipboard(text).then((ok) => (ok ? setCopied(id) : uiStore().addToast(t('audit.copy_failed'), 'error')));
  return [copied, copy];
}

function EntryDetail({ entry, filter, onClose }: { entry: AuditEntry; filter: AuditFilter; onClose: () => void }) {
  const { t } = useTranslation();
  const [copied, copy] = useCopied();
  const copyLabel = (id: string, label: string) => (copied === id ? t('audit.copied') : label);
  const rows: [string, string][] = [
    [t('audit.outcome'), entry.outcome ?? '—'],
    [t('audit.timestamp'), formatDateTime(entry.timestamp)],
    [t('audit.radur'), entry.radur_id ?? '—'],
    [t('audit.user'), entry.user_id ?? '—'],
    [t('audit.channel'), entry.channel ?? '—'],
    [t('audit.hash'), entry.hash ?? '—'],
  ];
  return (
    <Modal isOpen onClose={onClose} title={t('audit.entry_title')} size="xl" testId="audit-entry">
      <dl className="facts">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd className="pre-wrap">{value}</dd>
          </div>
        ))}
      </dl>
      <p className="pre-wrap" data-testid="audit-entry-detail">
        {entry.detail || '—'}
      </p>
      <div className="row">
        <button type="button" disabled={!entry.hash} onClick={() => copy('hash', entry.hash ?? '')}>
          {copyLabel('hash', t('audit.copy_hash'))}
        </button>
        {entry.seq !== undefined && (
          <button type="button" onClick={() => copy('link', permalink(window.location.origin, filter, entry.seq!))}>
            {copyLabel('link', t('audit.copy_permalink'))}
          </button>
        )}
        <button type="button" onClick={() => copy('json', JSON.stringify(entry, null, 2))}>
          {copyLabel('json', t('audit.copy_json'))}
        </button>
      </div>
    </Modal>
  );
}

function FilterPanel({
  isOpen,
  filter,
  channels,
  onApply,
  onClose,
}: {
  isOpen: boolean;
  filter: AuditFilter;
  channels: string[];
  onApply: (next: AuditFilter) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState(filter);
  const [custom, setCustom] = useState(false);
  useEffect(() => {
    if (!isOpen) return;
    setDraft(filter);
    setCustom(filter.channel !== undefined && !channels.includes(filter.channel));
  }, [isOpen, filter, channels]);
  const set = (key: FilterTextKey, value: string) => setDraft((current) => ({ ...current, [key]: value === '' ? undefined : value }));
  const field = (key: FilterTextKey, placeholder?: string, type = 'text') => (
    <label className="field" key={key}>
      <span>{t(`audit.${key}`)}</span>
      <input
        type={type}
        data-testid={`audit-filter-${key}`}
        value={draft[key] ?? ''}
        placeholder={placeholder}
        onChange={(event) => set(key, event.target.value)}
      />
    </label>
  );
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={t('audit.filters')} variant="drawer-right" testId="audit-filters">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          onApply(draft);
        }}
      >
        {field('user', t('audit.user_placeholder'))}
        <label className="field">
          <span>{t('audit.action')}</span>
          <select data-testid="audit-filter-action" value={draft.action ?? ''} onChange={(event) => set('action', event.target.value)}>
            <option value="">{t('audit.any')}</option>
            {AUDIT_ACTIONS.map((action) => (
              <option key={action} value={action}>
                {action}
              </option>
            ))}
          </select>
        </label>
        {field('radur', t('audit.radur_placeholder'))}
        <label className="field">
          <span>{t('audit.channel')}</span>
          <select
            data-testid="audit-filter-channel"
            value={custom ? CUSTOM : (draft.channel ?? '')}
            onChange={(event) => {
              const value = event.target.value;
              setCustom(value === CUSTOM);
              if (value !== CUSTOM) set('channel', value);
            }}
          >
            <option value="">{t('audit.any')}</option>
            {channels.map((channel) => (
              <option key={channel} value={channel}>
                {channel}
              </option>
            ))}
            <option value={CUSTOM}>{t('audit.custom_channel')}</option>
          </select>
        </label>
        {custom && field('channel')}
        {field('from', undefined, 'datetime-local')}
        {field('to', undefined, 'datetime-local')}
        <label className="field">
          <span>{t('audit.limit')}</span>
          <input
            type="number"
            min={1}
            max={MAX_AUDIT_LIMIT}
            data-testid="audit-filter-limit"
            value={draft.limit}
            onChange={(event) => {
              const value = Math.trunc(Number(event.target.value));
              setDraft((current) => ({ ...current, limit: value >= 1 ? Math.min(value, MAX_AUDIT_LIMIT) : DEFAULT_AUDIT_LIMIT }));
            }}
          />
        </label>
        <div className="row">
          <button type="submit" className="primary" data-testid="audit-apply">
            {t('audit.apply')}
          </button>
          <button type="button" onClick={() => onApply({ limit: DEFAULT_AUDIT_LIMIT })}>
            {t('audit.reset')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function AuditRow({ entry, onFilter, onOpen }: { entry: AuditEntry; onFilter: (key: FilterTextKey, value: string) => void; onOpen: () => void }) {
  const { t } = useTranslation();
  const [unfolded, setUnfolded] = useState(false);
  const action = entry.action ?? '';
  const kind = outcomeKind(entry.outcome);
  const folds = detailFolds(entry.detail);
  const stop = (act: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    act();
  };
  const filterLink = (key: FilterTextKey, value: string | null | undefined, shown: string) =>
    value ? (
      <button type="button" className="link-button" title={t('audit.filter_by', { value })} onClick={stop(() => onFilter(key, value))}>
        {shown}
      </button>
    ) : null;
  return (
    <li
      className="list-row"
      data-testid="audit-row"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onOpen();
        }
      }}
    >
      <div className="grow">
        <div className="row small">
          <span aria-hidden>{ACTION_ICON[action] ?? '•'}</span>
          <button type="button" className="link-button" title={t('audit.filter_by_action', { action })} onClick={stop(() => onFilter('action', action))}>
            {action || '—'}
          </button>
          <Badge variant={OUTCOME_VARIANT[kind]}>{entry.outcome || '—'}</Badge>
          {filterLink('user', entry.user_id, shortId(entry.user_id))}
          {filterLink('channel', entry.channel, entry.channel ?? '')}
          {filterLink('radur', entry.radur_id, shortId(entry.radur_id))}
          <span className="muted" title={t('audit.chain_hash', { hash: entry.hash ?? '' })}>
            #{entry.seq ?? '—'}
          </span>
          <span className="muted">{formatDateTime(entry.timestamp)}</span>
        </div>
        {entry.detail && (
          <p className={`pre-wrap small${folds && !unfolded ? ' clamp' : ''}`}>
            {folds && !unfolded ? entry.detail.slice(0, 200) : entry.detail}
          </p>
        )}
        {folds && (
          <button type="button" className="link-button small" onClick={stop(() => setUnfolded((value) => !value))}>
            {unfolded ? t('audit.show_less') : t('audit.show_more')}
          </button>
        )}
      </div>
    </li>
  );
}

function groupTitle(group: DayGroup, t: TFunction): string {
  if (group.key === 'today') return t('audit.today');
  if (group.key === 'yesterday') return t('audit.yesterday');
  if (group.key === 'unknown' || group.date === null) return t('audit.unknown_day');
  return formatDate(group.date.getTime());
}

export function AuditPage() {
  const { t } = useTranslation();
  const search = useSearch({ strict: false }) as AuditSearch;
  const navigate = useNavigate();
  const filter = useMemo(() => filterOf(search), [search]);
  const params = useMemo(() => auditQuery(filter), [filter]);
  const [panel, setPanel] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const read = useRead(['audit', 'query', params.toString()], () => getJson(`/api/audit/query?${params.toString()}`), 'auditQuery');
  const configured = useRead(['channels', 'list'], listChannels, 'pageList');
  const entries = useMemo(() => entriesOf(read.data), [read.data]);
  const channels = useMemo(
    () => channelChoices((configured.data ?? []).map((channel) => String(channel.name ?? '')), entries),
    [configured.data, entries],
  );
  const groups = useMemo(() => groupByDay(entries, new Date()), [entries]);
  const opened = search.seq !== undefined ? entries.find((entry) => entry.seq === search.seq) : undefined;
  const forbidden = read.error instanceof ApiError && read.error.status === 403;

  const go = (next: AuditFilter, seq?: number) => void navigate({ to: '/audit', search: searchOf(next, seq) as never, replace: true });
  const apply = (next: AuditFilter) => {
    setPanel(false);
    go(next);
  };
  const runExport = async (format: 'csv' | 'json') => {
    setExporting(true);
    setExportError(null);
    try {
      downloadBytes(await exportAudit(params, format), `audit.${format}`, format === 'csv' ? 'text/csv' : 'application/json');
    } catch (error) {
      const status = error instanceof ApiError ? error.status : 0;
      setExportError(`${t('audit.export_failed')} ${status}: ${errorDisplay(error, t('common.error'))}`);
    } finally {
      setExporting(false);
    }
  };
  const chips = activeFilters(filter);

  let body;
  if (read.isPending) body = <Skeleton />;
  else if (forbidden) body = <EmptyState title={t('audit.admin_required')} description={t('audit.admin_required_body')} />;
  else if (read.isError) body = <ErrorState message={t('audit.load_failed')} onRetry={() => void read.refetch()} />;
  else if (entries.length === 0)
    body = <EmptyState title={t('audit.empty')} description={chips.length > 0 ? t('audit.empty_filtered') : t('audit.empty_fresh')} />;
  else
    body = groups.map((group) => (
      <section key={group.key} className="stack" data-testid="audit-day">
        <h2 className="row small">
          <span className="grow">{groupTitle(group, t)}</span>
          <Badge variant="success">{t('audit.tally_ok', { n: group.tally.ok })}</Badge>
          <Badge variant="error">{t('audit.tally_denied', { n: group.tally.denied })}</Badge>
          <Badge variant="warning">{t('audit.tally_error', { n: group.tally.error })}</Badge>
          {group.tally.other > 0 && <Badge>{t('audit.tally_misc', { n: group.tally.other })}</Badge>}
        </h2>
        <ul className="list">
          {group.entries.map((entry, index) => (
            <AuditRow
              key={entry.seq ?? `${group.key}-${index}`}
              entry={entry}
              onFilter={(key, value) => go({ ...filter, [key]: value })}
              onOpen={() => entry.seq !== undefined && go(filter, entry.seq)}
            />
          ))}
        </ul>
      </section>
    ));

  return (
    <section className="page" data-testid="audit-page">
      <PageHeader
        title={t('nav.audit')}
        subtitle={t('pages.audit_subtitle')}
        badge={read.data !== undefined ? <Badge>{entries.length}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
        actions={
          <>
            <button type="button" data-testid="audit-export-csv" disabled={exporting || forbidden} onClick={() => void runExport('csv')}>
              {exporting ? t('audit.exporting') : t('audit.export_csv')}
            </button>
            <button type="button" data-testid="audit-export-json" disabled={exporting || forbidden} onClick={() => void runExport('json')}>
              {t('audit.export_json')}
            </button>
          </>
        }
      />
      <div className="toolbar">
        {QUICK_RANGES.map((range) => (
          <button key={range} type="button" data-testid={`audit-range-${range}`} onClick={() => go({ ...filter, from: quickRangeFrom(range, new Date()), to: undefined })}>
            {t(`audit.range_${range}`)}
          </button>
        ))}
        <span className="grow" />
        <button type="button" data-testid="audit-open-filters" onClick={() => setPanel(true)}>
          {t('audit.filters')}
        </button>
        {chips.length > 0 && (
          <button type="button" onClick={() => go({ limit: DEFAULT_AUDIT_LIMIT })}>
            {t('audit.clear_all')}
          </button>
        )}
      </div>
      {chips.length > 0 && (
        <div className="chips" data-testid="audit-chips">
          {chips.map(([key, value]) => (
            <span key={key} className="chip">
              {t(`audit.${key}`)}: {value}
              <button type="button" aria-label={t('audit.remove_filter', { name: t(`audit.${key}`) })} onClick={() => go({ ...filter, [key]: undefined })}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {exportError && (
        <p className="alert alert-error" role="alert">
          {exportError}
        </p>
      )}
      {body}
      <FilterPanel isOpen={panel} filter={filter} channels={channels} onApply={apply} onClose={() => setPanel(false)} />
      {opened && <EntryDetail entry={opened} filter={filter} onClose={() => go(filter)} />}
    </section>
  );
}
