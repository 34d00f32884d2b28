// What the agent does besides talking, below the transcript: the Work
// segment (terminal, file diffs, canvas) and the Inspect segment (the
// followed session's trajectory steps, the files it changed, its subagent
// sessions, and its todos). The dock is resized by its handle and remembers
// its height, tab and whether it was open. Also the header's context meter.

import { type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, useEffect, useMemo, useRef, useState } from 'react';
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
import { DOCK_DEFAULT_HEIGHT, DOCK_MAX_HEIGHT, DOCK_MIN_HEIGHT, type FileChange, clampDockHeight, deliverablesOf, fileChangesOfEntry, reviewedEntry } from './fileChanges';
import type { ChatEntry } from './transcript';
import { DiffView } from './DiffView';
import { CanvasView } from './CanvasView';
import { conversationCanvases } from './canvases';
import type { CanvasFrame } from './conversation';

export const DOCK_TAB_KEY = 'corvexa.chat.work_dock_tab';
export const DOCK_OPEN_KEY = 'corvexa.chat.work_dock_open';
export const DOCK_SEGMENT_KEY = 'corvexa.chat.work_dock_segment';
export const DOCK_HEIGHT_KEY = 'corvexa.chat.work_dock_height';
const DOCK_FONT_SIZE = 13;
const DOCK_KEY_STEP = 24;
const WORK_TABS = ['terminal', 'diff', 'canvas'] as const;
const INSPECT_TABS = ['trajectory', 'deliverables', 'subagents', 'goals'] as const;
export type DockTab = (typeof WORK_TABS)[number] | (typeof INSPECT_TABS)[number];
const ALL_TABS: readonly string[] = [...WORK_TABS, ...INSPECT_TABS];

/** The stored tab, "terminal" when none or an unknown one is stored. */
export const storedDockTab = (): DockTab => {
  const stored = safeStorage.get(DOCK_TAB_KEY);
  return stored !== null && ALL_TABS.includes(stored) ? (stored as DockTab) : 'terminal';
};

/** The stored height when it is a positive finite number, else the default. */
export const storedDockHeight = (): number => {
  const stored = Number(safeStorage.get(DOCK_HEIGHT_KEY) ?? '');
  return Number.isFinite(stored) && stored > 0 ? stored : DOCK_DEFAULT_HEIGHT;
};

const STEP_KINDS: Record<string, string> = { llm: 'chat.step_llm', thinking: 'chat.step_thinking', tool: 'chat.step_tool', subagent: 'chat.step_subagent' };

