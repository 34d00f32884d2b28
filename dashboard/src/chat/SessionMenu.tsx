// The chat header's session menu: the agent's root sessions, pinned first
// then newest, filtered by label or id; a click switches, and a session can
// be deleted after confirmation as long as another one is left.

import { useCallback, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { type SessionInfo, deleteSession } from '../api/endpoints';
import { queryKeys } from '../api/queryKeys';
import { ConfirmDialog } from '../components/Modal';
import { pinnedFirst } from '../lib/views';
import { uiStore } from '../shell/preferences';
import { useDismiss } from '../shell/useDismiss';

const SESSION_ID_SHOWN = 12;

/** Root sessions, pinned first then newest, whose label or id contains the search text. */
export function menuSessions(sessions: SessionInfo[], search: string): SessionInfo[] {
  const needle = search.trim().toLowerCase();
  const roots = sessions.filter((session) => !session.parent_session_id);
  return pinnedFirst(roots as (SessionInfo & { pinned?: boolean })[]).filter(
    (session) => session.session_id.toLowerCase().includes(needle) || String(session.label ?? '').toLowerCase().includes(needle),
  );
}

export function SessionMenu({
  agentId,
  sessionId,
  sessions,
  onOpen,
  onDeleted,
}: {
  agentId: string;
  sessionId: string | null;
  sessions: SessionInfo[];
  onOpen: (sessionId: string) => void;
  /** Called after the route's own session was deleted. */
  onDeleted: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [deleting, setDeleting] = useState<SessionInfo | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const close = useCallback(() => {
    setOpen(false);
    setSearch('');
  }, []);
  useDismiss(open && deleting === null, box, close);
  const roots = sessions.filter((session) => !session.parent_session_id);
  if (roots.length === 0) return null;
  const shown = menuSessions(sessions, search);
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" aria-expanded={open} aria-haspopup="menu" data-testid="chat-sessions" onClick={() => (open ? close() : setOpen(true))}>
        {t('chat.sessions_menu')} ({roots.length})
      </button>
      {open && (
        <div className="menu" role="menu" data-testid="chat-session-menu">
          <input autoFocus value={search} placeholder={t('chat.session_search')} aria-label={t('chat.session_search')} onChange={(event) => setSearch(event.target.value)} />
          {shown.length === 0 && <p className="muted small">{t('chat.session_search_empty')}</p>}
          {shown.map((session) => (
            <div key={session.session_id} className="row" data-testid="chat-session-menu-row">
              <button
                type="button"
                role="menuitem"
                className="grow wide-button truncate"
                aria-current={session.session_id === sessionId}
                onClick={() => {
                  if (session.session_id !== sessionId) onOpen(session.session_id);
                  close();
                }}
              >
                {session.pinned === true && '★ '}
                {session.label || session.session_id.slice(0, SESSION_ID_SHOWN)}
              </button>
              {roots.length > 1 && (
                <button type="button" aria-label={t('chat.delete_session')} title={t('chat.delete_session')} data-testid="chat-session-delete" onClick={() => setDeleting(session)}>
                  ×
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('chat.delete_session_confirm_title')}
        message={t('chat.delete_session_confirm_body')}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={async () => {
          if (!deleting) return;
          // The chat always follows a session: the last root session stays.
          if (sessions.filter((session) => !session.parent_session_id).length <= 1) {
            uiStore().addToast(t('chat.delete_session_last_blocked'), 'error');
            return;
          }
          try {
            await deleteSession(deleting.session_id);
            void client.invalidateQueries({ queryKey: queryKeys.agents.sessions(agentId) });
            void client.invalidateQueries({ queryKey: queryKeys.sessions.lists() });
            if (deleting.session_id === sessionId) onDeleted();
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
            throw error;
          }
        }}
      />
    </div>
  );
}
