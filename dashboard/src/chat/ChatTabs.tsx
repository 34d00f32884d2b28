// The chat's open sessions of the chosen agent as tabs above the transcript:
// the route's session opens its tab, a click switches to a tab, the close
// button closes it (switching to the most recent remaining tab when it was
// the shown one). Tabs of sessions or agents that are gone are pruned.

import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { SessionInfo } from '../api/endpoints';
import { tabKeyHandler } from '../components/ui';
import { uiStore, useUi } from '../shell/preferences';

const TAB_ID_SHOWN = 8;

export function ChatTabs({
  agentId,
  sessionId,
  sessions,
  agentIds,
  onOpen,
}: {
  agentId: string;
  sessionId: string | null;
  /** The agent's sessions once loaded, else null. */
  sessions: SessionInfo[] | null;
  /** Every agent's id once the list loaded, else null. */
  agentIds: string[] | null;
  onOpen: (sessionId: string | null) => void;
}) {
  const { t } = useTranslation();
  const open = useUi((state) => state.openChatTabs[agentId]);
  const recency = useUi((state) => state.chatTabRecency[agentId]);
  useEffect(() => {
    if (sessionId) uiStore().openChatTab(agentId, sessionId);
  }, [agentId, sessionId]);
  useEffect(() => {
    // The route's session stays even before a re-read of the list has seen it.
    if (sessions) uiStore().pruneChatTabs(agentId, new Set([...sessions.map((session) => session.session_id), ...(sessionId ? [sessionId] : [])]));
  }, [agentId, sessions]);
  useEffect(() => {
    if (agentIds) uiStore().pruneChatTabAgents(new Set(agentIds));
  }, [agentIds]);
  const tabs = open ?? [];
  if (tabs.length === 0) return null;
  const labelOf = (id: string) => {
    const label = sessions?.find((session) => session.session_id === id)?.label;
    return typeof label === 'string' && label.trim() !== '' ? label : id.slice(0, TAB_ID_SHOWN);
  };
  const close = (id: string) => {
    uiStore().closeChatTab(agentId, id);
    if (id !== sessionId) return;
    const next = [...(recency ?? [])].reverse().find((other) => other !== id && tabs.includes(other));
    onOpen(next ?? null);
  };
  const current = sessionId && tabs.includes(sessionId) ? sessionId : tabs[0];
  return (
    <div className="tabs chat-tabs" role="tablist" aria-label={t('chat.tabs_label')} data-testid="chat-tabs" onKeyDown={tabKeyHandler(tabs, current, (id) => onOpen(id))}>
      {tabs.map((id) => (
        <span key={id} className="chat-tab" data-testid="chat-tab" data-session-id={id}>
          <button type="button" role="tab" data-tab-id={id} aria-selected={id === sessionId} tabIndex={id === current ? 0 : -1} onClick={() => id !== sessionId && onOpen(id)}>
            {labelOf(id)}
          </button>
          <button
            type="button"
            className="chat-tab-close"
            aria-label={t('chat.tab_close', { name: labelOf(id) })}
            data-testid="chat-tab-close"
            // The shown session's only tab would open again at once: the chat always follows a session.
            disabled={tabs.length === 1 && id === sessionId}
            onClick={() => close(id)}
          >
            ×
          </button>
        </span>
      ))}
    </div>
  );
}
