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
