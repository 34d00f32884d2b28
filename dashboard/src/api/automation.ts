// The daemon's automation endpoints: workflows and their runs, workflow
// templates, schedules and event triggers. One function per endpoint, the
// answer unwrapped to the records the pages read.

import { DEADLINE_MS, deleteJson, getJson, patchJson, postJson, putJson, seg } from './client';
import type { DeliveryTarget } from '../lib/cron';
import type { WorkflowDetail, WorkflowItem, WorkflowRun } from '../lib/workflows';

/** Dry runs resolve agents and prompts only, so they answer quickly or not at all. */
export const DRY_RUN_DEADLINE_MS = 30_000;

const arrayOf = <T>(body: unknown, field: string): T[] => {
  if (Array.isArray(body)) return body as T[];
  const value = (body as Record<string, unknown> | null)?.[field];
  return Array.isArray(value) ? (value as T[]) : [];
};

export const automationKeys = {
  workflows: ['workflows'] as const,
  workflowList: () => ['workflows', 'list'] as const,
  workflow: (id: string) => ['workflows', 'detail', id] as const,
  runs: (id: string) => ['workflows', 'runs', id] as const,
  run: (runId: string) => ['workflows', 'run', runId] as const,
  pending: () => ['workflows', 'operator', 'pending'] as const,
  templates: () => ['workflows', 'templates'] as const,
  schedules: () => ['scheduler', 'schedules'] as const,
  triggers: () => ['scheduler', 'triggers'] as const,
};

export const listWorkflows = async () => arrayOf<WorkflowItem>(await getJson('/api/workflows'), 'items');
export const getWorkflow = (id: string) => getJson<WorkflowDetail>(`/api/workflows/${seg(id)}`);
export const createWorkflow = (body: Record<string, unknown>) => postJson<{ id?: string; workflow_id?: string }>('/api/workflows', body);
export const updateWorkflow = (id: string, body: Record<string, unknown>) => putJson(`/api/workflows/${seg(id)}`, body);
export const deleteWorkflow = (id: string) => deleteJson(`/api/workflows/${seg(id)}`);

export interface RunAnswer {
  run_id?: string;
  output?: string;
  message?: string;
  status?: string;
  step_results?: unknown[];
}

export const runWorkflow = (id: string, input: unknown) =>
  postJson<RunAnswer>(`/api/workflows/${seg(id)}/run`, { input }, { deadlineMs: DEADLINE_MS.long });

export interface DryRunAnswer {
  valid?: boolean;
  steps?: {
    step_name?: string;
    radur_name?: string | null;
    radur_found?: boolean;
    skipped?: boolean;
    skip_reason?: string;
    skill_error?: string;
    resolved_prompt?: string;
  }[];
}

export const dryRunWorkflow = (id: string, input: unknown) =>
  postJson<DryRunAnswer>(`/api/workflows/${seg(id)}/dry-run`, { input }, { deadlineMs: DRY_RUN_DEADLINE_MS });

export const listWorkflowRuns = async (id: string) => arrayOf<WorkflowRun>(await getJson(`/api/workflows/${seg(id)}/runs`), 'runs');
export const getWorkflowRun = (runId: string) => getJson<WorkflowRun>(`/api/workflows/runs/${seg(runId)}`);
export const rerunWorkflowRun = (runId: string) =>
  postJson<RunAnswer>(`/api/workflows/runs/${seg(runId)}/rerun`, {}, { deadlineMs: DEADLINE_MS.long });

export interface OperatorPause {
  step_name?: string;
  paused_at?: string;
  operator_step_index?: number;
  artifact?: string;
  actions?: unknown[];
}

export const getOperatorPause = (runId: string) => getJson<OperatorPause>(`/api/workflows/runs/${seg(runId)}/operator`);
export const resolveOperatorPause = (runId: string, body: { action: string; payload?: string; field?: string }) =>
  postJson(`/api/workflows/runs/${seg(runId)}/operator`, body);

export interface PendingReview extends OperatorPause {
  run_id: string;
  workflow_id?: string;
  workflow_name?: string;
}

export const listPendingReviews = async () => arrayOf<PendingReview>(await getJson('/api/workflows/operator/pending'), 'pending');
export const saveWorkflowAsTemplate = (id: string) => postJson(`/api/workflows/${seg(id)}/save-as-template`, {});

export interface Schedule {
  id: string;
  name?: string;
  description?: string;
  cron?: string;
  tz?: string | null;
  enabled?: boolean;
  radur_id?: string | null;
  workflow_id?: string | null;
  next_run?: string | null;
  delivery_targets?: DeliveryTarget[];
  created_at?: string;
}

export const listSchedules = async () => arrayOf<Schedule>(await getJson('/api/schedules'), 'items');
export const createSchedule = (body: Record<string, unknown>) => postJson('/api/schedules', body);
export const updateSchedule = (id: string, body: { enabled?: boolean; delivery_targets?: DeliveryTarget[] }) => putJson(`/api/schedules/${seg(id)}`, body);
export const runScheduleNow = (id: string) => postJson(`/api/schedules/${seg(id)}/run`, {}, { deadlineMs: DEADLINE_MS.long });
export const deleteSchedule = (id: string) => deleteJson(`/api/schedules/${seg(id)}`);

export interface Trigger {
  id: string;
  pattern?: unknown;
  enabled?: boolean;
  prompt_template?: string;
  fire_count?: number;
  max_fires?: number | null;
  cooldown_secs?: number | null;
  session_mode?: string | null;
  target_radur_id?: string | null;
  radur_id?: string;
}

export const listTriggers = async () => arrayOf<Trigger>(await getJson('/api/triggers'), 'triggers');
export const createTrigger = (body: Record<string, unknown>) => postJson('/api/triggers', body);
export const updateTrigger = (id: string, body: Record<string, unknown>) => patchJson(`/api/triggers/${seg(id)}`, body);
export const deleteTrigger = (id: string) => deleteJson(`/api/triggers/${seg(id)}`);
