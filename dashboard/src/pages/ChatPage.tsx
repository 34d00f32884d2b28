// The chat page: agent picker, transcript and composer around the
// conversation engine. "/chat" shows it inside the frame, "/rchat" as the
// full-window console.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { type Approval, type RadurSummary, type SessionInfo, branchSession, getAgentSession, rewriteSession } from '../api/endpoints';
import { useAgentList, useAgentSessions, useChatCommands } from '../api/hooks';
import { WorkspaceSessions } from '../chat/WorkspaceSessions';
import { ChatTabs } from '../chat/ChatTabs';
import { ModelMenu, WebSearchControl } from '../chat/ModelMenu';
import { SessionMenu } from '../chat/SessionMenu';
import { queryKeys } from '../api/queryKeys';
import type { ConversationCallbacks } from '../chat/conversation';
import { type ChatEntry, isContextLimitError } from '../chat/transcript';
import { ApprovalCards } from '../chat/ApprovalCards';
import { CanvasView } from '../chat/CanvasView';
import { entryCanvases } from '../chat/canvases';
import { AttachmentView } from '../chat/AttachmentView';
import { announcedApproval, withApproval } from '../chat/approvals';
import { Composer } from '../chat/Composer';
import { type RewriteDeps, branchFrom, editFrom, promptBefore, regenerateFrom } from '../chat/rewrite';
import { SideQuestionDrawer } from '../chat/SideQuestionDrawer';
import { useConversation } from '../chat/useConversation';
import { ContextMeter, DOCK_OPEN_KEY, type DockRequest, type DockTab, WorkDock } from '../chat/WorkDock';
import { fileChangeOf, fileChangesOfEntry } from '../chat/fileChanges';
import { DiffView } from '../chat/DiffView';
import { downloadBytes, safeStorage } from '../lib/format';
import { conversationFileName, conversationMarkdown } from '../chat/exportChat';
import { useSessionStream } from '../chat/useSessionStream';
import { Markdown } from '../shell/Markdown';
import { Modal } from '../components/Modal';
import { CHAT_SCALE, uiStore, useUi } from '../shell/preferences';
import { type ChatSearch, validateChatSearch } from '../shell/search';

const SCALE_STEP = 0.05;

const GOOD_AUTH = new Set(['configured', 'validated_key', 'configured_cli', 'not_required', 'auto_detected']);

const hasAuthProblem = (agent: RadurSummary) =>
  typeof agent.auth_status === 'string' && agent.auth_status !== '' && !GOOD_AUTH.has(agent.auth_status);

/** Picker order: agents without an auth problem first, then not suspended, then by name. */
export function pickerOrder(agents: RadurSummary[]): RadurSummary[] {
  return [...agents].sort((a, b) => {
    const auth = Number(hasAuthProblem(a)) - Number(hasAuthProblem(b));
    if (auth !== 0) return auth;
    const suspended = Number((a.state ?? '').toLowerCase() === 'suspended') - Number((b.state ?? '').toLowerCase() === 'suspended');
    return suspended !== 0 ? suspended : a.name.localeCompare(b.name);
  });
}

/** The agent's most recently created root session, the first listed when no date parses. */
export function latestRootSession(sessions: SessionInfo[]): string | null {
  let best: SessionInfo | null = null;
  let bestTime = -Infinity;
  for (const session of sessions) {
    if (session.parent_session_id) continue;
    const time = session.created_at ? Date.parse(session.created_at) : NaN;
    if (best === null || (!Number.isNaN(time) && time > bestTime)) {
      best = session;
      if (!Number.isNaN(time)) bestTime = time;
    }
  }
  return best?.session_id ?? null;
}

interface MessageActions {
  busy: boolean;
  onEdit: (entry: ChatEntry, text: string) => void;
  onRegenerate: (entry: ChatEntry) => void;
  onBranch: (entry: ChatEntry) => void;
  onReview: (entry: ChatEntry) => void;
  onInspect: (entry: ChatEntry) => void;
  onOpenCanvas: (entry: ChatEntry) => void;
}

