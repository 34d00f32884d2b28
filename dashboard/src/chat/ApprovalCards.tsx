// Cards for the tool approvals the agent's running turn waits for: tool, risk,
// what it wants to do, a countdown, and Approve / Reject.

import { useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import type { Approval } from '../api/endpoints';
import { useDecideApproval, usePendingApprovals } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { uiStore } from '../shell/preferences';
import { RELOADS_AFTER_DECISION_MS, riskClass, secondsLeft } from './approvals';

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function ApprovalCard({ approval, busy, onDecide }: { approval: Approval; busy: boolean; onDecide: (approve: boolean) => void }) {
  const { t } = useTranslation();
  const now = useNow();
  const left = secondsLeft(approval, now);
  const expired = left === 0;
  const level = approval.risk_level;
  const text = [approval.description, approval.action_summary, approval.action].find((value) => value && value.trim() !== '');
  return (
    <div className="approval-card" role="group" aria-label={t('chat.approval_required')} data-testid="chat-approval">
      <strong>{t('chat.approval_required')}</strong>
      <div>
        <code>{approval.tool_name || 'unknown'}</code>
        {level && <span className={`badge ${riskClass(level)}`}>{t(`chat.approval_risk_${level}`, level)}</span>}
      </div>
      {text && <p className="approval-text">{text}</p>}
      <div className="row">
        <button type="button" className="primary" disabled={busy || expired} onClick={() => onDecide(true)}>
          {t('chat.approve')}
        </button>
        <button type="button" disabled={busy || expired} onClick={() => onDecide(false)}>
          {t('chat.reject')}
        </button>
      </div>
      {left !== null && (
        <small className="muted">{expired ? t('chat.approval_expired') : t('chat.approval_expires_in', { seconds: left })}</small>
      )}
    </div>
  );
}

export function ApprovalCards({ agentId, loading, reloadHistory }: { agentId: string; loading: boolean; reloadHistory: () => void }) {
  const { t } = useTranslation();
  const approvals = usePendingApprovals(agentId);
  const decide = useDecideApproval();
  const queryClient = useQueryClient();
  const [busyId, setBusyId] = useState<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const loadingRef = useRef(loading);
  loadingRef.current = loading;

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  async function onDecide(approval: Approval, approve: boolean) {
    setBusyId(approval.id);
    try {
      await decide.mutateAsync({ id: approval.id, approve });
      queryClient.setQueryData<Approval[]>(queryKeys.approvals.pending(agentId), (list) =>
        (list ?? []).filter((entry) => entry.id !== approval.id),
      );
      timers.current.forEach(clearTimeout);
      if (!loadingRef.current) reloadHistory();
      timers.current = RELOADS_AFTER_DECISION_MS.map((delay) =>
        setTimeout(() => {
          if (!loadingRef.current) reloadHistory();
        }, delay),
      );
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    } finally {
      setBusyId(null);
    }
  }

  const list = approvals.data ?? [];
  if (list.length === 0) return null;
  return (
    <div className="approvals">
      {list.map((approval) => (
        <ApprovalCard key={approval.id} approval={approval} busy={busyId === approval.id} onDecide={(approve) => void onDecide(approval, approve)} />
      ))}
    </div>
  );
}
