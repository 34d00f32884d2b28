// The scheduler page: schedules that fire a message at an agent or start a
// workflow on a cron expression, with their delivery targets, and event
// triggers that prompt an agent when a kernel event matches a pattern.

import { type FormEvent, useMemo, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { type Schedule, type Trigger, automationKeys, listSchedules, listTriggers, listWorkflows } from '../api/automation';
import { createSchedule, createTrigger, deleteSchedule, deleteTrigger, runSchedule, updateSchedule, updateTrigger } from '../api/endpoints';
import { errorDisplay } from '../api/client';
import { useAgentList, useRead } from '../api/hooks';
import { ChoiceOptions, InlineConfirm } from '../components/InlineConfirm';
import { FormFooter, Modal } from '../components/Modal';
import { ScheduleDialog, useCronText } from '../components/ScheduleDialog';
import { Badge, EmptyState, PageHeader, Tabs, readState, useCreateShortcut } from '../components/ui';
import {
  CHANNEL_TYPES,
  DEFAULT_CRON,
  type DeliveryTarget,
  EMPTY_TARGET_DRAFT,
  type TargetDraft,
  shortCron,
  targetChip,
  targetFromDraft,
  targetSummary,
  targetsOf,
  zoneSuffix,
} from '../lib/cron';
import { formatDateTime } from '../lib/format';
import { triggerPatternSummary } from '../lib/views';
import { workflowId } from '../lib/workflows';
import { uiStore } from '../shell/preferences';

export const PATTERN_PRESETS = ['lifecycle', 'radur_spawned', 'radur_terminated', 'all'];

/** The title of a schedule row: its name, else its description, else its id cut short. */
export const scheduleTitle = (schedule: Schedule) => schedule.name || schedule.description || `${schedule.id.slice(0, 8)}…`;

/** Schedules newest first. */
export const sortedSchedules = (schedules: Schedule[]) =>
  [...schedules].sort((a, b) => (Date.parse(b.created_at ?? '') || 0) - (Date.parse(a.created_at ?? '') || 0));

/** The body of a trigger edit: blanks become null so the daemon clears them. */
export function triggerEditBody(fields: { prompt: string; maxFires: string; cooldown: string; sessionMode: string; target: string }) {
  return {
    prompt_template: fields.prompt,
    max_fires: Number(fields.maxFires) || 0,
    cooldown_secs: fields.cooldown.trim() === '' ? null : Number(fields.cooldown),
    session_mode: fields.sessionMode === '' ? null : fields.sessionMode,
    target_radur_id: fields.target === '' ? null : fields.target,
  };
}

/** The body of a new trigger; null when the pattern text is not JSON. */
export function newTriggerBody(fields: { agent: string; pattern: string; prompt: string; maxFires: string; target: string }): Record<string, unknown> | null {
  let pattern: unknown;
  try {
    pattern = JSON.parse(fields.pattern);
  } catch {
    return null;
  }
  const body: Record<string, unknown> = { radur_id: fields.agent, pattern, prompt_template: fields.prompt };
  const maxFires = Number(fields.maxFires);
  if (Number.isFinite(maxFires) && maxFires > 0) body.max_fires = maxFires;
  if (fields.target) body.target_radur_id = fields.target;
  return body;
}

function TargetEditor({ targets, onChange }: { targets: DeliveryTarget[]; onChange: (targets: DeliveryTarget[]) => void }) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState<TargetDraft | null>(null);
  const [custom, setCustom] = useState(false);
  const [error, setError] = useState('');
  const set = (patch: Partial<TargetDraft>) => setDraft((current) => (current ? { ...current, ...patch } : current));
  const add = () => {
    if (!draft) return;
    const result = targetFromDraft(draft);
    if ('error' in result) {
      setError(t(result.error));
      return;
    }
    onChange([...targets, result.target]);
    setDraft(null);
    setError('');
  };
  return (
    <fieldset className="stack" data-testid="target-editor">
      <legend>
        {t('scheduler.targets')} <Badge>{targets.length}</Badge>
      </legend>
      {targets.length === 0 ? (
        <p className="small muted">{t('scheduler.no_targets_legacy')}</p>
      ) : (
        <ul className="stack">
          {targets.map((target, index) => (
            <li key={index} className="row wrap" data-testid="delivery-target">
              <Badge>{target.type}</Badge>
              <span className="small">{targetSummary(target)}</span>
              <button type="button" onClick={() => onChange(targets.filter((_, i) => i !== index))}>
                {t('scheduler.remove')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {draft === null ? (
        <button type="button" onClick={() => setDraft(EMPTY_TARGET_DRAFT)} data-testid="target-add">
          {t('scheduler.add_target')}
        </button>
      ) : (
        <div className="card stack">
          <div className="row wrap">
            {(['channel', 'webhook', 'local_file', 'email'] as const).map((type) => (
              <button
                key={type}
                type="button"
                aria-pressed={draft.type === type}
                className={draft.type === type ? 'primary' : ''}
                onClick={() => {
                  set({ type });
                  setError('');
                }}
              >
                {t(`scheduler.target_${type}`)}
              </button>
            ))}
          </div>
          {draft.type === 'channel' && (
            <>
              <label>
                {t('scheduler.channel_type')}
                <select
                  value={custom ? '' : draft.channel_type}
                  onChange={(event) => {
                    setCustom(event.target.value === '');
                    set({ channel_type: event.target.value });
                  }}
                >
                  {CHANNEL_TYPES.map(([id, label]) => (
                    <option key={id} value={id}>
                      {label}
                    </option>
                  ))}
                  <option value="">{t('scheduler.custom_channel')}</option>
                </select>
              </label>
              {custom && <input placeholder="e.g. mattermost" value={draft.channel_type} onChange={(event) => set({ channel_type: event.target.value })} />}
              <label>
                {t('scheduler.recipient')}
                <input placeholder={t('scheduler.recipient_placeholder')} value={draft.recipient} onChange={(event) => set({ recipient: event.target.value })} />
              </label>
              <label>
                {t('scheduler.thread_id')}
                <input placeholder="Slack thread_ts / Telegram topic" value={draft.thread_id} onChange={(event) => set({ thread_id: event.target.value })} />
              </label>
              <label>
                {t('scheduler.account_id')}
                <input placeholder="workspace-b" value={draft.account_id} onChange={(event) => set({ account_id: event.target.value })} />
              </label>
              <small className="muted">{t('scheduler.custom_channel_note')}</small>
            </>
          )}
          {draft.type === 'webhook' && (
            <>
              <label>
                {t('scheduler.webhook_url')}
                <input value={draft.url} onChange={(event) => set({ url: event.target.value })} data-testid="target-url" />
              </label>
              <label>
                {t('scheduler.auth_header')}
                <input placeholder="Bearer ..." value={draft.auth_header} onChange={(event) => set({ auth_header: event.target.value })} />
              </label>
            </>
          )}
          {draft.type === 'local_file' && (
            <>
              <label>
                {t('scheduler.file_path')}
                <input placeholder="logs/cron-output.log" value={draft.path} onChange={(event) => set({ path: event.target.value })} data-testid="target-path" />
              </label>
              <label className="row">
                <input type="checkbox" checked={draft.append} onChange={(event) => set({ append: event.target.checked })} />
                {t('scheduler.append')}
              </label>
            </>
          )}
          {draft.type === 'email' && (
            <>
              <label>
                {t('scheduler.email_to')}
                <input value={draft.to} onChange={(event) => set({ to: event.target.value })} />
              </label>
              <label>
                {t('scheduler.subject_template')}
                <input placeholder="Cron: {job}" value={draft.subject_template} onChange={(event) => set({ subject_template: event.target.value })} />
              </label>
            </>
          )}
          {error && (
            <p className="form-error" data-testid="target-error">
              {error}
            </p>
          )}
          <div className="row end">
            <button
              type="button"
              onClick={() => {
                setDraft(null);
                setError('');
              }}
            >
              {t('common.cancel')}
            </button>
            <button type="button" className="primary" onClick={add} data-testid="target-submit">
              {t('scheduler.add_target')}
            </button>
          </div>
        </div>
      )}
    </fieldset>
  );
}

interface Choice {
  id: string;
  name: string;
}

function CreateDialog({ agents, workflows, onClose }: { agents: Choice[]; workflows: Choice[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const cronText = useCronText();
  const [tab, setTab] = useState('schedule');
  const [name, setName] = useState('');
  const [cron, setCron] = useState(DEFAULT_CRON);
  const [tz, setTz] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [targetKind, setTargetKind] = useState<'agent' | 'workflow'>('agent');
  const [agent, setAgent] = useState('');
  const [workflow, setWorkflow] = useState('');
  const [message, setMessage] = useState('');
  const [targets, setTargets] = useState<DeliveryTarget[]>([]);
  const [trigger, setTrigger] = useState({ agent: '', preset: 'lifecycle', customPattern: '', prompt: '', maxFires: '0', target: '' });
  const [error, setError] = useState('');
  const fail = (failure: unknown) => {
    const text = errorDisplay(failure, t('common.error'));
    setError(text);
    uiStore().addToast(text, 'error');
  };
  const submitSchedule = async (event: FormEvent) => {
    event.preventDefault();
    const body: Record<string, unknown> = { name: name.trim(), cron, message, enabled: true };
    if (tz) body.tz = tz;
    if (targetKind === 'agent') body.radur_id = agent;
    else body.workflow_id = workflow;
    if (targets.length > 0) body.delivery_targets = targets;
    try {
      await createSchedule(body);
      void client.invalidateQueries({ queryKey: automationKeys.schedules() });
      onClose();
    } catch (failure) {
      fail(failure);
    }
  };
  const submitTrigger = async (event: FormEvent) => {
    event.preventDefault();
    const body = newTriggerBody({
      agent: trigger.agent,
      pattern: trigger.preset === 'custom' ? trigger.customPattern : JSON.stringify(trigger.preset),
      prompt: trigger.prompt,
      maxFires: trigger.maxFires,
      target: trigger.target,
    });
    if (!body) {
      uiStore().addToast(t('scheduler.invalid_pattern'), 'error');
      return;
    }
    try {
      await createTrigger(body);
      void client.invalidateQueries({ queryKey: automationKeys.triggers() });
      onClose();
    } catch (failure) {
      fail(failure);
    }
  };
  const agentOptions = <ChoiceOptions choices={agents} />;
  return (
    <Modal isOpen onClose={onClose} title={t('scheduler.create')} size="lg" testId="schedule-create">
      <Tabs
        label={t('scheduler.create')}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'schedule', label: t('scheduler.tab_schedule') },
          { id: 'trigger', label: t('scheduler.tab_triggers') },
        ]}
      />
      {tab === 'schedule' ? (
        <form className="stack" onSubmit={(event) => void submitSchedule(event)}>
          <label>
            {t('scheduler.job_name')}
            <input placeholder={t('scheduler.job_name_placeholder')} value={name} onChange={(event) => setName(event.target.value)} data-testid="schedule-name" />
          </label>
          <label>
            {t('scheduler.cron_expression')}
            <button type="button" onClick={() => setPicking(true)} data-testid="schedule-cron">
              {cronText(shortCron(cron))}
              {tz && tz !== 'UTC' ? zoneSuffix(tz) : ''}
              <small className="muted">
                {' '}
                {cron}
                {tz ? ` · ${tz}` : ''}
              </small>
            </button>
          </label>
          <div className="row">
            <label className="row">
              <input type="radio" checked={targetKind === 'agent'} onChange={() => setTargetKind('agent')} />
              {t('scheduler.target_radur')}
            </label>
            <label className="row">
              <input type="radio" checked={targetKind === 'workflow'} onChange={() => setTargetKind('workflow')} />
              {t('scheduler.workflow')}
            </label>
          </div>
          {targetKind === 'agent' ? (
            <select aria-label={t('scheduler.target_radur')} value={agent} onChange={(event) => setAgent(event.target.value)} data-testid="schedule-agent">
              <option value="">{t('scheduler.select_agent')}</option>
              {agentOptions}
            </select>
          ) : (
            <select aria-label={t('scheduler.workflow')} value={workflow} onChange={(event) => setWorkflow(event.target.value)} data-testid="schedule-workflow">
              <option value="">{t('scheduler.select_workflow')}</option>
              <ChoiceOptions choices={workflows} />
            </select>
          )}
          <label>
            {t('scheduler.message')}
            <textarea rows={3} placeholder={t('scheduler.message_placeholder')} value={message} onChange={(event) => setMessage(event.target.value)} data-testid="schedule-message" />
          </label>
          <TargetEditor targets={targets} onChange={setTargets} />
          {error && <p className="form-error">{error}</p>}
          <FormFooter
            onCancel={onClose}
            submitLabel={t('scheduler.create')}
            disabled={name.trim() === '' || (targetKind === 'agent' ? agent === '' : workflow === '')}
            testId="schedule-submit"
          />
          <ScheduleDialog
            isOpen={picking}
            title={t('scheduler.cron_expression')}
            initialCron={cron}
            initialTz={tz}
            onSave={(nextCron, nextTz) => {
              setCron(nextCron);
              setTz(nextTz);
              setPicking(false);
            }}
            onClose={() => setPicking(false)}
          />
        </form>
      ) : (
        <form className="stack" onSubmit={(event) => void submitTrigger(event)}>
          <label>
            {t('scheduler.target_radur')}
            <select value={trigger.agent} onChange={(event) => setTrigger({ ...trigger, agent: event.target.value })} data-testid="trigger-agent">
              <option value="">{t('scheduler.select_agent')}</option>
              {agentOptions}
            </select>
          </label>
          <label>
            {t('scheduler.event_pattern')}
            <select value={trigger.preset} onChange={(event) => setTrigger({ ...trigger, preset: event.target.value })}>
              {PATTERN_PRESETS.map((preset) => (
                <option key={preset} value={preset}>
                  {t(`scheduler.pattern_${preset}`)}
                </option>
              ))}
              <option value="custom">{t('scheduler.pattern_custom')}</option>
            </select>
          </label>
          {trigger.preset === 'custom' && (
            <textarea
              rows={2}
              placeholder={'"radur_spawned"  or  {"radur_spawned": {"name_pattern": "worker-*"}}'}
              value={trigger.customPattern}
              onChange={(event) => setTrigger({ ...trigger, customPattern: event.target.value })}
            />
          )}
          <label>
            {t('scheduler.message')}
            <textarea rows={3} placeholder={t('scheduler.trigger_prompt_placeholder')} value={trigger.prompt} onChange={(event) => setTrigger({ ...trigger, prompt: event.target.value })} />
          </label>
          <label>
            {t('scheduler.max_fires')}
            <input type="number" min={0} value={trigger.maxFires} onChange={(event) => setTrigger({ ...trigger, maxFires: event.target.value })} />
          </label>
          <label>
            {t('scheduler.target_agent_optional')}
            <select value={trigger.target} onChange={(event) => setTrigger({ ...trigger, target: event.target.value })}>
              <option value="">{t('scheduler.same_agent')}</option>
              {agentOptions}
            </select>
          </label>
          {error && <p className="form-error">{error}</p>}
          <FormFooter onCancel={onClose} submitLabel={t('scheduler.create_trigger')} disabled={trigger.agent === ''} testId="trigger-submit" />
        </form>
      )}
    </Modal>
  );
}

function TargetsDialog({ schedule, onClose }: { schedule: Schedule; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [targets, setTargets] = useState<DeliveryTarget[]>(targetsOf(schedule.delivery_targets));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const save = async () => {
    setSaving(true);
    try {
      await updateSchedule(schedule.id, { delivery_targets: targets });
      uiStore().addToast(t('scheduler.targets_updated'), 'success');
      void client.invalidateQueries({ queryKey: automationKeys.schedules() });
      onClose();
    } catch (failure) {
      const text = errorDisplay(failure, t('common.error'));
      setError(text);
      uiStore().addToast(text, 'error');
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal isOpen onClose={() => !saving && onClose()} escapeDisabled={saving} disableBackdropClose={saving} title={t('scheduler.edit_targets_title')} testId="targets-dialog">
      <p className="small">
        {t('scheduler.job')} {scheduleTitle(schedule)} <code>{schedule.cron}</code>
      </p>
      <TargetEditor targets={targets} onChange={setTargets} />
      {error && <p className="form-error">{error}</p>}
      <div className="row end">
        <button type="button" disabled={saving} onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="primary" disabled={saving} onClick={() => void save()} data-testid="targets-save">
          {t('scheduler.save_targets')}
        </button>
      </div>
    </Modal>
  );
}

function TriggerEditDialog({ trigger, agents, onClose }: { trigger: Trigger; agents: Choice[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [fields, setFields] = useState({
    prompt: trigger.prompt_template ?? '',
    maxFires: String(trigger.max_fires ?? 0),
    cooldown: trigger.cooldown_secs === null || trigger.cooldown_secs === undefined ? '' : String(trigger.cooldown_secs),
    sessionMode: trigger.session_mode ?? '',
    target: trigger.target_radur_id ?? '',
  });
  const [error, setError] = useState('');
  const save = async (event: FormEvent) => {
    event.preventDefault();
    try {
      await updateTrigger(trigger.id, triggerEditBody(fields));
      void client.invalidateQueries({ queryKey: automationKeys.triggers() });
      onClose();
    } catch (failure) {
      setError(errorDisplay(failure, t('common.error')));
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={t('scheduler.edit_trigger')} testId="trigger-edit">
      <form className="stack" onSubmit={(event) => void save(event)}>
        <p className="small">
          {t('scheduler.pattern')} {triggerPatternSummary(trigger.pattern) ?? trigger.id}
        </p>
        <label>
          {t('scheduler.prompt_template')}
          <textarea rows={3} value={fields.prompt} onChange={(event) => setFields({ ...fields, prompt: event.target.value })} />
        </label>
        <label>
          {t('scheduler.max_fires')}
          <input type="number" min={0} value={fields.maxFires} onChange={(event) => setFields({ ...fields, maxFires: event.target.value })} />
        </label>
        <label>
          {t('scheduler.cooldown')}
          <input type="number" min={0} value={fields.cooldown} onChange={(event) => setFields({ ...fields, cooldown: event.target.value })} />
        </label>
        <label>
          {t('scheduler.session_mode')}
          <select value={fields.sessionMode} onChange={(event) => setFields({ ...fields, sessionMode: event.target.value })}>
            <option value="">{t('scheduler.session_default')}</option>
            <option value="persistent">persistent</option>
            <option value="new">new</option>
          </select>
        </label>
        <label>
          {t('scheduler.target_owner')}
          <select value={fields.target} onChange={(event) => setFields({ ...fields, target: event.target.value })}>
            <option value="">{t('scheduler.owner_default')}</option>
            <ChoiceOptions choices={agents} />
          </select>
        </label>
        {error && <p className="form-error">{error}</p>}
        <FormFooter onCancel={onClose} submitLabel={t('scheduler.save_changes')} />
      </form>
    </Modal>
  );
}

export function SchedulerPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const cronText = useCronText();
  const schedules = useRead(automationKeys.schedules(), listSchedules, 'pageList', { refetchInterval: 30_000 });
  const triggers = useRead(automationKeys.triggers(), listTriggers, 'pageList', { refetchInterval: 30_000 });
  const workflows = useRead(automationKeys.workflowList(), listWorkflows, 'pageList');
  const agentList = useAgentList();
  const agents: Choice[] = (agentList.data?.items ?? []).map((agent) => ({ id: agent.id, name: agent.name }));
  const workflowChoices: Choice[] = (workflows.data ?? []).map((item) => ({ id: workflowId(item), name: item.name ?? workflowId(item) }));
  const agentName = (id: string | null | undefined) => (id ? (agents.find((agent) => agent.id === id)?.name ?? id.slice(0, 8)) : '');
  const [creating, setCreating] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [editingTargets, setEditingTargets] = useState<Schedule | null>(null);
  const [editingTrigger, setEditingTrigger] = useState<Trigger | null>(null);
  const [runningNow, setRunningNow] = useState(false);
  useCreateShortcut(() => setCreating(true));
  const sorted = useMemo(() => sortedSchedules(schedules.data ?? []), [schedules.data]);
  const act = async (work: () => Promise<unknown>, key: readonly string[]) => {
    try {
      await work();
      setArmed(null);
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('common.error')), 'error');
    } finally {
      void client.invalidateQueries({ queryKey: key });
    }
  };
  const runNow = async (schedule: Schedule) => {
    setRunningNow(true);
    await act(() => runSchedule(schedule.id), automationKeys.schedules());
    setRunningNow(false);
  };
  const confirmButtons = (key: string, remove: () => void, testId: string) => (
    <InlineConfirm armed={armed === key} onArm={() => setArmed(key)} onDisarm={() => setArmed(null)} onConfirm={remove} testId={testId} />
  );
  return (
    <section className="page" data-testid="scheduler-page">
      <PageHeader
        title={t('nav.scheduler')}
        subtitle={t('scheduler.subtitle')}
        helpText={t('scheduler.help')}
        onRefresh={() => void client.invalidateQueries({ queryKey: ['scheduler'] })}
        refreshing={schedules.isFetching || triggers.isFetching}
        actions={
          <button type="button" className="primary" onClick={() => setCreating(true)} data-testid="schedule-new">
            {t('scheduler.create')}
          </button>
        }
      />
      <div className="toolbar">
        <Badge>{t('scheduler.schedules_count', { count: sorted.length })}</Badge>
        <Badge>{t('scheduler.triggers_count', { count: triggers.data?.length ?? 0 })}</Badge>
      </div>
      <h2>{t('scheduler.schedules')}</h2>
      {readState(schedules, t('common.error')) ??
        (sorted.length === 0 ? (
          <EmptyState title={t('scheduler.no_schedules')} />
        ) : (
          <ul className="stack" data-testid="schedule-list">
            {sorted.map((schedule) => {
              const enabled = schedule.enabled !== false;
              const targets = targetsOf(schedule.delivery_targets);
              return (
                <li key={schedule.id} className={`card${enabled ? '' : ' faded'}`} data-testid="schedule-row" data-schedule-name={schedule.name} data-enabled={String(enabled)}>
                  <div className="row wrap">
                    <strong>{scheduleTitle(schedule)}</strong>
                    <code>{schedule.cron}</code>
                    <span className="small">{cronText(shortCron(schedule.cron ?? ''))}</span>
                    <span className="small muted">{schedule.tz || 'UTC'}</span>
                    {schedule.radur_id && <span className="small">{agentName(schedule.radur_id)}</span>}
                    {schedule.next_run && (
                      <span className="small muted">
                        {t('scheduler.next')} {formatDateTime(schedule.next_run)}
                      </span>
                    )}
                  </div>
                  <div className="row wrap small">
                    {targets.length === 0 ? (
                      <span className="muted">{t('scheduler.no_targets')}</span>
                    ) : (
                      targets.map((target, index) => (
                        <span key={index} title={targetSummary(target)}>
                          <Badge>{targetChip(target)}</Badge>
                        </span>
                      ))
                    )}
                    <button type="button" className="link" onClick={() => setEditingTargets(schedule)}>
                      {t('scheduler.edit_targets')}
                    </button>
                  </div>
                  <div className="row end">
                    <button
                      type="button"
                      aria-pressed={enabled}
                      onClick={() => void act(() => updateSchedule(schedule.id, { enabled: !enabled }), automationKeys.schedules())}
                      data-testid="schedule-toggle"
                    >
                      {enabled ? t('scheduler.active') : t('scheduler.off')}
                    </button>
                    <button type="button" disabled={!enabled || runningNow} onClick={() => void runNow(schedule)}>
                      {t('scheduler.run_now')}
                    </button>
                    {confirmButtons(`s:${schedule.id}`, () => void act(() => deleteSchedule(schedule.id), automationKeys.schedules()), 'schedule-delete')}
                  </div>
                </li>
              );
            })}
          </ul>
        ))}
      <h2>{t('scheduler.triggers')}</h2>
      {readState(triggers, t('common.error')) ??
        ((triggers.data ?? []).length === 0 ? (
          <EmptyState title={t('common.no_data')} />
        ) : (
          <ul className="stack" data-testid="trigger-list">
            {(triggers.data ?? []).map((trigger) => {
              const enabled = trigger.enabled !== false;
              return (
                <li key={trigger.id} className={`card${enabled ? '' : ' faded'}`} data-testid="trigger-row">
                  <div className="row wrap">
                    <strong>{triggerPatternSummary(trigger.pattern) ?? `${trigger.id.slice(0, 12)}…`}</strong>
                    <span className="small clamp">{trigger.prompt_template}</span>
                  </div>
                  <div className="row wrap small muted">
                    <span>
                      {t('scheduler.fired')} {trigger.fire_count ?? 0}
                      {trigger.max_fires ? `/${trigger.max_fires}` : ''}
                    </span>
                    {typeof trigger.cooldown_secs === 'number' && (
                      <span>
                        {t('scheduler.cooldown_short')} {trigger.cooldown_secs}s
                      </span>
                    )}
                    {trigger.session_mode && <span>session: {trigger.session_mode}</span>}
                    {trigger.target_radur_id && <span>→ {agentName(trigger.target_radur_id)}</span>}
                  </div>
                  <div className="row end">
                    <button
                      type="button"
                      aria-pressed={enabled}
                      onClick={() => void act(() => updateTrigger(trigger.id, { enabled: !enabled }), automationKeys.triggers())}
                    >
                      {enabled ? t('scheduler.active') : t('scheduler.off')}
                    </button>
                    <button type="button" onClick={() => setEditingTrigger(trigger)}>
                      {t('scheduler.edit')}
                    </button>
                    {confirmButtons(`t:${trigger.id}`, () => void act(() => deleteTrigger(trigger.id), automationKeys.triggers()), 'trigger-delete')}
                  </div>
                </li>
              );
            })}
          </ul>
        ))}
      {creating && <CreateDialog agents={agents} workflows={workflowChoices} onClose={() => setCreating(false)} />}
      {editingTargets && <TargetsDialog schedule={editingTargets} onClose={() => setEditingTargets(null)} />}
      {editingTrigger && <TriggerEditDialog trigger={editingTrigger} agents={agents} onClose={() => setEditingTrigger(null)} />}
    </section>
  );
}

