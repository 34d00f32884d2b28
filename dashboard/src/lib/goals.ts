// The goal helpers shared by the goals views: the tree as rows, the progress
// a status change implies, and the badge of a status.

export interface Goal {
  id: string;
  title?: string;
  description?: string;
  status?: string;
  progress?: number;
  parent_id?: string | null;
  [key: string]: unknown;
}

export interface GoalRow {
  goal: Goal;
  depth: number;
  hasChildren: boolean;
}

/**
 * Depth-first rows: roots are goals without a listed parent, children follow
 * their parent in list order, and only expanded goals show their children
 * (`expanded` null expands every branch). A goal already placed is skipped,
 * so a parent chain that loops cannot repeat rows.
 */
export function buildGoalRows(goals: Goal[], expanded: Set<string> | null): GoalRow[] {
  const ids = new Set(goals.map((goal) => goal.id));
  const children = new Map<string, Goal[]>();
  const roots: Goal[] = [];
  for (const goal of goals) {
    if (goal.parent_id && ids.has(goal.parent_id) && goal.parent_id !== goal.id) {
      const list = children.get(goal.parent_id) ?? [];
      list.push(goal);
      children.set(goal.parent_id, list);
    } else roots.push(goal);
  }
  const rows: GoalRow[] = [];
  const placed = new Set<string>();
  const visit = (goal: Goal, depth: number) => {
    if (placed.has(goal.id)) return;
    placed.add(goal.id);
    const kids = children.get(goal.id) ?? [];
    rows.push({ goal, depth, hasChildren: kids.length > 0 });
    if (expanded === null || expanded.has(goal.id)) for (const child of kids) visit(child, depth + 1);
  };
  for (const root of roots) visit(root, 0);
  return rows;
}

/** "completed" 100; "in_progress" at least 50; anything else 0. */
export function progressForGoalStatus(status: string, progress: number): number {
  if (status === 'completed') return 100;
  if (status === 'in_progress') return Math.max(progress, 50);
  return 0;
}

export function goalStatusBadgeVariant(status: string | undefined): 'success' | 'warning' | 'default' {
  return status === 'completed' ? 'success' : status === 'in_progress' ? 'warning' : 'default';
}

export const TICK_MIN_SECS = 1;
export const TICK_MAX_SECS = 86_400;
export const TICK_DEFAULT_SECS = 2;

/** A typed tick interval: empty is none, else a whole number of seconds from 1 to 86,400, else invalid. */
export function parseTickInterval(text: string): { ok: true; secs: number | null } | { ok: false } {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: true, secs: null };
  if (!/^\d+$/.test(trimmed)) return { ok: false };
  const secs = Number(trimmed);
  return secs >= TICK_MIN_SECS && secs <= TICK_MAX_SECS ? { ok: true, secs } : { ok: false };
}

/** The next status of the tree's status toggle. */
export function nextGoalStatus(status: string | undefined): string {
  if (status === 'in_progress') return 'completed';
  if (status === 'completed') return 'pending';
  return 'in_progress';
}

export interface GoalDraft {
  title: string;
  description: string;
  parentId: string;
  radurId: string;
  loopEngineering: boolean;
  verifyRadurId: string;
  evaluatorModel: string;
  tick: string;
}

export const EMPTY_GOAL_DRAFT: GoalDraft = {
  title: '',
  description: '',
  parentId: '',
  radurId: '',
  loopEngineering: false,
  verifyRadurId: '',
  evaluatorModel: '',
  tick: '',
};

/** The body of a new goal, or null when the tick interval is out of range or the title is blank. */
export function newGoalBody(draft: GoalDraft): Record<string, unknown> | null {
  const tick = parseTickInterval(draft.tick);
  if (!tick.ok || draft.title.trim() === '') return null;
  const body: Record<string, unknown> = {
    title: draft.title.trim(),
    description: draft.description.trim(),
    status: 'pending',
    progress: 0,
    loop_engineering: draft.loopEngineering,
  };
  const optional: [string, string][] = [
    ['parent_id', draft.parentId],
    ['radur_id', draft.radurId],
    ['verify_radur_id', draft.loopEngineering ? draft.verifyRadurId : ''],
    ['evaluator_model', draft.loopEngineering ? draft.evaluatorModel : ''],
  ];
  for (const [key, value] of optional) if (value.trim() !== '') body[key] = value.trim();
  if (tick.secs !== null) body.tick_interval_secs = tick.secs;
  return body;
}

/** The fields an in-place edit sends: blank optional texts and an empty interval as null. */
export function editedGoalBody(draft: GoalDraft & { status: string; progress: number }): Record<string, unknown> | null {
  const tick = parseTickInterval(draft.tick);
  if (!tick.ok || draft.title.trim() === '') return null;
  const orNull = (value: string) => (value.trim() === '' ? null : value.trim());
  return {
    title: draft.title.trim(),
    description: draft.description.trim(),
    status: draft.status === 'in_progress' || draft.status === 'completed' ? draft.status : 'pending',
    progress: Math.min(100, Math.max(0, Math.round(draft.progress))),
    radur_id: orNull(draft.radurId),
    loop_engineering: draft.loopEngineering,
    verify_radur_id: draft.loopEngineering ? orNull(draft.verifyRadurId) : null,
    evaluator_model: draft.loopEngineering ? orNull(draft.evaluatorModel) : null,
    tick_interval_secs: tick.secs,
  };
}

/** Runs every call, whatever the others do, and counts the outcomes. */
export async function runIndependentBatch<T>(items: T[], call: (item: T) => Promise<unknown>): Promise<{ succeeded: number; failed: number; total: number }> {
  const settled = await Promise.allSettled(items.map((item) => call(item)));
  const succeeded = settled.filter((result) => result.status === 'fulfilled').length;
  return { succeeded, failed: settled.length - succeeded, total: settled.length };
}

export type PhaseVariant = 'brand' | 'warning' | 'success' | 'error' | 'default';

export function goalRunPhaseVariant(phase: string | undefined): PhaseVariant {
  switch (phase) {
    case 'running':
      return 'brand';
    case 'paused':
    case 'stopped':
    case 'max_iterations_reached':
      return 'warning';
    case 'finished':
      return 'success';
    case 'rate_limited':
      return 'error';
    default:
      return 'default';
  }
}

/** The summary cards' counts and the overall percentage. */
export function goalSummary(goals: Goal[]): { total: number; pending: number; inProgress: number; completed: number; percent: number } {
  const count = (status: string) => goals.filter((goal) => goal.status === status).length;
  const completed = count('completed');
  const inProgress = count('in_progress');
  const total = goals.length;
  return { total, pending: total - completed - inProgress, inProgress, completed, percent: total === 0 ? 0 : Math.round((completed / total) * 100) };
}
