// The sessions page: every agent's conversation sessions, one server page at
// a time, to find, label, open and delete them.

import { useMemo, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { type SessionInfo, deleteSession, setSessionLabel } from '../api/endpoints';
import { SESSION_PAGE_SIZE, useAgentList, useSessionsPage } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Avatar, Badge, EmptyState, PageHeader, SearchField, readState } from '../components/ui';
import { formatRelative, truncate } from '../lib/format';
import { uiStore } from '../shell/preferences';
import { Pager } from './Pager';

export interface SessionRow extends SessionInfo {
  radur_id?: string;
  active?: boolean;
  pinned?: boolean;
  message_count?: number;
}

/** Search by agent name (any case) or by session id (exact case). */
export function filterSessions(rows: SessionRow[], search: string, nameOf: (id: string | undefined) => string | null): SessionRow[] {
  const needle = search.trim();
  if (needle === '') return rows;
  const lower = needle.toLowerCase();
  return rows.filter((row) => (nameOf(row.radur_id) ?? '').toLowerCase().includes(lower) || row.session_id.includes(needle));
}

/** Pinned first, then active, then newest. */
export function orderSessions(rows: SessionRow[]): SessionRow[] {
  return [...rows].sort(
    (a, b) =>
      Number(b.pinned === true) - Number(a.pinned === true) ||
      Number(b.active === true) - Number(a.active === true) ||
      (b.created_at ?? '').localeCompare(a.created_at ?? ''),
  );
}

/** "just now" below a minute, else the language's relative wording. */
export function sessionAge(createdAt: string | undefined, language: string, justNow: string, now = Date.now()): string {
  const time = createdAt ? Date.parse(createdAt) : NaN;
  if (Number.isNaN(time)) return '-';
  return now - time < 60_000 && now >= time ? justNow : formatRelative(createdAt, language, now);
}

function LabelEditor({ row }: { row: SessionRow }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [editing, setEditing] = useState<string | null>(null);
  const save = async (label: string) => {
    try {
      await setSessionLabel(row.session_id, label);
      setEditing(null);
      void client.invalidateQueries({ queryKey: queryKeys.sessions.lists() });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  if (editing === null) {
    return (
      <button type="button" className="link-button" data-testid="session-label" onClick={() => setEditing(row.label ?? '')}>
        {row.label || <span className="muted">{t('sessions.no_label')}</span>}
      </button>
    );
  }
  return (
    <span className="row">
      <input
        autoFocus
        value={editing}
        placeholder={t('sessions.label_placeholder')}
        aria-label={t('sessions.label_placeholder')}
        data-testid="session-label-input"
        onChange={(event) => setEditing(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void save(editing);
          if (event.key === 'Escape') setEditing(null);
        }}
      />
      <button type="button" aria-label={t('common.save')} onClick={() => void save(editing)}>
        ✓
      </button>
      <button type="button" aria-label={t('common.cancel')} onClick={() => setEditing(null)}>
        ×
      </button>
    </span>
  );
}

function SessionItem({ row, name }: { row: SessionRow; name: string | null }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [arming, setArming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const remove = async () => {
    setDeleting(true);
    try {
      await deleteSession(row.session_id);
      if (row.radur_id) void client.invalidateQueries({ queryKey: queryKeys.agents.sessions(row.radur_id) });
      void client.invalidateQueries({ queryKey: queryKeys.sessions.lists() });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    } finally {
      setDeleting(false);
      setArming(false);
    }
  };
  return (
    <li className="list-row" data-testid="session-row" data-session-id={row.session_id}>
      <span className="avatar-wrap">
        <Avatar name={name ?? '?'} size="sm" />
        {row.active && <span className="pulse-dot" aria-hidden />}
      </span>
      <div className="grow">
        <div className="row wrap">
          <strong>{name ?? t('sessions.unknown_radur')}</strong>
          <Badge variant={row.active ? 'success' : 'default'}>{row.active ? t('sessions.active') : t('common.idle')}</Badge>
          {row.pinned && <Badge variant="brand">{t('sessions.pinned')}</Badge>}
          <code className="muted small" title={row.session_id}>
            {truncate(row.session_id)}
          </code>
        </div>
        <div className="row wrap small muted">
          <span>{sessionAge(row.created_at, i18n.language, t('sessions.just_now'))}</span>
          {typeof row.message_count === 'number' && <span>{t('sessions.messages', { n: row.message_count })}</span>}
          <LabelEditor row={row} />
        </div>
      </div>
      <button
        type="button"
        disabled={deleting || !row.radur_id}
        data-testid="session-open"
        onClick={() => void navigate({ to: '/chat', search: { radurId: row.radur_id, sessionId: row.session_id } as never })}
      >
        {t('sessions.open')}
      </button>
      {arming ? (
        <>
          <button type="button" className="danger" disabled={deleting} data-testid="session-delete-confirm" onClick={() => void remove()}>
            {t('common.confirm')}
          </button>
          <button type="button" disabled={deleting} onClick={() => setArming(false)}>
            {t('common.cancel')}
          </button>
        </>
      ) : (
        <button type="button" disabled={deleting} data-testid="session-delete" onClick={() => setArming(true)}>
          {t('common.delete')}
        </button>
      )}
    </li>
  );
}

export function SessionsPage() {
  const { t } = useTranslation();
  const [offset, setOffset] = useState(0);
  const [search, setSearch] = useState('');
  const sessions = useSessionsPage(offset);
  const agents = useAgentList(true);
  const names = useMemo(() => new Map((agents.data?.items ?? []).map((agent) => [agent.id, agent.name])), [agents.data]);
  const nameOf = (id: string | undefined) => (id ? (names.get(id) ?? null) : null);
  const rows = (sessions.data?.items ?? []) as SessionRow[];
  const visible = orderSessions(filterSessions(rows, search, nameOf));
  const state = readState(sessions, t('sessions.load_error'));
  return (
    <section className="page" data-testid="sessions-page">
      <PageHeader
        title={t('sessions.title')}
        subtitle={t('sessions.subtitle')}
        helpText={t('sessions.help')}
        onRefresh={() => void sessions.refetch()}
        refreshing={sessions.isFetching}
        badge={
          sessions.data && (
            <>
              <Badge variant="success">
                {rows.filter((row) => row.active).length} {t('sessions.active_count')}
              </Badge>
              <Badge>
                {sessions.data.total} {t('sessions.total')}
              </Badge>
            </>
          )
        }
      />
      {agents.isError && <p className="banner warning">{t('sessions.agents_load_warning')}</p>}
      {rows.length > 0 && (
        <SearchField placeholder={t('sessions.search_placeholder')} value={search} testId="sessions-search" onChange={(value) => setSearch(value)} />
      )}
      {state ??
        (rows.length === 0 ? (
          <EmptyState title={t('sessions.empty_title')} description={t('sessions.empty_body')} />
        ) : (
          <ul className="list" data-testid="session-list">
            {visible.map((row) => (
              <SessionItem key={row.session_id} row={row} name={nameOf(row.radur_id)} />
            ))}
          </ul>
        ))}
      {sessions.data && <Pager offset={offset} pageSize={SESSION_PAGE_SIZE} total={sessions.data.total} onChange={setOffset} />}
    </section>
  );
}
