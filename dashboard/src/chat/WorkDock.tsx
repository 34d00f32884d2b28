// What the agent does besides talking, below the transcript: the Work
// segment (terminal, canvas) and the Inspect segment (the followed session's
// trajectory steps, its subagent sessions, and its todos). Also the header's
// context meter.

import { useEffect, useState } from 'react';
import { Link } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { type SessionInfo, createTodo, deleteTodo, getSessionContext, getStatus, listGoals, listTodos, listTrajectorySteps, terminalHealth, updateGoal, updateTodo } from '../api/endpoints';
import { useAgentSessions, useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, InlineEmpty, Tabs, readState } from '../components/ui';
import { formatCompact, safeStorage } from '../lib/format';
import { type Goal, buildGoalRows, goalStatusBadgeVariant, progressForGoalStatus } from '../lib/goals';
import { uiStore } from '../shell/preferences';
import { TerminalBanners, TerminalScreen, TerminalStatus, useTerminal } from '../terminal/TerminalView';

export const DOCK_TAB_KEY = 'corvexa.chat.work_dock_tab';
const DOCK_FONT_SIZE = 13;
const WORK_TABS = ['terminal', 'canvas'] as const;
const INSPECT_TABS = ['trajectory', 'subagents', 'goals'] as const;
type DockTab = (typeof WORK_TABS)[number] | (typeof INSPECT_TABS)[number];

const STEP_KINDS: Record<string, string> = { llm: 'chat.step_llm', thinking: 'chat.step_thinking', tool: 'chat.step_tool', subagent: 'chat.step_subagent' };

interface Step {
  id: string;
  kind?: string;
  started_at?: string;
  finished_at?: string | null;
  duration_ms?: number;
  payload?: string;
  tokens?: { input?: number; output?: number };
  turn_index?: number;
}

/** Whole milliseconds below a second, else seconds with one decimal. */
export function formatStepDuration(ms: number): string {
  return ms < 1_000 ? `${Math.round(ms)}ms` : `${(ms / 1_000).toFixed(1)}s`;
}

/** Subagent sessions under `root`, depth first; a session already placed is never placed again. */
export function subagentTree(sessions: SessionInfo[], root: string): { session: SessionInfo; depth: number }[] {
  const out: { session: SessionInfo; depth: number }[] = [];
  const placed = new Set<string>([root]);
  const visit = (parent: string, depth: number) => {
    for (const session of sessions) {
      if (session.parent_session_id !== parent || placed.has(session.session_id)) continue;
      placed.add(session.session_id);
      out.push({ session, depth });
      visit(session.session_id, depth + 1);
    }
  };
  visit(root, 0);
  return out;
}

function Trajectory({ agentId, sessionId }: { agentId: string; sessionId: string }) {
  const { t } = useTranslation();
  const steps = useRead(['trajectory', agentId, sessionId], () => listTrajectorySteps(agentId, sessionId), 'agentDetail', { staleTime: 0 });
  const list = (steps.data ?? []) as unknown as Step[];
  return (
    readState(steps, t('common.error')) ??
    (list.length === 0 ? (
      <InlineEmpty text={t('chat.no_steps')} />
    ) : (
      <ol className="list small" data-testid="dock-trajectory">
        {list.slice(-200).map((step) => (
          <li key={step.id} className="row">
            <Badge variant={step.finished_at ? 'default' : 'info'}>{t(STEP_KINDS[step.kind ?? ''] ?? 'chat.step_tool')}</Badge>
            <span className="grow truncate">{step.payload}</span>
            {step.tokens && (
              <span className="muted">
                {formatCompact(step.tokens.input ?? 0)} / {formatCompact(step.tokens.output ?? 0)}
              </span>
            )}
            <span className="muted">{formatStepDuration(step.duration_ms ?? 0)}</span>
          </li>
        ))}
      </ol>
    ))
  );
}

function Subagents({ agentId, sessionId }: { agentId: string; sessionId: string }) {
  const { t } = useTranslation();
  const sessions = useAgentSessions(agentId);
  const tree = subagentTree(sessions.data ?? [], sessionId);
  return (
    readState(sessions, t('common.error')) ??
    (tree.length === 0 ? (
      <InlineEmpty text={t('chat.no_subagents')} />
    ) : (
      <ul className="list small" data-testid="dock-subagents">
        {tree.map(({ session, depth }) => (
          <li key={session.session_id} className="row" style={{ paddingLeft: depth * 16 }}>
            <Badge variant={session.active ? 'info' : session.status === 'failed' || session.status === 'error' ? 'error' : 'success'}>
              {session.active ? t('chat.sub_running') : session.status === 'failed' || session.status === 'error' ? t('chat.sub_failed') : t('chat.sub_done')}
            </Badge>
            <span className="grow">{session.label || session.session_id.slice(0, 8)}</span>
          </li>
        ))}
      </ul>
    ))
  );
}

interface Todo {
  id: string;
  text: string;
  status?: string;
}

