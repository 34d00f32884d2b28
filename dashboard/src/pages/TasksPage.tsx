// The tasks page: a board over the kernel's task queue, with a new-task
// dialog and the actions each status allows.

import { type FormEvent, useMemo, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { createTask, deleteTask, listTasks, retryTask, updateTaskStatus } from '../api/endpoints';
import { useAgentList, useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { FormFooter, Modal } from '../components/Modal';
import { Badge, PageHeader, readState } from '../components/ui';
import { uiStore } from '../shell/preferences';

export const TASK_COLUMNS = ['pending', 'in_progress', 'completed', 'failed', 'cancelled'] as const;

export interface Task {
  id: string;
  title?: string;
  description?: string;
  status?: string;
  assigned_to?: string | null;
  created_by?: string | null;
  priority?: number;
  timeout_secs?: number | null;
  created_at?: string;
  result?: string | null;
}

type Action = 'cancel' | 'delete' | 'retry' | 'requeue';

/** The actions a card offers in its status. */
export function taskActions(status: string | undefined): Action[] {
  switch (status) {
    case 'pending':
    case 'in_progress':
      return ['cancel', 'delete'];
    case 'failed':
      return ['retry', 'delete'];
    case 'cancelled':
      return ['requeue', 'delete'];
    default:
      return ['delete'];
  }
}

/** Tasks assigned to the agent, by its id or by its name. */
export function tasksOf(tasks: Task[], agent: { id: string; name: string } | null): Task[] {
  if (!agent) return tasks;
  return tasks.filter((task) => task.assigned_to === agent.id || task.assigned_to === agent.name);
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** "<1m", minutes, hours or days since `from`; "-" without a date. */
export function taskAge(from: string | undefined, now = Date.now()): string {
  const time = from ? Date.parse(from) : NaN;
  if (Number.isNaN(time)) return '-';
  const minutes = Math.floor((now - time) / 60_000);
  if (minutes < 1) return '<1m';
  if (minutes < 60) return `${minutes}m`;
  if (minutes < 1_440) return `${Math.floor(minutes / 60)}h`;
  return `${Math.floor(minutes / 1_440)}d`;
}

function NewTaskDialog({ agents, onClose }: { agents: { id: string; name: string }[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [fields, setFields] = useState({ title: '', description: '', assigned_to: '', priority: '', timeout_secs: '' });
  const [error, setError] = useState('');
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const body: Record<string, unknown> = { title: fields.title.trim(), description: fields.description.trim() };
    if (fields.assigned_to) body.assigned_to = fields.assigned_to;
    if (fields.priority.trim() !== '') body.priority = Number(fields.priority);
    if (fields.timeout_secs.trim() !== '') body.timeout_secs = Math.max(0, Number(fields.timeout_secs));
    try {
      await createTask(body);
      void client.invalidateQueries({ queryKey: ['runtime', 'tasks'] });
      onClose();
    } catch (failure) {
      setError(errorDisplay(failure, t('common.error')));
    }
  };
  const set = (key: keyof typeof fields) => (event: { target: { value: string } }) => setFields({ ...fields, [key]: event.target.value });
  return (
    <Modal isOpen onClose={onClose} title={t('tasks.new')} testId="task-dialog">
      <form onSubmit={(event) => void submit(event)}>
        <label>
          {t('tasks.title_field')}
          <input value={fields.title} onChange={set('title')} data-testid="task-title" />
        </label>
        <label>
          {t('tasks.description_field')}
          <textarea rows={4} value={fields.description} onChange={set('description')} data-testid="task-description" />
          <small className="muted">{t('tasks.description_hint')}</small>
        </label>
        <label>
          {t('tasks.assignee')}
          <select value={fields.assigned_to} onChange={set('assigned_to')} disabled={agents.length === 0}>
            <option value="">{agents.length === 0 ? t('tasks.no_agents') : t('tasks.unassigned_option')}</option>
            {agents.map((agent) => (
              <option key={agent.id} value={agent.id}>
                {agent.name}
              </option>
            ))}
          </select>
        </label>
        <div className="form-grid">
          <label>
            {t('tasks.priority')}
            <input inputMode="numeric" value={fields.priority} onChange={set('priority')} />
          </label>
          <label>
            {t('tasks.timeout')}
            <input inputMode="numeric" value={fields.timeout_secs} onChange={set('timeout_secs')} />
          </label>
        </div>
        {error && <p className="form-error">{error}</p>}
        <FormFooter onCancel={onClose} submitLabel={t('tasks.create')} disabled={fields.title.trim() === '' || fields.description.trim() === ''} testId="task-submit" />
      </form>
    </Modal>
  );
}

export function TasksPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const tasks = useRead(
    queryKeys.runtime.taskList(null),
    async () => (((await listTasks()) as { tasks?: Task[] }).tasks ?? []).filter((task) => typeof task.id === 'string'),
    'tasks',
    { refetchInterval: 30_000, staleTime: 30_000 },
  );
  const agents = useAgentList(true);
  const agentRows = (agents.data?.items ?? []).map((agent) => ({ id: agent.id, name: agent.name }));
  const [agentId, setAgentId] = useState('');
  const [creating, setCreating] = useState(false);
  const agent = agentRows.find((row) => row.id === agentId) ?? null;
  const shown = useMemo(() => tasksOf(tasks.data ?? [], agent), [tasks.data, agent]);
  const names = new Map(agentRows.map((row) => [row.id, row.name]));
  const assignee = (value: string | null | undefined) =>
    !value ? t('tasks.unassigned') : (names.get(value) ?? (UUID.test(value) ? value.slice(0, 8) : value));
  const act = async (task: Task, action: Action) => {
    try {
      if (action === 'delete') await deleteTask(task.id);
      else if (action === 'retry') await retryTask(task.id);
      else await updateTaskStatus(task.id, action === 'cancel' ? 'cancelled' : 'pending');
      void client.invalidateQueries({ queryKey: ['runtime'] });
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  const count = (status: string) => shown.filter((task) => task.status === status).length;
  const columns = TASK_COLUMNS.filter((status) => status !== 'cancelled' || count('cancelled') > 0);
  return (
    <section className="page" data-testid="tasks-page">
      <PageHeader
        title={t('nav.tasks')}
        subtitle={t('pages.tasks_subtitle')}
        onRefresh={() => void tasks.refetch()}
        refreshing={tasks.isFetching}
        actions={
          <button type="button" className="primary" onClick={() => setCreating(true)} data-testid="task-new">
            {t('tasks.new')}
          </button>
        }
      />
      <div className="toolbar">
        <select aria-label={t('tasks.filter_agent')} value={agentId} onChange={(event) => setAgentId(event.target.value)}>
          <option value="">{t('tasks.all_agents')}</option>
          {agentRows.map((row) => (
            <option key={row.id} value={row.id}>
              {row.name}
            </option>
          ))}
        </select>
        <Badge>
          {t('tasks.total')} {shown.length}
        </Badge>
        <Badge variant={count('failed') > 0 ? 'error' : 'default'}>
          {t('tasks.status.failed')} {count('failed')}
        </Badge>
      </div>
      {readState(tasks, t('common.error')) ?? (
        <div className="board" data-testid="task-board">
          {columns.map((status) => (
            <div key={status} className="board-column" data-testid={`task-column-${status}`}>
              <h2>
                {t(`tasks.status.${status}`)} <Badge>{count(status)}</Badge>
              </h2>
              {count(status) === 0 && <p className="muted small">{t('tasks.none')}</p>}
              {shown
                .filter((task) => task.status === status)
                .map((task) => (
                  <div key={task.id} className="card task-card" data-testid="task-card">
                    <strong>{task.title || task.id.slice(0, 12)}</strong>
                    {task.description && <p className="small clamp">{task.description}</p>}
                    {task.result && <p className="small clamp muted">{task.result}</p>}
                    <div className="row wrap small muted">
                      <span>{assignee(task.assigned_to)}</span>
                      {task.created_by && <span>by {task.created_by}</span>}
                      {task.priority ? <span>P{task.priority}</span> : null}
                      {typeof task.timeout_secs === 'number' && <span>{task.timeout_secs === 0 ? t('tasks.ttl_never') : `TTL ${task.timeout_secs}s`}</span>}
                      <span>{taskAge(task.created_at)}</span>
                    </div>
                    <div className="row end">
                      {taskActions(task.status).map((action) => (
                        <button key={action} type="button" className={action === 'delete' ? 'danger' : ''} onClick={() => void act(task, action)}>
                          {t(`tasks.action.${action}`)}
                        </button>
                      ))}
                    </div>
                  </div>
                ))}
            </div>
          ))}
        </div>
      )}
      {creating && <NewTaskDialog agents={agentRows} onClose={() => setCreating(false)} />}
    </section>
  );
}
