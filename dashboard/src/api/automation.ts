// Typed reads over the automation endpoints of endpoints.ts (workflows and
// their runs, schedules, event triggers) for the workflows and scheduler
// pages, and their cache keys.

import {
  dryRunWorkflow as postDryRun,
  getWorkflow as readWorkflow,
  getWorkflowRun as readWorkflowRun,
  listSchedules as readSchedules,
  listTriggers as readTriggers,
  listWorkflowRuns as readWorkflowRuns,
  listWorkflows as readWorkflows,
  pendingOperatorSteps,
  rerunWorkflow,
  runWorkflow as postRun,
  getOperatorStep,
} from './endpoints';
import type { DeliveryTarget } from '../lib/cron';
import type { WorkflowDetail, WorkflowItem, WorkflowRun } from '../lib/workflows';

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
  operator: (runId: string) => ['workflows', 'operator', runId] as const,
  pending: () => ['workflows', 'operator', 'pending'] as const,
  schedules: () => ['scheduler', 'schedules'] as const,
  triggers: () => ['scheduler', 'triggers'] as const,
};

export const listWorkflows = async () => (await readWorkflows()) as WorkflowItem[];
export const getWorkflow = async (id: string) => (await readWorkflow(id)) as WorkflowDetail;

export interface RunAnswer {
  run_id?: string;
  output?: string;
  message?: string;
  status?: string;
  step_results?: unknown[];
}

export const runWorkflow = async (id: string, input: unknown) => (await postRun(id, input)) as RunAnswer;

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

export const dryRunWorkflow = async (id: string, input: unknown) => (await postDryRun(id, input)) as DryRunAnswer;
export const listWorkflowRuns = async (id: string) => arrayOf<WorkflowRun>(await readWorkflowRuns(id), 'runs');
export const getWorkflowRun = async (runId: string) => (await readWorkflowRun(runId)) as WorkflowRun;
export const rerunWorkflowRun = async (runId: string) => (await rerunWorkflow(runId)) as RunAnswer;

export interface OperatorPause {
  step_name?: string;
  paused_at?: string;
  operator_step_index?: number;
  artifact?: string;
  actions?: unknown[];
}

export const getOperatorPause = async (runId: string) => (await getOperatorStep(runId)) as OperatorPause;

export interface PendingReview extends OperatorPause {
  run_id: string;
  workflow_id?: string;
  workflow_name?: string;
}

export const listPendingReviews = async () => arrayOf<PendingReview>(await pendingOperatorSteps(), 'pending');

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

export const listSchedules = async () => (await readSchedules()) as unknown as Schedule[];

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

export const listTriggers = async () => (await readTriggers()) as unknown as Trigger[];
