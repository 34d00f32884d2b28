// The chat sidebar's sessions of the chosen agent, grouped into its
// workspaces: open a session, start one in a workspace, move a session to
// another workspace, and make, rename, collapse or delete workspaces.

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { type SessionInfo, createAgentSession, createWorkspace, deleteWorkspace, listWorkspaces, renameWorkspace, setSessionLabel, setSessionPinned, setSessionWorkspace } from '../api/endpoints';
import { queryKeys } from '../api/queryKeys';
import { useAgentSessions, useRead } from '../api/hooks';
import { ConfirmDialog } from '../components/Modal';
import { formatDate, safeStorage } from '../lib/format';
import { uiStore } from '../shell/preferences';
import { WORKSPACE_COLLAPSED_KEY, type Workspace, groupSessions, readCollapsed, validWorkspaceName, workspacesOf } from './workspaces';

const SESSION_ID_SHOWN = 12;
const SESSION_LABEL_MAX = 128;

export function WorkspaceSessions({ agentId, sessionId, onOpen }: { agentId: string; sessionId: string | null; onOpen: (sessionId: string) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const sessions = useAgentSessions(agentId);
  const workspacesKey = ['agents', 'workspaces', agentId];
  const workspaces = useRead(workspacesKey, async () => workspacesOf(await listWorkspaces(agentId)), 'pageList');
  const [collapsed, setCollapsed] = useState<string[]>(() => readCollapsed(safeStorage.get(WORKSPACE_COLLAPSED_KEY)));
  const [newName, setNewName] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<{ workspace: Workspace; count: number } | null>(null);
  const [labelling, setLabelling] = useState<{ id: string; label: string } | null>(null);
  const list = workspaces.data ?? [];
  if (workspaces.isError || !workspaces.data) return null;
  const groups = groupSessions(sessions.data ?? [], list);
  const refresh = () => {
    void client.invalidateQueries({ queryKey: workspacesKey });
    void client.invalidateQueries({ queryKey: ['agents', 'sessions', agentId] });
  };
  const toggle = (id: string) => {
    const next = collapsed.includes(id) ? collapsed.filter((item) => item !== id) : [...collapsed, id];
    setCollapsed(next);
    safeStorage.set(WORKSPACE_COLLAPSED_KEY, JSON.stringify(next));
  };
  const run = async (work: () => Promise<unknown>, failureKey: string, success?: string) => {
    try {
      await work();
      if (success) uiStore().addToast(success, 'success');
      refresh();
      return true;
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t(failureKey)), 'error');
      return false;
    }
  };
  const create = async () => {
    if (!validWorkspaceName(newName, list)) return;
    if (await run(() => createWorkspace(agentId, newName.trim()), 'workspace.create_failed')) setNewName('');
  };
  const startSession = async (workspaceId: string) => {
    try {
      const made = await createAgentSession(agentId, undefined, workspaceId);
      refresh();
      if (made?.session_id) onOpen(made.session_id);
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  // A label or pin shows at once; the list is put back when the daemon refuses it.
  const patchSession = async (id: string, change: Partial<SessionInfo>, call: () => Promise<unknown>, failureKey: string) => {
    const key = queryKeys.agents.sessions(agentId);
    const before = client.getQueryData<SessionInfo[]>(key);
    await client.cancelQueries({ queryKey: key });
    client.setQueryData<SessionInfo[]>(key, (rows) => rows?.map((row) => (row.session_id === id ? { ...row, ...change } : row)));
    try {
      await call();
    } catch (error) {
      client.setQueryData(key, before);
      uiStore().addToast(errorDisplay(error, t(failureKey)), 'error');
    }
    void client.invalidateQueries({ queryKey: key });
  };
  const saveLabel = () => {
    if (!labelling) return;
    const { id, label } = labelling;
    setLabelling(null);
    const trimmed = label.trim();
    const current = (sessions.data ?? []).find((row) => row.session_id === id);
    if (trimmed === (current?.label ?? '')) return;
    void patchSession(id, { label: trimmed }, () => setSessionLabel(id, trimmed), 'chat.session_rename_failed');
  };
  const nameOk = newName.trim() === '' || validWorkspaceName(newName, list);
  return (
    <section className="chat-workspaces" data-testid="chat-workspaces">
      <h2>{t('workspace.title')}</h2>
      {groups.map(({ workspace, sessions: inside }) => (
        <div key={workspace.id} className="workspace" data-testid="chat-workspace" data-workspace-name={workspace.name}>
          <div className="row">
            <button type="button" aria-expanded={!collapsed.includes(workspace.id)} onClick={() => toggle(workspace.id)} className="grow wide-button">
              {collapsed.includes(workspace.id) ? '▸' : '▾'} {workspace.name} <span className="muted small">({inside.length})</span>
            </button>
            <button type="button" title={t('workspace.new_session')} aria-label={t('workspace.new_session')} onClick={() => void startSession(workspace.id)}>
              +
            </button>
            <button type="button" aria-label={t('workspace.rename')} title={t('workspace.rename')} onClick={() => setRenaming({ id: workspace.id, name: workspace.name })}>
              ✎
            </button>
            <button
              type="button"
              aria-label={t('workspace.delete')}
              disabled={workspace.is_default}
              title={workspace.is_default ? t('workspace.default_locked') : t('workspace.delete')}
              onClick={() => setDeleting({ workspace, count: inside.length })}
              data-testid="chat-workspace-delete"
            >
              ×
            </button>
          </div>
          {renaming?.id === workspace.id && (
            <input
              autoFocus
              value={renaming.name}
              aria-label={t('workspace.rename')}
              onChange={(event) => setRenaming({ id: workspace.id, name: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === 'Escape') setRenaming(null);
                if (event.key !== 'Enter') return;
                const others = list.filter((item) => item.id !== workspace.id);
                if (!validWorkspaceName(renaming.name, others)) return;
                setRenaming(null);
                void run(() => renameWorkspace(agentId, workspace.id, renaming.name.trim()), 'workspace.rename_failed');
              }}
              onBlur={() => setRenaming(null)}
            />
          )}
          {!collapsed.includes(workspace.id) && (
            <ul className="list small">
              {inside.map((session) => (
                <li key={session.session_id} className="row wrap chat-session-row" data-testid="chat-session">
                  {labelling?.id === session.session_id ? (
                    <input
                      autoFocus
                      className="grow chat-session-main"
                      value={labelling.label}
                      maxLength={SESSION_LABEL_MAX}
                      aria-label={t('chat.session_rename')}
                      data-testid="chat-session-label"
                      onChange={(event) => setLabelling({ id: session.session_id, label: event.target.value })}
                      onKeyDown={(event) => {
                        if (event.key === 'Escape') setLabelling(null);
                        if (event.key === 'Enter' && !event.nativeEvent.isComposing) saveLabel();
                      }}
                      onBlur={saveLabel}
                    />
                  ) : (
                    <button
                      type="button"
                      className="grow wide-button truncate chat-session-main"
                      aria-current={session.session_id === sessionId}
                      onClick={() => onOpen(session.session_id)}
                      onDoubleClick={() => setLabelling({ id: session.session_id, label: session.label ?? '' })}
                    >
                      {session.pinned === true && '★ '}
                      {session.label || session.session_id.slice(0, SESSION_ID_SHOWN)}{' '}
                      <span className="muted">
                        {Number(session.message_count ?? 0)} {t('workspace.msgs')} · {formatDate(session.created_at)}
                      </span>
                    </button>
                  )}
                  <button
                    type="button"
                    aria-label={t('chat.session_rename')}
                    title={t('chat.session_rename')}
                    data-testid="chat-session-rename"
                    onClick={() => setLabelling({ id: session.session_id, label: session.label ?? '' })}
                  >
                    ✎
                  </button>
                  <button
                    type="button"
                    aria-pressed={session.pinned === true}
                    aria-label={session.pinned === true ? t('chat.session_unpin') : t('chat.session_pin')}
                    title={session.pinned === true ? t('chat.session_unpin') : t('chat.session_pin')}
                    data-testid="chat-session-pin"
                    onClick={() => {
                      const pinned = session.pinned !== true;
                      void patchSession(session.session_id, { pinned }, () => setSessionPinned(session.session_id, pinned), 'chat.session_pin_failed');
                    }}
                  >
                    {session.pinned === true ? '★' : '☆'}
                  </button>
                  <select
                    aria-label={t('workspace.move_to')}
                    value={workspace.id}
                    data-testid="chat-session-move"
                    onChange={(event) => {
                      const target = list.find((item) => item.id === event.target.value);
                      if (!target) return;
                      void run(() => setSessionWorkspace(session.session_id, target.id), 'workspace.move_failed', t('workspace.move_success', { name: target.name }));
                    }}
                  >
                    {list.map((item) => (
                      <option key={item.id} value={item.id} disabled={item.id === workspace.id}>
                        {item.name}
                      </option>
                    ))}
                  </select>
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
      <div className="row">
        <input
          className="grow"
          value={newName}
          maxLength={128}
          placeholder={t('workspace.new_placeholder')}
          aria-label={t('workspace.new_placeholder')}
          data-testid="chat-workspace-name"
          onChange={(event) => setNewName(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && void create()}
        />
        <button type="button" disabled={!validWorkspaceName(newName, list)} onClick={() => void create()} data-testid="chat-workspace-create">
          {t('workspace.create')}
        </button>
      </div>
      {!nameOk && <p className="small form-error">{t('workspace.name_invalid')}</p>}
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('workspace.delete_confirm_title')}
        message={t('workspace.delete_confirm_body', { count: deleting?.count ?? 0 })}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={async () => {
          if (!deleting) return;
          try {
            const answer = (await deleteWorkspace(agentId, deleting.workspace.id)) as { reassigned_session_count?: number } | null;
            uiStore().addToast(t('workspace.delete_reassigned', { count: answer?.reassigned_session_count ?? 0 }), 'success');
            refresh();
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('workspace.delete_failed')), 'error');
            throw error;
          }
        }}
      />
    </section>
  );
}