interface Step {
  id: string;
  kind?: string;
  started_at?: string;
  finished_at?: string | null;
  duration_ms?: number;
  payload?: string;
  tokens?: { input?: number; output?: number };
  child_session_id?: string;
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

/** The transcript's finished turns: assistant entries that neither stream nor failed, each with the user text before it. */
export function trajectoryTurns(transcript: ChatEntry[]): { entry: ChatEntry; preview: string }[] {
  const out: { entry: ChatEntry; preview: string }[] = [];
  let lastUser = '';
  for (const entry of transcript) {
    if (entry.role === 'user') lastUser = entry.content;
    else if (entry.role === 'assistant' && !entry.isStreaming && !entry.error) out.push({ entry, preview: lastUser });
  }
  return out;
}

/** Minutes and seconds with one decimal from the origin ("--:--" when unknown). */
export function formatStepClock(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms) || ms < 0) return '--:--';
  // Rounded to tenths first, so that 59.96 s reads 1:00.0 and never 0:60.0.
  const tenths = Math.round(ms / 100);
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${Math.floor(tenths / 600)}:${seconds}`;
}

const timeOf = (text: string | null | undefined) => {
  const at = text ? Date.parse(text) : NaN;
  return Number.isNaN(at) ? null : at;
};

/** A step's elapsed time: its duration, else the time since it started while running, else 0. */
export function stepElapsed(step: Step, now: number): number {
  if (typeof step.duration_ms === 'number') return step.duration_ms;
  const started = timeOf(step.started_at);
  return started === null ? 0 : Math.max(0, now - started);
}

function StepRows({ steps, onOpenSubagent }: { steps: Step[]; onOpenSubagent?: (sessionId: string) => void }) {
  const { t } = useTranslation();
  const now = Date.now();
  const starts = steps.map((step) => timeOf(step.started_at)).filter((at): at is number => at !== null);
  const origin = starts.length > 0 ? Math.min(...starts) : null;
  const largest = Math.max(1, ...steps.map((step) => stepElapsed(step, now)));
  const since = (text: string | null | undefined) => {
    const at = timeOf(text);
    return origin === null || at === null ? null : at - origin;
  };
  return (
    <ol className="list small" data-testid="dock-trajectory">
      {steps.map((step) => {
        const running = !step.finished_at;
        const elapsed = stepElapsed(step, now);
        return (
          <li key={step.id} className="trajectory-step" data-testid="dock-step">
            <div className="row">
              <Badge variant={running ? 'info' : 'default'}>{t(STEP_KINDS[step.kind ?? ''] ?? 'chat.step_tool')}</Badge>
              {step.kind === 'llm' && step.tokens && (
                <span className="muted">
                  +{formatCompact(step.tokens.input ?? 0)} {t('chat.trajectory_tokens_in')} · +{formatCompact(step.tokens.output ?? 0)} {t('chat.trajectory_tokens_out')}
                </span>
              )}
              <span className="muted">
                {formatStepClock(since(step.started_at))} → {running ? t('chat.step_running') : formatStepClock(since(step.finished_at))}
              </span>
              <span className="grow muted">{running ? t('chat.step_running') : formatStepDuration(elapsed)}</span>
              {onOpenSubagent && step.kind === 'subagent' && step.child_session_id && (
                <button type="button" className="small" onClick={() => onOpenSubagent(step.child_session_id as string)}>
                  {t('chat.open_subagent')}
                </button>
              )}
            </div>
            <div className="step-bar" aria-hidden>
              <span style={{ width: `${running ? 100 : Math.round((elapsed / largest) * 100)}%` }} />
            </div>
            {step.payload && (
              <details>
                <summary className="truncate">{step.payload.split('\n')[0]}</summary>
                <pre className="small">{step.payload}</pre>
              </details>
            )}
          </li>
        );
      })}
    </ol>
  );
}

/**
 * A session's trajectory steps. With `turns` the steps of one turn show under
 * turn chips (the chosen turn, else the last); without, every step (a
 * subagent's trace).
 */
function Trajectory({
  agentId,
  sessionId,
  turns,
  chosenTurn,
  onChooseTurn,
  onOpenSubagent,
}: {
  agentId: string;
  sessionId: string;
  turns?: { entry: ChatEntry; preview: string }[];
  chosenTurn?: string | null;
  onChooseTurn?: (entryId: string) => void;
  onOpenSubagent?: (sessionId: string) => void;
}) {
  const { t } = useTranslation();
  const steps = useRead(['trajectory', agentId, sessionId], () => listTrajectorySteps(agentId, sessionId), 'agentDetail', { staleTime: 0 });
  if (steps.isError) {
    return (
      <div className="row" data-testid="dock-trajectory-error">
        <span className="grow">{t('chat.trajectory_unavailable')}</span>
        <button type="button" onClick={() => void steps.refetch()}>
          {t('chat.trajectory_retry')}
        </button>
      </div>
    );
  }
  const pending = readState(steps, t('common.error'));
  if (pending) return pending;
  const all = (steps.data ?? []) as unknown as Step[];
  if (!turns) return all.length === 0 ? <InlineEmpty text={t('chat.no_steps')} /> : <StepRows steps={all} />;
  const position = Math.max(0, turns.findIndex((turn) => turn.entry.id === chosenTurn));
  const index = turns.some((turn) => turn.entry.id === chosenTurn) ? position : turns.length - 1;
  const shown = index < 0 ? [] : all.filter((step) => step.turn_index === index);
  return (
    <div>
      {turns.length > 0 && (
        <Tabs
          label={t('chat.dock_tab_trajectory')}
          active={turns[index].entry.id}
          onSelect={(id) => onChooseTurn?.(id)}
          tabs={turns.map((turn, at) => ({ id: turn.entry.id, label: <span title={turn.preview}>{t('chat.trajectory_turn', { index: at + 1 })}</span> }))}
        />
      )}
      {shown.length === 0 ? <InlineEmpty text={t('chat.trajectory_no_steps_turn')} /> : <StepRows steps={shown} onOpenSubagent={onOpenSubagent} />}
    </div>
  );
}

function subagentStatus(session: SessionInfo): 'running' | 'failed' | 'done' {
  if (session.active === true) return 'running';
  return session.status === 'failed' || session.status === 'error' ? 'failed' : 'done';
}
const SUB_BADGE = { running: 'info', failed: 'error', done: 'success' } as const;
const SUB_TEXT = { running: 'chat.sub_running', failed: 'chat.sub_failed', done: 'chat.sub_done' } as const;

/** Dollars with 2 decimals, 4 below one cent. */
export const formatSubagentCost = (usd: number) => `$${usd.toFixed(usd < 0.01 ? 4 : 2)}`;

/** The node a tree key moves to from `index`: its neighbours, its first child, its parent; null when it only folds. */
export function subagentTreeKey(
  rows: { session: SessionInfo; depth: number }[],
  index: number,
  key: string,
  collapsed: boolean,
): { move: number } | { toggle: true } | null {
  const row = rows[index];
  if (!row) return null;
  const hasChildren = rows[index + 1]?.depth === row.depth + 1;
  if (key === 'ArrowDown') return index + 1 < rows.length ? { move: index + 1 } : null;
  if (key === 'ArrowUp') return index > 0 ? { move: index - 1 } : null;
  if (key === 'ArrowRight') return hasChildren ? (collapsed ? { toggle: true } : { move: index + 1 }) : null;
  if (key === 'ArrowLeft') {
    if (hasChildren && !collapsed) return { toggle: true };
    for (let up = index - 1; up >= 0; up -= 1) if (rows[up].depth === row.depth - 1) return { move: up };
  }
  return null;
}

function Subagents({ agentId, sessionId, chosen, onChoose, open }: { agentId: string; sessionId: string; chosen: string | null; onChoose: (id: string | null) => void; open: boolean }) {
  const { t } = useTranslation();
  // Child sessions come and go while the dock is open; a closed dock polls nothing.
  const sessions = useAgentSessions(agentId, { refetchInterval: open ? 30_000 : false });
  const [collapsed, setCollapsed] = useState<string[]>([]);
  const tree = subagentTree(sessions.data ?? [], sessionId);
  // Rows under a collapsed node are hidden; the tree itself stays whole for the key moves.
  const shown: { session: SessionInfo; depth: number }[] = [];
  let hiddenBelow: number | null = null;
  for (const row of tree) {
    if (hiddenBelow !== null && row.depth > hiddenBelow) continue;
    hiddenBelow = collapsed.includes(row.session.session_id) ? row.depth : null;
    shown.push(row);
  }
  const toggle = (id: string) => setCollapsed((current) => (current.includes(id) ? current.filter((item) => item !== id) : [...current, id]));
  const node = tree.find((row) => row.session.session_id === chosen)?.session;
  const onKey = (event: ReactKeyboardEvent, index: number) => {
    const row = shown[index];
    const step = subagentTreeKey(shown, index, event.key, collapsed.includes(row.session.session_id));
    if (step === null) return;
    event.preventDefault();
    if ('toggle' in step) toggle(row.session.session_id);
    else {
      const next = shown[step.move].session.session_id;
      onChoose(next);
      document.querySelector<HTMLElement>(`[data-subagent-id="${CSS.escape(next)}"]`)?.focus();
    }
  };
  return (
    readState(sessions, t('common.error')) ??
    (tree.length === 0 ? (
      <InlineEmpty text={t('chat.no_subagents')} />
    ) : (
      <div className="row dock-split">
        <ul className="list small" role="tree" aria-label={t('chat.dock_tab_subagents')} data-testid="dock-subagents">
          {shown.map(({ session, depth }, index) => {
            const status = subagentStatus(session);
            const hasChildren = shown[index + 1]?.depth === depth + 1 || collapsed.includes(session.session_id);
            return (
              <li
                key={session.session_id}
                className="row"
                role="treeitem"
                aria-selected={session.session_id === chosen}
                aria-expanded={hasChildren ? !collapsed.includes(session.session_id) : undefined}
                tabIndex={session.session_id === chosen || (chosen === null && index === 0) ? 0 : -1}
                data-subagent-id={session.session_id}
                data-testid="dock-subagent"
                style={{ paddingLeft: depth * 16 }}
                onClick={() => onChoose(session.session_id)}
                onKeyDown={(event) => onKey(event, index)}
              >
                {hasChildren && (
                  <button type="button" tabIndex={-1} aria-hidden onClick={(event) => { event.stopPropagation(); toggle(session.session_id); }}>
                    {collapsed.includes(session.session_id) ? '▸' : '▾'}
                  </button>
                )}
                <Badge variant={SUB_BADGE[status]}>{t(SUB_TEXT[status])}</Badge>
                <span className="grow">{session.label || session.session_id.slice(0, 8)}</span>
                {typeof session.duration_ms === 'number' && <span className="muted">{formatStepDuration(session.duration_ms)}</span>}
                {typeof session.total_tokens === 'number' && <span className="muted">{formatCompact(session.total_tokens)}</span>}
                {typeof session.cost_usd === 'number' && <span className="muted">{formatSubagentCost(session.cost_usd)}</span>}
              </li>
            );
          })}
        </ul>
        <div className="grow" data-testid="dock-subagent-detail">
          {node ? (
            <Trajectory agentId={typeof node.radur_id === 'string' && node.radur_id !== '' ? node.radur_id : agentId} sessionId={node.session_id} />
          ) : (
            <InlineEmpty text={t('chat.subagent_select')} />
          )}
        </div>
      </div>
    ))
  );
}

/** A list of changed files beside the chosen file's diff; Arrow Down and Up move the choice. */
function FileList({ files, label, emptyText, testId, turns }: { files: (FileChange & { turns?: number })[]; label: string; emptyText: string; testId: string; turns?: boolean }) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<number | null>(null);
  if (files.length === 0) return <InlineEmpty text={emptyText} />;
  const picked = chosen !== null && chosen < files.length ? files[chosen] : null;
  const onKey = (event: ReactKeyboardEvent) => {
    const delta = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
    if (delta === 0) return;
    event.preventDefault();
    const next = Math.min(files.length - 1, Math.max(0, (chosen ?? -1) + delta));
    setChosen(next);
    document.querySelector<HTMLElement>(`[data-testid="${testId}"] [data-file-index="${next}"]`)?.focus();
  };
  return (
    <div className="row dock-split" data-testid={testId}>
      <div>
        <strong className="small">{label}</strong>
        <ul className="list small" role="listbox" aria-label={label} onKeyDown={onKey}>
          {files.map((file, index) => (
            <li key={`${file.path}:${index}`}>
              <button
                type="button"
                role="option"
                aria-selected={index === chosen}
                data-file-index={index}
                className="wide-button truncate"
                onClick={() => setChosen(index)}
              >
                {file.path || t('chat.diff_title')}{' '}
                <span className="diff-add">+{file.added}</span> <span className="diff-remove">−{file.removed}</span>
                {turns && file.turns !== undefined && <span className="muted"> · {t('chat.deliverables_turns', { count: file.turns })}</span>}
              </button>
            </li>
          ))}
        </ul>
      </div>
      <div className="grow">{picked ? <DiffView change={picked} title={picked.path || undefined} /> : <InlineEmpty text={t('chat.review_no_selection')} />}</div>
    </div>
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

export interface DockRequest {
  tab: DockTab;
  /** The entry "Review changes" (diff tab) or "Inspect turn" (trajectory tab) chose. */
  entryId?: string;
  nonce: number;
}

/** Every canvas of the conversation as a chip; the chosen one is shown, else the last. */
function CanvasTab({ transcript, live, entryId }: { transcript: ChatEntry[]; live: CanvasFrame | null; entryId: string | null }) {
  const { t } = useTranslation();
  const canvases = useMemo(() => conversationCanvases(transcript, live), [transcript, live]);
  // "Open canvas" on a reply asks for that reply's first canvas.
  const [chosen, setChosen] = useState<string | null>(() => canvases.find((canvas) => canvas.entryId === entryId)?.key ?? null);
  if (canvases.length === 0) return <InlineEmpty text={t('chat.canvas_empty')} />;
  const shown = canvases.find((canvas) => canvas.key === chosen) ?? canvases[canvases.length - 1];
  return (
    <div className="stack" data-testid="dock-canvases">
      {canvases.length > 1 && (
        <ul className="chips" role="listbox" aria-label={t('chat.dock_tab_canvas')}>
          {canvases.map((canvas) => (
            <li key={canvas.key} className="chip" role="option" aria-selected={canvas.key === shown.key}>
              <button type="button" data-testid="dock-canvas-chip" onClick={() => setChosen(canvas.key)}>
                {canvas.title || t('chat.canvas_default_title')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <CanvasView key={shown.key} canvas={shown} />
    </div>
  );
}

/** The dock below the transcript; `open` false keeps it mounted at height 0 so the terminal keeps its connection. */
export function WorkDock({
  agentId,
  sessionId,
  liveCanvas,
  transcript,
  open,
  openedBy,
  request,
}: {
  agentId: string;
  sessionId: string | null;
  liveCanvas: CanvasFrame | null;
  transcript: ChatEntry[];
  open: boolean;
  /** Rises each time the user opens the dock. */
  openedBy: number;
  request: DockRequest | null;
}) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<DockTab>(storedDockTab);
  const [reviewed, setReviewed] = useState<string | null>(null);
  const [subagent, setSubagent] = useState<string | null>(null);
  const [turn, setTurn] = useState<string | null>(null);
  const [height, setHeight] = useState(storedDockHeight);
  const [parentHeight, setParentHeight] = useState(() => window.innerHeight);
  const self = useRef<HTMLElement | null>(null);
  const segmentButtons = useRef<Record<string, HTMLButtonElement | null>>({});
  const choose = (next: string) => {
    setTab(next as DockTab);
    safeStorage.set(DOCK_TAB_KEY, next);
    safeStorage.set(DOCK_SEGMENT_KEY, (WORK_TABS as readonly string[]).includes(next) ? 'work' : 'inspect');
  };
  // Selections belong to one agent and session.
  useEffect(() => {
    setReviewed(null);
    setSubagent(null);
    setTurn(null);
  }, [agentId, sessionId]);
  useEffect(() => {
    if (!request) return;
    choose(request.tab);
    if (request.entryId !== undefined) (request.tab === 'trajectory' ? setTurn : setReviewed)(request.entryId);
  }, [request?.nonce]);
  // The bounds follow the dock's parent (the window when it has no height).
  useEffect(() => {
    const measure = () => setParentHeight(self.current?.parentElement?.clientHeight || window.innerHeight);
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);
  // The user's opening moves the focus into the dock; a dock already open when the page loads leaves it where it is.
  useEffect(() => {
    if (open && openedBy > 0) segmentButtons.current[(WORK_TABS as readonly string[]).includes(tab) ? 'work' : 'inspect']?.focus();
  }, [openedBy]);
  const resize = (requested: number) => {
    const next = clampDockHeight(requested, self.current?.parentElement?.clientHeight || window.innerHeight);
    setHeight(next);
    safeStorage.set(DOCK_HEIGHT_KEY, String(next));
  };
  const shownHeight = clampDockHeight(height, parentHeight);
  const onHandleKey = (event: ReactKeyboardEvent) => {
    const target =
      event.key === 'ArrowUp' ? shownHeight + DOCK_KEY_STEP : event.key === 'ArrowDown' ? shownHeight - DOCK_KEY_STEP : event.key === 'Home' ? DOCK_MIN_HEIGHT : event.key === 'End' ? DOCK_MAX_HEIGHT : null;
    if (target === null) return;
    event.preventDefault();
    resize(target);
  };
  const onHandleDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const handle = event.currentTarget;
    const startY = event.clientY;
    const startHeight = shownHeight;
    handle.setPointerCapture?.(event.pointerId);
    document.body.style.userSelect = 'none';
    const onMove = (move: PointerEvent) => resize(startHeight + (startY - move.clientY));
    const onUp = () => {
      document.body.style.userSelect = '';
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onUp);
      handle.removeEventListener('pointercancel', onUp);
    };
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onUp);
    handle.addEventListener('pointercancel', onUp);
  };
  // Once shown, the terminal stays mounted so that its connection outlives a change of tab.
  const [terminalShown, setTerminalShown] = useState(tab === 'terminal');
  useEffect(() => {
    if (tab === 'terminal') setTerminalShown(true);
  }, [tab]);
  const segment = (WORK_TABS as readonly string[]).includes(tab) ? 'work' : 'inspect';
  const tabs = segment === 'work' ? WORK_TABS : INSPECT_TABS;
  const needsSession = <InlineEmpty text={t('chat.dock_no_session')} />;
  const review = reviewedEntry(transcript, reviewed);
  return (
    <section
      ref={self}
      className="work-dock"
      role="region"
      aria-label={t('chat.work_dock_label')}
      id="chat-work-dock"
      data-testid="chat-work-dock"
      hidden={!open}
      style={{ height: open ? shownHeight : 0 }}
    >
      <div
        className="work-dock-handle"
        role="separator"
        aria-orientation="horizontal"
        aria-label={t('chat.dock_resize')}
        aria-valuenow={shownHeight}
        aria-valuemin={DOCK_MIN_HEIGHT}
        aria-valuemax={DOCK_MAX_HEIGHT}
        tabIndex={0}
        data-testid="chat-dock-handle"
        onKeyDown={onHandleKey}
        onPointerDown={onHandleDown}
      />
      <div className="row">
        <div className="row" role="radiogroup" aria-label={t('chat.work_dock_label')}>
          {(['work', 'inspect'] as const).map((id) => (
            <button
              key={id}
              ref={(button) => {
                segmentButtons.current[id] = button;
              }}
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
        {tab === 'diff' && (
          <FileList
            key={review?.id ?? ''}
            files={review ? fileChangesOfEntry(review) : []}
            label={t('chat.review_files')}
            emptyText={t('chat.review_empty')}
            testId="dock-review"
          />
        )}
        {tab === 'canvas' && <CanvasTab key={request?.tab === 'canvas' ? request.nonce : 0} transcript={transcript} live={liveCanvas} entryId={request?.tab === 'canvas' ? (request.entryId ?? null) : null} />}
        {tab === 'trajectory' &&
          (sessionId ? (
            <Trajectory
              agentId={agentId}
              sessionId={sessionId}
              turns={trajectoryTurns(transcript)}
              chosenTurn={turn}
              onChooseTurn={setTurn}
              onOpenSubagent={(child) => {
                setSubagent(child);
                choose('subagents');
              }}
            />
          ) : (
            needsSession
          ))}
        {tab === 'deliverables' && (
          <FileList key={sessionId ?? ''} files={deliverablesOf(transcript)} label={t('chat.deliverables_title')} emptyText={t('chat.deliverables_empty')} testId="dock-deliverables" turns />
        )}
        {tab === 'subagents' && (sessionId ? <Subagents agentId={agentId} sessionId={sessionId} chosen={subagent} onChoose={setSubagent} open={open} /> : needsSession)}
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