function Message({ entry, agentName, actions }: { entry: ChatEntry; agentName: string; actions: MessageActions }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState<string | null>(null);
  if (editing !== null) {
    return (
      <li className="message message-user editing" data-testid="chat-message" data-role={entry.role}>
        <textarea
          aria-label={t('chat.edit')}
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Escape') setEditing(null);
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && editing.trim() !== '') {
              actions.onEdit(entry, editing);
              setEditing(null);
            }
          }}
        />
        <div className="row end">
          <button type="button" onClick={() => setEditing(null)}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={actions.busy || editing.trim() === ''}
            onClick={() => {
              actions.onEdit(entry, editing);
              setEditing(null);
            }}
          >
            {t('settings.save')}
          </button>
        </div>
      </li>
    );
  }
  const author = entry.role === 'user' ? t('chat.you') : entry.role === 'assistant' ? agentName || t('chat.bot') : '';
  return (
    <li
      className={`message message-${entry.role}${entry.isStreaming ? ' streaming' : ''}${entry.error ? ' failed' : ''}`}
      data-testid="chat-message"
      data-role={entry.role}
      data-streaming={entry.isStreaming ? 'true' : 'false'}
    >
      {author && <div className="message-author">{author}</div>}
      {entry.thinking && (
        <details open={entry.thinkingCollapsed === false}>
          <summary>{t('chat.thinking_label')}</summary>
          <div className="thinking">{entry.thinking}</div>
        </details>
      )}
      {entry.tools && entry.tools.length > 0 && (
        <details className="tools">
          <summary>{t('chat.tool_calls', { count: entry.tools.length })}</summary>
          <ul>
            {entry.tools.map((tool) => (
              <li key={tool._call_id} className={tool.is_error ? 'tool failed' : 'tool'}>
                <code>{tool.name}</code> {tool.running ? '…' : ''}
                {(() => {
                  // A file-writing tool shows what it changed rather than its raw result.
                  const change = fileChangeOf(tool);
                  if (change) return <DiffView change={change} title={change.path || undefined} />;
                  return tool.result ? <pre>{tool.result}</pre> : null;
                })()}
              </li>
            ))}
          </ul>
        </details>
      )}
      <div className="message-content" data-testid="chat-message-content">
        {entry.role === 'user' ? entry.content : <Markdown text={entry.content} />}
        {entry.isStreaming && entry.content === '' && <span className="typing" aria-hidden>…</span>}
      </div>
      {entry.images && entry.images.length > 0 && <AttachmentView files={entry.images} />}
      {entryCanvases(entry).map((canvas) => (
        <div key={canvas.key} className="stack">
          <CanvasView canvas={canvas} />
          <button type="button" className="link-button small" data-testid="chat-open-canvas" onClick={() => actions.onOpenCanvas(entry)}>
            {t('chat.open_canvas')}
          </button>
        </div>
      ))}
      {entry.error && (
        <div className="message-error" role="alert" data-testid="chat-message-error">
          {entry.error}
          {entry.errorCode ? ` (${entry.errorCode})` : ''}
        </div>
      )}
      {entry.tokens && !entry.isStreaming && (
        <div className="muted small">{t('chat.tokens_footer', { input: entry.tokens.input, output: entry.tokens.output })}</div>
      )}
      {entry.role !== 'system' && !entry.isStreaming && (
        <div className="message-actions">
          {entry.role === 'user' && (
            <button type="button" disabled={actions.busy} onClick={() => setEditing(entry.content)}>
              {t('chat.edit')}
            </button>
          )}
          {entry.role === 'assistant' && (
            <button type="button" disabled={actions.busy} onClick={() => actions.onRegenerate(entry)}>
              {t('chat.regenerate')}
            </button>
          )}
          <button type="button" disabled={actions.busy} onClick={() => actions.onBranch(entry)}>
            {t('chat.branch')}
          </button>
          {entry.role === 'assistant' && !entry.error && (
            <button type="button" data-testid="chat-inspect-turn" onClick={() => actions.onInspect(entry)}>
              {t('chat.inspect_turn')}
            </button>
          )}
          {entry.role === 'assistant' && fileChangesOfEntry(entry).length > 0 && (
            <button type="button" data-testid="chat-review-changes" onClick={() => actions.onReview(entry)}>
              {t('chat.review_changes')}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

/** The agents to chat with, the chosen one marked; used by the sidebar and the small-screen sheet. */
function AgentPickerList({
  agents,
  loading,
  chosen,
  testId,
  onChoose,
}: {
  agents: RadurSummary[];
  loading: boolean;
  chosen: string | null;
  testId: string;
  onChoose: (id: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <h2>{t('chat.group_standalone')}</h2>
      {agents.length === 0 && !loading && <p className="muted">{t('chat.no_agents')}</p>}
      <ul>
        {agents.map((agent) => (
          <li key={agent.id}>
            <button
              type="button"
              data-testid={testId}
              data-agent-id={agent.id}
              aria-current={agent.id === chosen}
              className={(agent.state ?? '').toLowerCase() === 'running' ? 'picker-item' : 'picker-item dim'}
              onClick={() => onChoose(agent.id)}
            >
              <strong>{t(`agents.builtin.${agent.name}.name`, agent.name)}</strong>
              <small>{agent.model_provider || t('common.unknown')}</small>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function ChatSurface({ variant }: { variant: 'page' | 'console' }) {
  const { t } = useTranslation();
  const search = useSearch({ strict: false }) as ChatSearch;
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const agents = useAgentList(false);
  const commands = useChatCommands();
  const deepThinking = useUi((state) => state.deepThinking);
  const showThinking = useUi((state) => state.showThinkingProcess);
  const chatScale = useUi((state) => state.chatScale);
  const [reload, setReload] = useState(0);
  const [sideOpen, setSideOpen] = useState(false);
  const agentId = search.radurId ?? null;
  const sessionId = search.sessionId ?? null;
  const chatPath = variant === 'console' ? '/rchat' : '/chat';
  const [pickerSheet, setPickerSheet] = useState(false);
  // Choosing keeps the route's session only when it belongs to the chosen agent.
  const choose = (id: string) => {
    setPickerSheet(false);
    void navigate({ to: chatPath, search: id === agentId && sessionId ? { radurId: id, sessionId } : { radurId: id }, replace: true });
  };

  const sessions = useAgentSessions(agentId ?? '');
  const effectiveSession = sessionId ?? latestRootSession(sessions.data ?? []);
  const ordered = useMemo(() => pickerOrder(agents.data?.items ?? []), [agents.data]);
  // Tabs of agents that are gone are pruned only against a whole list: a cut-off one would drop live agents' tabs.
  const agentIds = useMemo(() => (agents.data && !agents.data.truncated ? agents.data.items.map((agent) => agent.id) : null), [agents.data]);

  useEffect(() => {
    if (agentId !== null || ordered.length === 0) return;
    const first = ordered.find((agent) => (agent.state ?? '').toLowerCase() === 'running') ?? ordered[0];
    void navigate({ to: chatPath, search: { radurId: first.id }, replace: true });
  }, [agentId, ordered, navigate, chatPath]);

  const callbacks: ConversationCallbacks = {
    onError: (text) => uiStore().addToast(text, 'error'),
    onSessionAdopted: (agent, session) => {
      void navigate({ to: chatPath, search: { radurId: agent, sessionId: session }, replace: true });
      void queryClient.invalidateQueries({ queryKey: queryKeys.agents.sessions(agent) });
    },
    onSessionCreated: (agent, session) => {
      void navigate({ to: chatPath, search: { radurId: agent, sessionId: session } });
      setReload((value) => value + 1);
      void queryClient.invalidateQueries({ queryKey: queryKeys.agents.sessions(agent) });
    },
    onSessionGone: (agent, session) => {
      if (session !== sessionId) return;
      void navigate({ to: chatPath, search: { radurId: agent }, replace: true });
      setReload((value) => value + 1);
    },
    onAgentsChanged: () => void queryClient.invalidateQueries({ queryKey: queryKeys.agents.lists() }),
    onApproval: (agent, announced) => {
      queryClient.setQueryData<Approval[]>(queryKeys.approvals.pending(agent), (list) =>
        withApproval(list, announcedApproval(agent, announced, new Date())),
      );
      void queryClient.invalidateQueries({ queryKey: queryKeys.approvals.all });
    },
    onOutput: (output) => uiStore().addSkillOutput(output),
  };
  const conversation = useConversation(agentId, sessionId, reload, callbacks);
  const watch = useSessionStream(agentId, effectiveSession, search.attach === '1');
  const state = conversation.getState();

  useEffect(() => conversation.setCommands(commands.data ?? (commands.isError ? [] : null)), [conversation, commands.data, commands.isError]);
  useEffect(() => conversation.setAgents(ordered), [conversation, ordered]);
  useEffect(() => conversation.setThinking(deepThinking, showThinking), [conversation, deepThinking, showThinking]);

  const bottom = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [state.transcript]);

  const routeSearch = validateChatSearch({ radurId: search.radurId, sessionId: search.sessionId, attach: search.attach });
  const otherVariant = variant === 'console' ? '/chat' : '/rchat';
  const switchVariant = () => void navigate({ to: otherVariant, search: routeSearch });

  // Escape leaves the console unless the user is typing or a dialog is open.
  useEffect(() => {
    if (variant !== 'console') return undefined;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const target = event.target as HTMLElement | null;
      const typing = target?.closest('input, textarea, select, [contenteditable="true"]');
      if (typing || document.querySelector('[aria-modal="true"]')) return;
      void navigate({ to: '/chat', search: routeSearch });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const [rewriting, setRewriting] = useState(false);
  const [dockOpen, setDockOpenState] = useState(() => safeStorage.get(DOCK_OPEN_KEY) === '1');
  // Mounted from the first opening on, so that closing keeps the terminal's connection.
  const [dockMounted, setDockMounted] = useState(dockOpen);
  const [dockRequest, setDockRequest] = useState<DockRequest | null>(null);
  const [dockOpenedBy, setDockOpenedBy] = useState(0);
  const setDockOpen = (open: boolean) => {
    setDockOpenState(open);
    if (open) {
      setDockMounted(true);
      setDockOpenedBy((count) => count + 1);
    }
    safeStorage.set(DOCK_OPEN_KEY, open ? '1' : '0');
  };
  const openDock = (tab: DockTab, entryId?: string) => {
    setDockRequest((current) => ({ tab, entryId, nonce: (current?.nonce ?? 0) + 1 }));
    setDockOpen(true);
  };
  const rewriteDeps: RewriteDeps = {
    getSession: (agent, session) => getAgentSession(agent, session),
    rewrite: rewriteSession,
    branch: branchSession,
  };
  const laterCount = (entry: ChatEntry) => state.transcript.length - state.transcript.findIndex((item) => item.id === entry.id) - 1;
  const confirmRewrite = (titleKey: string, count: number) =>
    count === 0 || window.confirm(`${t(titleKey)}\n\n${t('chat.rewrite_confirm_body', { count })}`);
  const runRewrite = async (work: () => Promise<boolean>, failureKey: string) => {
    setRewriting(true);
    try {
      if (!(await work())) uiStore().addToast(t(failureKey), 'error');
    } finally {
      setRewriting(false);
    }
  };
  const messageActions: MessageActions = {
    busy: rewriting || state.loading,
    onEdit: (entry, text) => {
      if (!confirmRewrite('chat.rewrite_confirm_title', laterCount(entry))) return;
      void runRewrite(() => editFrom(conversation, rewriteDeps, effectiveSession, entry.id, text, entry.images ?? []), 'chat.edit_failed');
    },
    onRegenerate: (entry) => {
      const prompt = promptBefore(state.transcript, entry.id);
      if (!prompt || !confirmRewrite('chat.regenerate_confirm_title', laterCount(prompt))) return;
      void runRewrite(() => regenerateFrom(conversation, rewriteDeps, effectiveSession, entry.id), 'chat.regenerate_failed');
    },
    onBranch: (entry) =>
      void runRewrite(async () => {
        const branched = await branchFrom(conversation, rewriteDeps, effectiveSession, entry.id);
        if (branched === null || agentId === null) return false;
        void navigate({ to: chatPath, search: { radurId: agentId, sessionId: branched } });
        setReload((value) => value + 1);
        uiStore().addToast(t('chat.branch_created'), 'success');
        return true;
      }, 'chat.branch_failed'),
    onReview: (entry) => openDock('diff', entry.id),
    onInspect: (entry) => openDock('trajectory', entry.id),
    onOpenCanvas: (entry) => openDock('canvas', entry.id),
  };

  const current = ordered.find((agent) => agent.id === agentId);
  const last = state.transcript.at(-1);
  const streaming = state.transcript.some((entry) => entry.isStreaming);
  const limitReached =
    !streaming && last?.role === 'assistant' && last.error !== undefined && isContextLimitError(last.error, last.errorCode);

  return (
    <section
      className={`chat chat-${variant}`}
      data-testid="chat-page"
      aria-label={variant === 'console' ? t('chat.console_label') : undefined}
    >
      <aside className="chat-picker" aria-label={t('chat.pick_agent')}>
        <AgentPickerList agents={ordered} loading={agents.isPending} chosen={agentId} testId="chat-agent" onChoose={choose} />
        {agentId && (
          <WorkspaceSessions
            agentId={agentId}
            sessionId={sessionId ?? null}
            onOpen={(id) => void navigate({ to: chatPath, search: { radurId: agentId, sessionId: id }, replace: true })}
          />
        )}
      </aside>
      <Modal isOpen={pickerSheet} onClose={() => setPickerSheet(false)} title={t('chat.pick_agent')} variant="panel-right" size="sm" testId="chat-picker-sheet">
        <div className="row end">
          <button type="button" onClick={() => void agents.refetch()}>
            {t('common.refresh')}
          </button>
        </div>
        <AgentPickerList agents={ordered} loading={agents.isPending} chosen={agentId} testId="chat-sheet-agent" onChoose={choose} />
      </Modal>
      <div className="chat-main">
        <header className="chat-header">
          <button type="button" className="mobile-picker" data-testid="chat-mobile-picker" aria-haspopup="dialog" onClick={() => setPickerSheet(true)}>
            {current?.name ?? t('chat.pick_agent')} ▾
          </button>
          <strong data-testid="chat-agent-name">{current?.name ?? ''}</strong>
          {current && <ModelMenu agent={current} onChanged={() => void queryClient.invalidateQueries({ queryKey: queryKeys.agents.lists() })} />}
          {agentId !== null && (
            <SessionMenu
              agentId={agentId}
              sessionId={sessionId}
              sessions={sessions.data ?? []}
              onOpen={(id) => {
                void navigate({ to: chatPath, search: { radurId: agentId, sessionId: id } });
                setReload((value) => value + 1);
              }}
              onDeleted={() => {
                void navigate({ to: chatPath, search: { radurId: agentId }, replace: true });
                setReload((value) => value + 1);
              }}
            />
          )}
          {current && <WebSearchControl agent={current} onChanged={() => void queryClient.invalidateQueries({ queryKey: queryKeys.agents.lists() })} />}
          {state.connected && (
            <span className="badge" data-testid="chat-connected">
              {t('chat.ws_connected')}
            </span>
          )}
          {watch.attached && (
            <span className="badge" data-testid="chat-watching">
              {t('chat.session_attach_watching')} ({watch.events.length})
            </span>
          )}
          {state.loading && <span className="badge">{state.connected ? t('chat.ws_streaming') : t('chat.generating')}</span>}
          <button type="button" data-testid="chat-fullscreen" onClick={switchVariant}>
            {variant === 'console' ? t('chat.console_exit') : t('chat.console_title')}
          </button>
          <button type="button" data-testid="side-question-open" onClick={() => setSideOpen(!sideOpen)} disabled={agentId === null}>
            {t('chat.ephemeral_title')}
          </button>
          <span className="row" role="group" aria-label={t('chat.scale_current', { percent: Math.round(chatScale * 100) })}>
            <button type="button" aria-label={t('chat.scale_down')} disabled={chatScale <= CHAT_SCALE.min} onClick={() => uiStore().setChatScale(chatScale - SCALE_STEP)}>
              −
            </button>
            <button type="button" data-testid="chat-scale" title={t('chat.scale_current', { percent: Math.round(chatScale * 100) })} onClick={() => uiStore().setChatScale(CHAT_SCALE.default)}>
              {Math.round(chatScale * 100)}%
            </button>
            <button type="button" aria-label={t('chat.scale_up')} disabled={chatScale >= CHAT_SCALE.max} onClick={() => uiStore().setChatScale(chatScale + SCALE_STEP)}>
              +
            </button>
          </span>
          <button
            type="button"
            data-testid="chat-export"
            disabled={agentId === null}
            onClick={() => {
              const name = current?.name ?? agentId ?? '';
              const now = new Date();
              downloadBytes(conversationMarkdown(name, state.transcript, now), conversationFileName(name, now), 'text/markdown;charset=utf-8');
            }}
          >
            {t('chat.export')}
          </button>
          <button type="button" onClick={() => void conversation.clearHistory()} disabled={agentId === null}>
            {t('chat.clear')}
          </button>
          <button type="button" aria-pressed={dockOpen} aria-controls="chat-work-dock" data-testid="chat-dock-toggle" disabled={agentId === null} onClick={() => setDockOpen(!dockOpen)}>
            {t('chat.work_dock_label')}
          </button>
          {agentId !== null && <ContextMeter agentId={agentId} sessionId={effectiveSession} turnCount={state.transcript.length} />}
        </header>
        {agentId !== null && (
          <ChatTabs
            agentId={agentId}
            sessionId={sessionId}
            sessions={sessions.data ?? null}
            agentIds={agentIds}
            onOpen={(id) => {
              void navigate({ to: chatPath, search: id ? { radurId: agentId, sessionId: id } : { radurId: agentId } });
              setReload((value) => value + 1);
            }}
          />
        )}
        <div className="transcript" style={{ zoom: chatScale }}>
          {state.compactedSummary && <div className="muted small">{state.compactedSummary}</div>}
          {state.transcript.length === 0 ? (
            <p className="muted" data-testid="chat-empty">
              {agentId ? t('chat.empty') : t('chat.pick_agent')}
            </p>
          ) : (
            <ol className="messages" data-testid="chat-transcript">
              {state.transcript.map((entry) => (
                <Message key={entry.id} entry={entry} agentName={current?.name ?? ''} actions={messageActions} />
              ))}
            </ol>
          )}
          {state.canvas && <CanvasView canvas={state.canvas} />}
          {agentId !== null && (
            <ApprovalCards agentId={agentId} loading={state.loading} reloadHistory={() => void conversation.reloadHistory()} />
          )}
          {limitReached && (
            <div className="banner warning" role="alert" data-testid="chat-limit-banner">
              {t('chat.limit_reached_title')}
            </div>
          )}
          <div ref={bottom} />
        </div>
        {dockMounted && agentId !== null && (
          <WorkDock
            agentId={agentId}
            sessionId={effectiveSession}
            liveCanvas={state.canvas}
            transcript={state.transcript}
            open={dockOpen}
            openedBy={dockOpenedBy}
            request={dockRequest}
          />
        )}
        <Composer
          agentId={agentId}
          disabled={agentId === null}
          busy={state.loading}
          queued={state.queued}
          notice={state.notice}
          onSend={(text, attachments) => conversation.send(text, attachments)}
          onStop={() => conversation.stop()}
          onQueue={(text) => conversation.queue(text)}
          onCancelQueued={() => conversation.cancelQueued()}
          onSteer={(text) => conversation.steer(text, effectiveSession)}
        />
        <div className="sr-only" aria-live="polite" key={state.announcementNonce}>
          {state.announcement}
        </div>
      </div>
      {sideOpen && agentId !== null && (
        <SideQuestionDrawer agentId={agentId} sessionId={effectiveSession} onClose={() => setSideOpen(false)} />
      )}
    </section>
  );
}

export function ChatPage() {
  return <ChatSurface variant="page" />;
}

export function ConsoleChatPage() {
  return <ChatSurface variant="console" />;
}
