// The approvals page: the human side of the tool-approval queue. Pending
// requests are approved (with the second factor when it is enforced),
// denied or approved with edited instructions; past decisions page from the
// server fifty at a time.

import { useEffect, useMemo, useRef, useState } from 'react';
import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { errorDisplay, getJson, isNotBuilt } from '../api/client';
import { type Approval, approvalAudit, approvalTotpStatus, approveWithCode, decideApproval, getConfig, modifyApproval } from '../api/endpoints';
import { useRead, useWrite } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, ErrorState, PageHeader, Tabs, readState } from '../components/ui';
import { Modal } from '../components/Modal';
import { type BadgeVariant, type Risk, riskOf } from '../lib/views';

export { riskOf };
import { uiStore } from '../shell/preferences';
import { ignoresShortcuts } from '../shell/shortcuts';
import { Pager } from './Pager';

export const HISTORY_PAGE = 50;

const RISK_VARIANT: Record<Risk, BadgeVariant> = { high: 'error', medium: 'warning', low: 'success' };

const DECISIONS: Record<string, string> = {
  approved: 'approved',
  approve: 'approved',
  denied: 'denied',
  rejected: 'denied',
  reject: 'denied',
  modify_and_retry: 'edited',
  timed_out: 'timed_out',
  pending: 'pending',
  skipped: 'skipped',
};
/** The interface-text key of a decision, or null when the value is not a known one. */
export const decisionKey = (decision: string | null | undefined) => DECISIONS[(decision ?? '').toLowerCase()] ?? null;

/**
 * Keeps what a person may type as a second-factor code: six digits, or a
 * recovery code of four digits, "-" and four digits.
 */
export function normalizeCode(raw: string): string {
  const kept = raw.replace(/[^0-9-]/g, '');
  const dash = kept.indexOf('-');
  if (dash < 0) return kept.replace(/-/g, '').slice(0, 6);
  const head = kept.slice(0, dash).replace(/-/g, '').slice(0, 4);
  const tail = kept.slice(dash + 1).replace(/-/g, '').slice(0, 4);
  if (head.length < 4) return `${head}${tail}`.slice(0, 6);
  return `${head}-${tail}`;
}
export const isValidCode = (code: string) => /^\d{6}$/.test(code) || /^\d{4}-\d{4}$/.test(code);

