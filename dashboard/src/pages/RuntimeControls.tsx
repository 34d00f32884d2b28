// The runtime page's audit chain card and server control: the newest audit
// entries with a check of the hash chain on request, and the actions that
// reload the configuration, clean up old sessions or stop the daemon.

import { useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { cleanupSessions, recentAudit, reloadConfig, shutdownDaemon, verifyAudit } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { ConfirmDialog } from '../components/Modal';
import { Badge, readState } from '../components/ui';
import { type ReloadAnswer, reloadOutcome } from '../lib/configEdit';
import { entriesOf, outcomeKind, OUTCOME_VARIANT } from '../lib/audit';
import { formatDateTime } from '../lib/format';
import { uiStore } from '../shell/preferences';

const NOTE_MS = 5_000;

interface Verification {
  valid?: boolean;
  entries?: number;
  anchor_status?: string;
  anchor_path?: string | null;
}

export const anchorVariant = (status: string | undefined) => (status === 'ok' ? 'success' : status === 'diverged' ? 'error' : 'warning');

export function AuditChainCard() {
  const { t } = useTranslation();
  const recent = useRead(queryKeys.audit.recent(20), () => recentAudit(20), 'runtime');
  const [verification, setVerification] = useState<Verification | null>(null);
  const [verifying, setVerifying] = useState(false);
  const verify = async () => {
    setVerifying(true);
    try {
      const answer = (await verifyAudit()) as Verification;
      setVerification(answer);
      if (answer.valid) uiStore().addToast(t('runtime.chain_verified', { count: answer.entries ?? 0 }), 'success');
      else uiStore().addToast(t('runtime.chain_invalid'), 'error');
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    } finally {
      setVerifying(false);
    }
  };
  const entries = entriesOf(recent.data);
  return (
    <div className="card" data-testid="runtime-audit">
      <div className="row">
        <h2 className="grow">{t('runtime.audit_log')}</h2>
        {verification === null ? (
          <span className="small muted">{t('runtime.chain_not_verified')}</span>
        ) : (
          <>
            <Badge variant={verification.valid ? 'success' : 'error'}>{verification.valid ? t('runtime.chain_valid') : t('runtime.chain_broken')}</Badge>
            <span className="small" title={verification.anchor_path ?? undefined}>
              {'anchor: '}
              <Badge variant={anchorVariant(verification.anchor_status)}>{verification.anchor_status ?? '—'}</Badge>
            </span>
          </>
        )}
        <button type="button" data-testid="runtime-verify-chain" disabled={verifying} onClick={() => void verify()}>
          {t('runtime.verify_chain')}
        </button>
      </div>
      {readState(recent, t('common.error')) ?? (
        <ul className="list small">
          {entries.map((entry, index) => (
            <li key={entry.seq ?? index} className="row">
              <span className="muted">#{entry.seq}</span>
              <span className="grow">{entry.action}</span>
              <Badge variant={OUTCOME_VARIANT[outcomeKind(entry.outcome)]}>{entry.outcome || '—'}</Badge>
              <span className="muted">{formatDateTime(entry.timestamp)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ServerControlCard() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [note, setNote] = useState<{ text: string; highlight: boolean } | null>(null);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    if (note === null) return;
    const timer = setTimeout(() => setNote(null), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);
  const reload = async () => {
    try {
      const answer = (await reloadConfig()) as ReloadAnswer;
      const outcome = reloadOutcome(answer);
      setNote({ text: t(outcome.key, outcome.values), highlight: outcome.key !== 'config.reloaded' });
      void client.invalidateQueries({ queryKey: ['config'] });
    } catch (error) {
      setNote({ text: errorDisplay(error, t('common.error')), highlight: true });
    }
  };
  const cleanup = async () => {
    try {
      const answer = (await cleanupSessions()) as { sessions_deleted?: number };
      uiStore().addToast(t('runtime.sessions_deleted', { count: answer.sessions_deleted ?? 0 }), 'success');
      void client.invalidateQueries({ queryKey: ['sessions'] });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  return (
    <div className="card stack" data-testid="runtime-control">
      <h2>{t('runtime.server_control')}</h2>
      <div className="row wrap">
        <button type="button" data-testid="runtime-reload" onClick={() => void reload()}>
          {t('config.reload')}
        </button>
        <button type="button" data-testid="runtime-cleanup" onClick={() => void cleanup()}>
          {t('runtime.cleanup_sessions')}
        </button>
        <button type="button" className="danger" data-testid="runtime-shutdown" onClick={() => setConfirming(true)}>
          {t('runtime.shutdown')}
        </button>
      </div>
      {note && (
        <p className={note.highlight ? 'text-warning small' : 'small'} role="status" data-testid="runtime-note">
          {note.text}
        </p>
      )}
      <ConfirmDialog
        isOpen={confirming}
        tone="destructive"
        title={t('runtime.shutdown_title')}
        message={t('runtime.shutdown_body')}
        confirmLabel={t('runtime.shutdown_confirm')}
        onClose={() => setConfirming(false)}
        onConfirm={() =>
          shutdownDaemon().then(() => {
            // The daemon is going away: its reads are dropped rather than retried against nothing.
            void client.cancelQueries();
            client.removeQueries({ queryKey: ['runtime'] });
            client.removeQueries({ queryKey: ['dashboard'] });
          })
        }
      />
    </div>
  );
}
