// Goals: a tree of long-horizon goals with status and progress, goals made
// from templates, and a goal run through its agent on its own.

import { type RefObject, useEffect, useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { createGoal, deleteGoal, getGoalRun, goalAction, listGoalTemplates, listGoals, startGoal, updateGoal } from '../api/endpoints';
import { useAgentList, useRead } from '../api/hooks';
import { ConfirmDialog } from '../components/Modal';
import { InlineConfirm } from '../components/InlineConfirm';
import { Badge, EmptyState, ErrorState, PageHeader, Skeleton, Tabs, readState, useCreateShortcut } from '../components/ui';
import {
  EMPTY_GOAL_DRAFT,
  TICK_DEFAULT_SECS,
  TICK_MAX_SECS,
  TICK_MIN_SECS,
  buildGoalRows,
  editedGoalBody,
  goalRunPhaseVariant,
  goalStatusBadgeVariant,
  goalSummary,
  newGoalBody,
  nextGoalStatus,
  progressForGoalStatus,
  runIndependentBatch,
  type Goal,
  type GoalDraft,
} from '../lib/goals';
import { uiStore } from '../shell/preferences';

const GOALS_KEY = ['goals'] as const;
const RUN_POLL_MS = 4_000;
const TEMPLATE_ICON: Record<string, string> = { rocket: '🚀', bot: '🤖', shield: '🛡', database: '🗄', users: '👥', alert: '⚠' };

interface GoalRecord extends Goal {
  radur_id?: string | null;
  loop_engineering?: boolean;
  verify_radur_id?: string | null;
  evaluator_model?: string | null;
  tick_interval_secs?: number | null;
}

interface GoalTemplate {
  id: string;
  name?: string;
  description?: string;
  icon?: string;
  goals?: Record<string, unknown>[];
}

interface RunAnswer {
  running?: boolean;
  run?: { phase?: string; iteration?: number; max_iterations?: number; last_error?: string | null };
}

type Agent = { id: string; name: string };

const toastError = (error: unknown, fallback: string) => uiStore().addToast(errorDisplay(error, fallback), 'error');

function batchToast(t: TFunction, result: { succeeded: number; failed: number; total: number }, partialKey: string) {
  if (result.failed === 0) uiStore().addToast(`${t('common.success')} (${result.succeeded}/${result.total})`, 'success');
  else uiStore().addToast(t(partialKey, result), result.succeeded > 0 ? 'info' : 'error');
}

function draftOf(goal: GoalRecord): GoalDraft & { status: string; progress: number } {
  return {
    title: goal.title ?? '',
    description: goal.description ?? '',
    parentId: goal.parent_id ?? '',
    radurId: goal.radur_id ?? '',
    loopEngineering: goal.loop_engineering === true,
    verifyRadurId: goal.verify_radur_id ?? '',
    evaluatorModel: goal.evaluator_model ?? '',
    tick: goal.tick_interval_secs != null ? String(goal.tick_interval_secs) : '',
    status: goal.status ?? 'pending',
    progress: goal.progress ?? 0,
  };
}

/** The agent, loop and tick fields shared by the create form and the in-place editor. */
function AgentFields({ draft, agents, onChange }: { draft: GoalDraft; agents: Agent[]; onChange: (next: GoalDraft) => void }) {
  const { t } = useTranslation();
  return (
    <>
      <label className="field">
        <span>{t('goals.agent')}</span>
        <select
          data-testid="goal-agent"
          value={draft.radurId}
          onChange={(event) => {
            const radurId = event.target.value;
            // An agent cannot verify its own work.
            onChange({ ...draft, radurId, verifyRadurId: draft.verifyRadurId === radurId ? '' : draft.verifyRadurId });
          }}
        >
          <option value="">{t('goals.no_agent')}</option>
          {agents.map((agent) => (
            <option key={agent.id} value={agent.id}>
              {agent.name}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t('goals.tick_interval')}</span>
        <input
          data-testid="goal-tick"
          inputMode="numeric"
          value={draft.tick}
          placeholder={t('goals.tick_placeholder', { defaultSecs: TICK_DEFAULT_SECS })}
          onChange={(event) => onChange({ ...draft, tick: event.target.value })}
        />
      </label>
      <label className="row">
        <input type="checkbox" checked={draft.loopEngineering} onChange={(event) => onChange({ ...draft, loopEngineering: event.target.checked })} />
        <span title={t('goals.loop_hint')}>{t('goals.loop_engineering')}</span>
      </label>
      {draft.loopEngineering && (
        <>
          <label className="field">
            <span>{t('goals.verifier')}</span>
            <select value={draft.verifyRadurId} onChange={(event) => onChange({ ...draft, verifyRadurId: event.target.value })}>
              <option value="">{t('goals.no_verifier')}</option>
              {agents
                .filter((agent) => agent.id !== draft.radurId)
                .map((agent) => (
                  <option key={agent.id} value={agent.id}>
                    {agent.name}
                  </option>
                ))}
            </select>
          </label>
          <label className="field">
            <span>{t('goals.evaluator')}</span>
            <input value={draft.evaluatorModel} placeholder={t('goals.evaluator')} onChange={(event) => onChange({ ...draft, evaluatorModel: event.target.value })} />
          </label>
        </>
      )}
    </>
  );
}

function CreateForm({ agents, goals, titleRef }: { agents: Agent[]; goals: GoalRecord[]; titleRef: RefObject<HTMLInputElement> }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [draft, setDraft] = useState<GoalDraft>(EMPTY_GOAL_DRAFT);
  const [tickError, setTickError] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <form
      className="card stack"
      data-testid="goal-create"
      onSubmit={(event) => {
        event.preventDefault();
        if (draft.title.trim() === '' || busy) return;
        const body = newGoalBody(draft);
        setTickError(body === null);
        if (body === null) return;
        setBusy(true);
        createGoal(body)
          .then(() => {
            uiStore().addToast(t('common.success'), 'success');
            setDraft(EMPTY_GOAL_DRAFT);
            void client.invalidateQueries({ queryKey: GOALS_KEY });
          })
          .catch((error) => toastError(error, t('common.error')))
          .finally(() => setBusy(false));
      }}
    >
      <strong>{t('goals.create')}</strong>
      <label className="field">
        <span>{t('goals.title')}</span>
        <input ref={titleRef} data-testid="goal-title" required value={draft.title} onChange={(event) => setDraft({ ...draft, title: event.target.value })} />
      </label>
      <label className="field">
        <span>{t('goals.description')}</span>
        <textarea value={draft.description} onChange={(event) => setDraft({ ...draft, description: event.target.value })} />
      </label>
      <label className="field">
        <span>{t('goals.parent')}</span>
        <select value={draft.parentId} onChange={(event) => setDraft({ ...draft, parentId: event.target.value })}>
          <option value="">{t('goals.no_parent')}</option>
          {goals.map((goal) => (
            <option key={goal.id} value={goal.id}>
              {goal.title || goal.id}
            </option>
          ))}
        </select>
      </label>
      <AgentFields draft={draft} agents={agents} onChange={setDraft} />
      {tickError && (
        <p className="form-error" role="alert">
          {t('goals.tick_interval_out_of_range', { min: TICK_MIN_SECS, max: TICK_MAX_SECS })}
        </p>
      )}
      <div className="row end">
        <button type="submit" className="primary" data-testid="goal-create-submit" disabled={busy || draft.title.trim() === ''}>
          {t('goals.create')}
        </button>
      </div>
    </form>
  );
}

function RunControls({ goal }: { goal: GoalRecord }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const hasAgent = typeof goal.radur_id === 'string' && goal.radur_id !== '';
  const key = [...GOALS_KEY, 'run', goal.id];
  const [poll, setPoll] = useState(false);
  const run = useRead<RunAnswer>(key, async () => (await getGoalRun(goal.id)) as RunAnswer, 'goals', {
    enabled: hasAgent,
    refetchInterval: poll ? RUN_POLL_MS : false,
  });
  const running = run.data?.running === true;
  // Polled only while the run goes on; a finished or paused run is read again after an action.
  useEffect(() => setPoll(running), [running]);
  const phase = run.data?.run?.phase;
  const act = (call: () => Promise<unknown>) =>
    void call()
      .then(() => {
        void client.invalidateQueries({ queryKey: key });
        void client.invalidateQueries({ queryKey: [...GOALS_KEY, 'list'] });
      })
      .catch((error) => toastError(error, t('common.error')));
  let buttons;
  if (!hasAgent)
    buttons = (
      <button type="button" disabled title={t('goals.run_needs_agent')}>
        ▶
      </button>
    );
  else if (phase === 'paused')
    buttons = (
      <>
        <button type="button" title={t('goals.resume_run')} aria-label={t('goals.resume_run')} onClick={() => act(() => goalAction(goal.id, 'resume'))}>
          ▶
        </button>
        <button type="button" title={t('goals.stop_run')} aria-label={t('goals.stop_run')} onClick={() => act(() => goalAction(goal.id, 'stop'))}>
          ■
        </button>
      </>
    );
  else if (running && phase === 'running')
    buttons = (
      <>
        <button type="button" title={t('goals.pause_run')} aria-label={t('goals.pause_run')} onClick={() => act(() => goalAction(goal.id, 'pause'))}>
          ❚❚
        </button>
        <button type="button" title={t('goals.stop_run')} aria-label={t('goals.stop_run')} onClick={() => act(() => goalAction(goal.id, 'stop'))}>
          ■
        </button>
      </>
    );
  else
    buttons = (
      <button type="button" data-testid="goal-run" title={t('goals.start_run')} aria-label={t('goals.start_run')} onClick={() => act(() => startGoal(goal.id))}>
        ▶
      </button>
    );
  return (
    <>
      {buttons}
      {phase && (
        <span className="row small" data-testid="goal-run-line">
          <Badge variant={goalRunPhaseVariant(phase)} dot={phase === 'running'}>
            {t(`goals.run_phase_${phase}`, phase.replaceAll('_', ' '))}
          </Badge>
          {run.data?.run?.iteration !== undefined && (
            <span className="muted">
              {run.data.run.iteration}/{run.data.run.max_iterations ?? '—'}
            </span>
          )}
          {run.data?.run?.last_error && <span className="text-error">{run.data.run.last_error}</span>}
        </span>
      )}
    </>
  );
}

function GoalEditor({ goal, agents, onDone }: { goal: GoalRecord; agents: Agent[]; onDone: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [draft, setDraft] = useState(() => draftOf(goal));
  const [tickError, setTickError] = useState(false);
  return (
    <form
      className="stack"
      data-testid="goal-editor"
      onSubmit={(event) => {
        event.preventDefault();
        const body = editedGoalBody(draft);
        setTickError(body === null && draft.title.trim() !== '');
        if (body === null) return;
        updateGoal(goal.id, body)
          .then((answer) => {
            client.setQueryData<GoalRecord[]>([...GOALS_KEY, 'list'], (list) =>
              list?.map((item) => (item.id === goal.id && typeof answer === 'object' && answer !== null ? ({ ...item, ...(answer as GoalRecord) } as GoalRecord) : item)),
            );
            void client.invalidateQueries({ queryKey: [...GOALS_KEY, 'list'] });
            onDone();
          })
          .catch((error) => toastError(error, t('common.error')));
      }}
    >
      <input aria-label={t('goals.title')} required value={draft.title} onChange={(event) => setDraft({ ...draft, title: event.target.value })} />
      <textarea aria-label={t('goals.description')} value={draft.description} onChange={(event) => setDraft({ ...draft, description: event.target.value })} />
      <div className="row">
        <select aria-label={t('goals.status')} value={draft.status} onChange={(event) => setDraft({ ...draft, status: event.target.value })}>
          {['pending', 'in_progress', 'completed'].map((status) => (
            <option key={status} value={status}>
              {t(`goals.status_${status}`)}
            </option>
          ))}
        </select>
        <input
          type="number"
          min={0}
          max={100}
          aria-label={t('goals.progress')}
          value={draft.progress}
          onChange={(event) => setDraft({ ...draft, progress: Number(event.target.value) || 0 })}
        />
      </div>
      <AgentFields draft={draft} agents={agents} onChange={(next) => setDraft({ ...draft, ...next })} />
      {tickError && (
        <p className="form-error" role="alert">
          {t('goals.tick_interval_out_of_range', { min: TICK_MIN_SECS, max: TICK_MAX_SECS })}
        </p>
      )}
      <div className="row end">
        <button type="button" onClick={onDone}>
          {t('common.cancel')}
        </button>
        <button type="submit" className="primary" data-testid="goal-save">
          {t('common.save')}
        </button>
      </div>
    </form>
  );
}

function GoalTree({ goals, agents }: { goals: GoalRecord[]; agents: Agent[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [editing, setEditing] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const rows = useMemo(() => buildGoalRows(goals, expanded), [goals, expanded]);
  const refresh = () => void client.invalidateQueries({ queryKey: [...GOALS_KEY, 'list'] });
  const cycle = (goal: GoalRecord) => {
    const status = nextGoalStatus(goal.status);
    updateGoal(goal.id, { status, progress: progressForGoalStatus(status, goal.progress ?? 0) })
      .then(refresh)
      .catch((error) => toastError(error, t('common.error')));
  };
  return (
    <ul className="list" data-testid="goal-tree">
      {rows.map(({ goal: plain, depth, hasChildren }) => {
        const goal = plain as GoalRecord;
        const completed = goal.status === 'completed';
        return (
          <li key={goal.id} className="list-row" data-testid="goal-row" style={{ paddingLeft: 16 * depth }}>
            <div className="grow stack">
              <div className="row">
                {hasChildren ? (
                  <button
                    type="button"
                    className="icon-button"
                    aria-expanded={expanded.has(goal.id)}
                    onClick={() =>
                      setExpanded((current) => {
                        const next = new Set(current);
                        if (next.has(goal.id)) next.delete(goal.id);
                        else next.add(goal.id);
                        return next;
                      })
                    }
                  >
                    {expanded.has(goal.id) ? '▾' : '▸'}
                  </button>
                ) : (
                  <span className="icon-button" aria-hidden />
                )}
                <button type="button" className="icon-button" data-testid="goal-status-toggle" title={t('goals.toggle_status')} onClick={() => cycle(goal)}>
                  {completed ? '✔' : goal.status === 'in_progress' ? '◐' : '○'}
                </button>
                <span className="grow" style={completed ? { textDecoration: 'line-through' } : undefined}>
                  {goal.title || goal.id}
                </span>
                <Badge variant={goalStatusBadgeVariant(goal.status)}>{t(`goals.status_${goal.status === 'in_progress' || completed ? goal.status : 'pending'}`)}</Badge>
                {goal.loop_engineering && (
                  <span title={t('goals.loop_hint')}>
                    <Badge variant="info">{t('goals.loop_engineering')}</Badge>
                  </span>
                )}
                {!completed && <RunControls goal={goal} />}
                <button type="button" onClick={() => setEditing(editing === goal.id ? null : goal.id)}>
                  {t('goals.edit')}
                </button>
                {armed === goal.id && <span className="small">{t('goals.delete_confirm')}</span>}
                <InlineConfirm
                  armed={armed === goal.id}
                  onArm={() => setArmed(goal.id)}
                  onDisarm={() => setArmed(null)}
                  onConfirm={() =>
                    void deleteGoal(goal.id)
                      .then(refresh)
                      .catch((error) => toastError(error, t('common.error')))
                      .finally(() => setArmed(null))
                  }
                  testId="goal-delete"
                />
              </div>
              {goal.description && <p className="small muted clamp">{goal.description}</p>}
              {(goal.progress ?? 0) > 0 && !completed && (
                <div className="row small">
                  <progress max={100} value={goal.progress} />
                  <span>{goal.progress}%</span>
                </div>
              )}
              {editing === goal.id && <GoalEditor goal={goal} agents={agents} onDone={() => setEditing(null)} />}
            </div>
          </li>
        );
      })}
    </ul>
  );
}

function Summary({ goals }: { goals: GoalRecord[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [clearing, setClearing] = useState(false);
  const summary = goalSummary(goals);
  return (
    <div className="stack">
      <div className="tiles" data-testid="goal-summary">
        {(
          [
            ['total', summary.total],
            ['status_pending', summary.pending],
            ['status_in_progress', summary.inProgress],
            ['status_completed', summary.completed],
          ] as const
        ).map(([key, value]) => (
          <div key={key} className="tile">
            <span className="muted small">{t(`goals.${key}`)}</span>
            <strong>{value}</strong>
          </div>
        ))}
        <div className="tile">
          <span className="muted small">{t('goals.overall')}</span>
          <strong>{summary.percent}%</strong>
          <span className="small muted">
            {summary.completed} / {summary.total} {t('goals.status_completed').toLowerCase()}
          </span>
        </div>
      </div>
      <div className="row end">
        <button type="button" className="danger" onClick={() => setClearing(true)}>
          {t('goals.clear_all')}
        </button>
      </div>
      <ConfirmDialog
        isOpen={clearing}
        tone="destructive"
        title={t('goals.clear_all')}
        message={t('goals.clear_all_confirm')}
        confirmLabel={t('common.delete')}
        onClose={() => setClearing(false)}
        onConfirm={async () => {
          let succeeded = 0;
          // One after another, so a parent is never deleted under a child's request.
          for (const goal of goals) {
            try {
              await deleteGoal(goal.id);
              succeeded += 1;
            } catch {
              /* counted below */
            }
          }
          void client.invalidateQueries({ queryKey: GOALS_KEY });
          batchToast(t, { succeeded, failed: goals.length - succeeded, total: goals.length }, 'goals.delete_partial');
        }}
      />
    </div>
  );
}

function Templates() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [applying, setApplying] = useState<string | null>(null);
  const read = useRead([...GOALS_KEY, 'templates'], async () => (await listGoalTemplates()) as unknown as GoalTemplate[], 'goalTemplates');
  const state = readState(read, t('common.error'));
  if (state) return <>{state}</>;
  return (
    <div className="stack" data-testid="goal-templates">
      <strong>{t('goals.choose_template')}</strong>
      {(read.data ?? []).map((template) => (
        <article key={template.id} className="card stack">
          <div className="row">
            <span aria-hidden>{TEMPLATE_ICON[template.icon ?? ''] ?? '🎯'}</span>
            <strong className="grow">{template.name ?? template.id}</strong>
            <button
              type="button"
              className="primary"
              data-testid="goal-template-use"
              disabled={applying !== null}
              onClick={() => {
                setApplying(template.id);
                void runIndependentBatch(template.goals ?? [], (goal) => createGoal(goal))
                  .then((result) => batchToast(t, result, 'goals.create_partial'))
                  .finally(() => {
                    setApplying(null);
                    void client.invalidateQueries({ queryKey: GOALS_KEY });
                  });
              }}
            >
              {t('goals.use_template')}
            </button>
          </div>
          {template.description && <p className="small muted">{template.description}</p>}
          <ol className="small">
            {(template.goals ?? []).map((goal, index) => (
              <li key={index}>{String(goal.title ?? '')}</li>
            ))}
          </ol>
        </article>
      ))}
    </div>
  );
}

export function GoalsPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'goals' | 'templates'>('goals');
  const titleRef = useRef<HTMLInputElement>(null);
  const read = useRead([...GOALS_KEY, 'list'], async () => (await listGoals()) as unknown as GoalRecord[], 'goals');
  const agentsRead = useAgentList(false);
  const agents: Agent[] = (agentsRead.data?.items ?? []).map((agent) => ({ id: agent.id, name: agent.name }));
  const templates = useRead([...GOALS_KEY, 'templates'], async () => (await listGoalTemplates()) as unknown as GoalTemplate[], 'goalTemplates');
  useCreateShortcut(() => {
    setTab('goals');
    setTimeout(() => titleRef.current?.focus(), 0);
  });
  const goals = read.data ?? [];
  let body;
  if (read.isPending) body = <Skeleton />;
  else if (read.isError) body = <ErrorState message={t('goals.load_failed')} onRetry={() => void read.refetch()} />;
  else if (goals.length === 0)
    body = (
      <EmptyState
        title={t('goals.empty')}
        description={t('goals.empty_body')}
        action={
          (templates.data ?? []).length > 0 ? (
            <button type="button" onClick={() => setTab('templates')}>
              {t('goals.browse_templates')}
            </button>
          ) : undefined
        }
      />
    );
  else
    body = (
      <>
        <Summary goals={goals} />
        <strong>{t('goals.tree')}</strong>
        <GoalTree goals={goals} agents={agents} />
      </>
    );
  return (
    <section className="page" data-testid="goals-page">
      <PageHeader
        title={t('nav.goals')}
        subtitle={`${t('goals.subtitle')} · /api/goals`}
        badge={read.data !== undefined ? <Badge>{goals.length}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
      />
      <Tabs
        label={t('nav.goals')}
        active={tab}
        onSelect={(id) => setTab(id as 'goals' | 'templates')}
        tabs={[
          { id: 'goals', label: t('nav.goals') },
          { id: 'templates', label: t('goals.templates') },
        ]}
      />
      {tab === 'templates' ? (
        <Templates />
      ) : (
        <div className="stack">
          <CreateForm agents={agents} goals={goals} titleRef={titleRef} />
          {body}
        </div>
      )}
    </section>
  );
}