function Todos({ agentId, sessionId }: { agentId: string; sessionId: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const key = ['todos', 'list', agentId, sessionId];
  const todos = useRead(key, async () => (await listTodos(agentId, sessionId)) as unknown as Todo[], 'pageList');
  const [text, setText] = useState('');
  // A tick shows in the same render as the click; the cache catches up when the daemon answers.
  const [ticked, setTicked] = useState<Record<string, string>>({});
  const list = (todos.data ?? []).map((todo) => (ticked[todo.id] !== undefined ? { ...todo, status: ticked[todo.id] } : todo));
  // Changes show at once and are put back when the daemon refuses them.
  const change = async (next: Todo[], call: () => Promise<unknown>) => {
    const before = list;
    // A read still in flight (after an add) would land on top of the optimistic list and undo it.
    await client.cancelQueries({ queryKey: key });
    client.setQueryData(key, next);
    try {
      await call();
      void client.invalidateQueries({ queryKey: key });
    } catch (error) {
      client.setQueryData(key, before);
      uiStore().addToast(errorDisplay(error, t('chat.todo_failed')), 'error');
    }
  };
  const add = async () => {
    const trimmed = text.trim();
    if (trimmed === '') return;
    setText('');
    try {
      await createTodo(agentId, sessionId, trimmed);
      void client.invalidateQueries({ queryKey: key });
    } catch (error) {
      setText(trimmed);
      uiStore().addToast(errorDisplay(error, t('chat.todo_failed')), 'error');
    }
  };
  return (
    <div data-testid="dock-todos">
      <div className="row">
        <input
          className="grow"
          value={text}
          placeholder={t('chat.todo_placeholder')}
          aria-label={t('chat.todo_placeholder')}
          data-testid="dock-todo-input"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && void add()}
        />
        <button type="button" onClick={() => void add()} data-testid="dock-todo-add">
          {t('chat.todo_add')}
        </button>
      </div>
      {readState(todos, t('common.error')) ?? (
        <ul className="list small">
          {list.map((todo) => (
            <li key={todo.id} className="row" data-testid="dock-todo">
              <input
                type="checkbox"
                aria-label={todo.text}
                checked={todo.status === 'done'}
                onChange={() => {
                  const status = todo.status === 'done' ? 'pending' : 'done';
                  setTicked((current) => ({ ...current, [todo.id]: status }));
                  void change(
                    list.map((item) => (item.id === todo.id ? { ...item, status } : item)),
                    () => updateTodo(agentId, sessionId, todo.id, status),
                  ).finally(() =>
                    setTicked((current) => {
                      const { [todo.id]: _done, ...rest } = current;
                      return rest;
                    }),
                  );
                }}
              />
              <span className={todo.status === 'done' ? 'grow done' : 'grow'}>{todo.text}</span>
              <button
                type="button"
                aria-label={t('common.delete')}
                onClick={() => void change(list.filter((item) => item.id !== todo.id), () => deleteTodo(agentId, sessionId, todo.id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const GOAL_STATUS_TEXT: Record<string, string> = { completed: 'chat.goal_status_completed', in_progress: 'chat.goal_status_in_progress' };

/** Every goal, every branch open, with the three status actions; one action runs at a time. */
function DockGoals() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const key = ['goals', 'list'];
  const goals = useRead(key, async () => (await listGoals()) as unknown as Goal[], 'pageList', { refetchInterval: 30_000 });
  const [busy, setBusy] = useState<string | null>(null);
  const set = async (goal: Goal, status: string) => {
    setBusy(goal.id);
    try {
      await updateGoal(goal.id, { status, progress: progressForGoalStatus(status, goal.progress ?? 0) });
      void client.invalidateQueries({ queryKey: ['goals'] });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('chat.goal_failed')), 'error');
    } finally {
      setBusy(null);
    }
  };
  const rows = buildGoalRows(goals.data ?? [], null);
  return (
    <div data-testid="dock-goals">
      <div className="row">
        <strong className="grow">{t('nav.goals')}</strong>
        <Link to="/goals" className="button">
          {t('chat.open_goals')}
        </Link>
      </div>
      {readState(goals, t('common.error')) ??
        (rows.length === 0 ? (
          <InlineEmpty text={t('chat.no_goals')} />
        ) : (
          <ul className="list small">
            {rows.map(({ goal, depth }) => (
              <li key={goal.id} className="row" style={{ paddingLeft: depth * 12 }} data-testid="dock-goal">
                <span aria-hidden>{goal.status === 'completed' ? '●' : goal.status === 'in_progress' ? '◐' : '○'}</span>
                <span className={goal.status === 'completed' ? 'grow done' : 'grow'}>{goal.title}</span>
                <Badge variant={goalStatusBadgeVariant(goal.status)}>{t(GOAL_STATUS_TEXT[goal.status ?? ''] ?? 'chat.goal_status_pending')}</Badge>
                <button type="button" disabled={busy !== null} onClick={() => void set(goal, 'completed')}>
                  {t('chat.goal_complete')}
                </button>
                <button type="button" disabled={busy !== null} onClick={() => void set(goal, 'in_progress')}>
                  {t('chat.goal_in_progress')}
                </button>
                <button type="button" disabled={busy !== null} onClick={() => void set(goal, 'pending')}>
                  {t('chat.goal_reset')}
                </button>
              </li>
            ))}
          </ul>
        ))}
    </div>
  );
}

/** The dock's terminal: the page's client without window tabs, search or font steps, for this chat's agent. */
function DockTerminal({ agentId }: { agentId: string }) {
  const { t } = useTranslation();
  const status = useRead(queryKeys.runtime.status(), getStatus, 'runtime');
  const health = useRead(['terminal', 'health'], terminalHealth, 'pageList', { staleTime: 60_000, enabled: status.data?.terminal_enabled !== false });
  const unavailable = status.data?.terminal_enabled === false || health.isError;
  return (
    <div data-testid="dock-terminal">
      <div className="row">
        <span className="grow" />
        <Link to="/terminal" className="button">
          {t('chat.open_terminal')}
        </Link>
      </div>
      {unavailable ? <InlineEmpty text={t('chat.work_terminal_unavailable')} /> : health.isSuccess ? <DockTerminalScreen agentId={agentId} /> : null}
    </div>
  );
}

function DockTerminalScreen({ agentId }: { agentId: string }) {
  const { connection, state, screen, version } = useTerminal(agentId);
  return (
    <>
      <TerminalStatus state={state} />
      <TerminalBanners state={state} />
      <TerminalScreen screen={screen} version={version} connection={connection} fontSize={DOCK_FONT_SIZE} debounceMs={100} />
    </>
  );
}

export function WorkDock({ agentId, sessionId, canvas }: { agentId: string; sessionId: string | null; canvas: React.ReactNode }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<DockTab>(() => {
    const stored = safeStorage.get(DOCK_TAB_KEY) as DockTab | null;
    return stored && [...WORK_TABS, ...INSPECT_TABS].includes(stored) ? stored : 'terminal';
  });
  const choose = (next: string) => {
    setTab(next as DockTab);
    safeStorage.set(DOCK_TAB_KEY, next);
  };
  // Once shown, the terminal stays mounted so that its connection outlives a change of tab.
  const [terminalShown, setTerminalShown] = useState(tab === 'terminal');
  useEffect(() => {
    if (tab === 'terminal') setTerminalShown(true);
  }, [tab]);
  const segment = (WORK_TABS as readonly string[]).includes(tab) ? 'work' : 'inspect';
  const tabs = segment === 'work' ? WORK_TABS : INSPECT_TABS;
  const needsSession = <InlineEmpty text={t('chat.dock_no_session')} />;
  return (
    <section className="work-dock" role="region" aria-label={t('chat.work_dock_label')} id="chat-work-dock" data-testid="chat-work-dock">
      <div className="row">
        <div className="row" role="radiogroup" aria-label={t('chat.work_dock_label')}>
          {(['work', 'inspect'] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="radio"
              aria-checked={segment === id}
              onClick={() => choose(id === 'work' ? (segment === 'work' ? tab : 'terminal') : segment === 'inspect' ? tab : 'trajectory')}
            >
              {t(`chat.dock_segment_${id}`)}
            </button>
          ))}
        </div>
        <Tabs label={t(`chat.dock_segment_${segment}`)} active={tab} onSelect={choose} tabs={tabs.map((id) => ({ id, label: t(`chat.dock_tab_${id}`) }))} />
      </div>
      <div className="work-dock-body">
        {(tab === 'terminal' || terminalShown) && (
          <div hidden={tab !== 'terminal'}>
            <DockTerminal key={`${agentId}:${sessionId ?? ''}`} agentId={agentId} />
          </div>
        )}
        {tab === 'canvas' && (canvas ?? <InlineEmpty text={t('chat.no_canvas')} />)}
        {tab === 'trajectory' && (sessionId ? <Trajectory agentId={agentId} sessionId={sessionId} /> : needsSession)}
        {tab === 'subagents' && (sessionId ? <Subagents agentId={agentId} sessionId={sessionId} /> : needsSession)}
        {tab === 'goals' && (
          <>
            {sessionId ? <Todos agentId={agentId} sessionId={sessionId} /> : needsSession}
            <DockGoals />
          </>
        )}
      </div>
    </section>
  );
}

/** The share of the context window the session uses, from the daemon's count. */
export function ContextMeter({ agentId, sessionId, turnCount }: { agentId: string; sessionId: string | null; turnCount: number }) {
  const { t } = useTranslation();
  const context = useRead(['agents', 'session', agentId, sessionId, 'context', turnCount], () => getSessionContext(agentId, sessionId), 'agentDetail');
  const data = context.data as { used_tokens?: number; max_context_tokens?: number; pct?: number; pressure?: string } | undefined;
  if (!data || typeof data.pct !== 'number') return null;
  const variant = data.pressure === 'high' || data.pressure === 'critical' ? 'error' : data.pressure === 'medium' ? 'warning' : 'default';
  return (
    <span title={t('chat.context_title', { used: formatCompact(data.used_tokens ?? 0), max: formatCompact(data.max_context_tokens ?? 0) })} data-testid="chat-context-meter">
      <Badge variant={variant}>
        {t('chat.context_label')} {Math.round(data.pct)}%
      </Badge>
    </span>
  );
}