/** Whole seconds, minutes, hours or days. */
export function shortAge(from: string | undefined, now = Date.now()): string {
  const time = from ? Date.parse(from) : NaN;
  if (Number.isNaN(time)) return '—';
  const seconds = Math.max(0, Math.floor((now - time) / 1000));
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3_600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3_600)}h`;
  return `${Math.floor(seconds / 86_400)}d`;
}

export function matchesFilter(approval: Approval, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return true;
  return [approval.radur_id, approval.radur_name, approval.tool_name, approval.action_summary, approval.description].some((field) =>
    (field ?? '').toLowerCase().includes(needle),
  );
}

/** Keys of the pending list: j/k or the arrows step, Shift+G goes last, g twice within the window goes first. */
export const DOUBLE_G_MS = 1_500;
export function listKey(
  key: string,
  selected: number | null,
  count: number,
  lastG: number | null,
  now: number,
): { selected: number | null; lastG: number | null; handled: boolean } {
  if (count === 0) return { selected: null, lastG: null, handled: false };
  if (key === 'j' || key === 'ArrowDown') return { selected: selected === null ? 0 : Math.min(count - 1, selected + 1), lastG: null, handled: true };
  if (key === 'k' || key === 'ArrowUp') return { selected: selected === null ? 0 : Math.max(0, selected - 1), lastG: null, handled: true };
  if (key === 'G') return { selected: count - 1, lastG: null, handled: true };
  if (key === 'g') {
    if (lastG !== null && now - lastG <= DOUBLE_G_MS) return { selected: 0, lastG: null, handled: true };
    return { selected, lastG: now, handled: true };
  }
  return { selected, lastG: null, handled: false };
}

const isPending = (approval: Approval) => approval.status === undefined || approval.status === 'pending';

function TotpDialog({ approval, onClose, onSubmit }: { approval: Approval; onClose: () => void; onSubmit: (code: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [code, setCode] = useState('');
  const [show, setShow] = useState(false);
  const submit = () => isValidCode(code) && void onSubmit(code);
  return (
    <Modal isOpen onClose={onClose} title={t('approvals.totp_title')} size="sm" testId="approval-totp">
      <p className="muted">{t('approvals.totp_subtitle')}</p>
      <p>
        <strong>{approval.radur_name ?? approval.radur_id ?? 'radur'}</strong>{' '}
        {t('approvals.totp_body', { action: approval.action_summary ?? approval.tool_name ?? '—' })}
      </p>
      <input
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={9}
        type={show ? 'text' : 'password'}
        aria-label={t('approvals.totp_title')}
        data-testid="approval-totp-code"
        value={code}
        onChange={(event) => setCode(normalizeCode(event.target.value))}
        onKeyDown={(event) => event.key === 'Enter' && submit()}
      />
      <p className="small muted">{t('approvals.totp_refresh')}</p>
      <div className="row end">
        <button type="button" onClick={() => setShow(!show)}>
          {show ? t('approvals.hide') : t('approvals.show')}
        </button>
        <button type="button" onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="primary" disabled={!isValidCode(code)} onClick={submit}>
          {t('approvals.totp_confirm')}
        </button>
      </div>
    </Modal>
  );
}

function TrustedSenders() {
  const { t } = useTranslation();
  const config = useRead(['config', 'approval'], getConfig, 'pageList');
  if (config.isError && isNotBuilt(config.error)) return null;
  const senders = ((config.data as { approval?: { trusted_senders?: unknown } } | undefined)?.approval?.trusted_senders ?? []) as unknown[];
  return (
    <div className="card" data-testid="trusted-senders">
      <strong>
        {t('approvals.trusted_title')} {config.data ? <Badge>{senders.length}</Badge> : null}
      </strong>
      <p className="small muted">{t('approvals.trusted_body')}</p>
      {config.isError ? (
        <ErrorState message={t('approvals.trusted_error')} onRetry={() => void config.refetch()} />
      ) : senders.length === 0 ? (
        <p className="small">{t('approvals.trusted_none')}</p>
      ) : (
        <div className="row wrap">
          {senders.map((sender) => (
            <code key={String(sender)} className="chip">
              {String(sender)}
            </code>
          ))}
        </div>
      )}
    </div>
  );
}

function PendingCard({ approval, enforced, selected }: { approval: Approval; enforced: boolean; selected: boolean }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [totp, setTotp] = useState(false);
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 30_000);
    return () => clearInterval(timer);
  }, []);
  const act = useWrite(
    async (action: () => Promise<unknown>) => action(),
    [queryKeys.approvals.all],
  );
  const run = async (action: () => Promise<unknown>, toastKey: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await act.mutateAsync(action);
      uiStore().addToast(t(toastKey), 'success');
      setTotp(false);
      setEditing(null);
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    } finally {
      setBusy(false);
    }
  };
  const risk = riskOf(approval.risk_level);
  return (
    <li className={selected ? 'card approval selected' : 'card approval'} data-testid="approval-row" data-approval-id={approval.id} aria-selected={selected} tabIndex={-1}>
      <div className="row wrap">
        <strong>{approval.radur_name ?? approval.radur_id ?? 'radur'}</strong>
        <span className="muted small">{t('approvals.requested_ago', { ago: shortAge(approval.requested_at ?? approval.created_at) })}</span>
        <Badge variant={RISK_VARIANT[risk]}>{t(`approvals.risk.${risk}`)}</Badge>
        {enforced && <Badge variant="info">TOTP</Badge>}
      </div>
      <p>{approval.action_summary ?? approval.action ?? approval.tool_name ?? '—'}</p>
      {approval.description && <p className="muted small">{approval.description}</p>}
      {approval.tool_name && <code className="chip">{approval.tool_name}</code>}
      {editing !== null ? (
        <div>
          <label>
            {t('approvals.edit_title')}
            <textarea value={editing} placeholder={t('approvals.edit_placeholder')} onChange={(event) => setEditing(event.target.value)} />
          </label>
          <div className="row end">
            <button type="button" onClick={() => setEditing(null)}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="primary"
              disabled={busy || editing.trim() === ''}
              onClick={() => void run(() => modifyApproval(approval.id, editing.trim()), 'approvals.modifiedToast')}
            >
              {t('approvals.submit_edit')}
            </button>
          </div>
        </div>
      ) : (
        <div className="row end">
          <button
            type="button"
            className="primary"
            disabled={busy}
            data-testid="approval-approve"
            onClick={() => (enforced ? setTotp(true) : void run(() => decideApproval(approval.id, true), 'approvals.approvedToast'))}
          >
            {enforced ? t('approvals.approve_totp') : t('approvals.approve')}
          </button>
          <button type="button" disabled={busy} onClick={() => setEditing('')}>
            {t('approvals.edit_approve')}
          </button>
          <button
            type="button"
            className="danger"
            disabled={busy}
            data-testid="approval-deny"
            onClick={() => void run(() => decideApproval(approval.id, false), 'approvals.rejectedToast')}
          >
            {t('approvals.deny')}
          </button>
        </div>
      )}
      {totp && (
        <TotpDialog
          approval={approval}
          onClose={() => setTotp(false)}
          onSubmit={(code) => run(() => approveWithCode(approval.id, code), 'approvals.approvedToast')}
        />
      )}
    </li>
  );
}

interface Decision {
  id?: string;
  decision?: string;
  radur_id?: string;
  action_summary?: string;
  tool_name?: string;
  risk_level?: string;
  decided_by?: string;
  decided_at?: string;
}

function History() {
  const { t } = useTranslation();
  const [offset, setOffset] = useState(0);
  const audit = useRead(
    queryKeys.approvals.audit({ offset, limit: HISTORY_PAGE }),
    async () => {
      const body = (await approvalAudit({ limit: HISTORY_PAGE, offset })) as { items?: Decision[]; entries?: Decision[]; total?: number };
      const items = body.items ?? body.entries ?? [];
      return { items, total: typeof body.total === 'number' ? body.total : offset + items.length };
    },
    'approvalAudit',
  );
  const total = audit.data?.total ?? 0;
  useEffect(() => {
    if (audit.data && offset > 0 && offset >= total) setOffset(Math.max(0, Math.floor((total - 1) / HISTORY_PAGE) * HISTORY_PAGE));
  }, [audit.data, offset, total]);
  const state = readState(audit, t('common.error'));
  if (state) return <>{state}</>;
  const items = audit.data?.items ?? [];
  if (items.length === 0) return <EmptyState title={t('approvals.history_empty')} />;
  return (
    <>
      <table className="table" data-testid="approval-history">
        <thead>
          <tr>
            <th>{t('approvals.col_decision')}</th>
            <th>{t('approvals.col_radur')}</th>
            <th>{t('approvals.col_action')}</th>
            <th>{t('approvals.col_risk')}</th>
            <th>{t('approvals.col_by')}</th>
            <th>{t('approvals.col_when')}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((row, index) => {
            const key = decisionKey(row.decision);
            const when = row.decided_at ? new Date(row.decided_at) : null;
            return (
              <tr key={row.id ?? index}>
                <td>
                  {key ? t(`approvals.decision.${key}`) : row.decision || t('approvals.decision_unknown')}
                  {!key && <span className="sr-only">{t('approvals.decision_unrecognised', { value: row.decision ?? '' })}</span>}
                </td>
                <td>{row.radur_id ?? '—'}</td>
                <td>{row.action_summary ?? row.tool_name ?? '—'}</td>
                <td>{t(`approvals.risk.${riskOf(row.risk_level)}`)}</td>
                <td>{row.decided_by ? `${row.decided_by.startsWith('auto') ? '🤖 ' : ''}${row.decided_by}` : '—'}</td>
                <td>{when && !Number.isNaN(when.getTime()) ? when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) : '—'}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Pager offset={offset} pageSize={HISTORY_PAGE} total={total} onChange={setOffset} />
    </>
  );
}

export function ApprovalsPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState('pending');
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const approvals = useRead(
    queryKeys.approvals.lists(),
    async () => ((await getJson<{ approvals?: Approval[] }>('/api/approvals')).approvals ?? []).filter(isPending),
    'approvalList',
    { refetchInterval: 15_000, staleTime: 10_000 },
  );
  const totp = useRead(['totp', 'status'], approvalTotpStatus, 'pageList', { staleTime: 60_000 });
  const enforced = !(totp.data && (totp.data as { enforced?: boolean }).enforced === false);
  const pending = approvals.data ?? [];
  const shown = useMemo(() => pending.filter((approval) => matchesFilter(approval, filter)), [pending, filter]);
  const [selected, setSelected] = useState<number | null>(null);
  const lastG = useRef<number | null>(null);
  const list = useRef<HTMLUListElement | null>(null);
  // When the list shrinks the selection moves to the last card.
  const current = selected !== null && shown.length > 0 ? Math.min(selected, shown.length - 1) : null;
  useEffect(() => {
    if (tab !== 'pending') return undefined;
    // Capture phase: these keys belong to the list before the frame's own shortcuts see them.
    const onKey = (event: KeyboardEvent) => {
      if (ignoresShortcuts(event)) return;
      if (event.key === 'Escape') {
        if (current !== null) setSelected(null);
        else {
          setFilter('');
          setFilterOpen(false);
        }
        return;
      }
      const next = listKey(event.key, current, shown.length, lastG.current, Date.now());
      lastG.current = next.lastG;
      if (!next.handled) return;
      event.preventDefault();
      setSelected(next.selected);
      if (next.selected !== null) {
        const card = list.current?.querySelectorAll<HTMLElement>('[data-testid="approval-row"]')[next.selected];
        card?.scrollIntoView({ block: 'nearest' });
        if (list.current?.contains(document.activeElement)) card?.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [tab, current, shown.length]);
  const state = readState(approvals, t('common.error'));
  return (
    <section className="page" data-testid="approvals-page">
      <PageHeader
        title={t('approvals.title')}
        badge={<Badge variant={pending.length > 0 ? 'warning' : 'default'}>{t('approvals.pending_count', { n: pending.length })}</Badge>}
        onRefresh={() => void approvals.refetch()}
        refreshing={approvals.isFetching}
        actions={
          <>
            <button type="button" aria-pressed={filterOpen} onClick={() => setFilterOpen(!filterOpen)}>
              {t('approvals.filter')}
            </button>
            <Link to="/settings" className="button">
              {t('approvals.auto_rules')}
            </Link>
          </>
        }
      />
      <Tabs
        label={t('approvals.title')}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'pending', label: `${t('approvals.tab_pending')} (${pending.length})` },
          { id: 'history', label: t('approvals.tab_history') },
        ]}
      />
      {tab === 'history' ? (
        <History />
      ) : (
        <>
          {filterOpen && (
            <input
              type="search"
              className="search"
              autoFocus
              placeholder={t('approvals.filter_placeholder')}
              aria-label={t('approvals.filter_placeholder')}
              value={filter}
              onChange={(event) => setFilter(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Escape') {
                  setFilter('');
                  setFilterOpen(false);
                }
              }}
            />
          )}
          <TrustedSenders />
          {state ??
            (shown.length === 0 ? (
              <EmptyState title={t('approvals.empty_title')} description={t('approvals.empty_body')} />
            ) : (
              <ul className="list" data-testid="approval-list" ref={list}>
                {shown.map((approval, index) => (
                  <PendingCard key={approval.id} approval={approval} enforced={enforced} selected={index === current} />
                ))}
              </ul>
            ))}
        </>
      )}
    </section>
  );
}
