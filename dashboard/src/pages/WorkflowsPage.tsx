// The workflows page: saved workflows with their last run, schedule and
// success rate; a run panel with the workflow's parameters, run and dry run;
// the run history with a live view of one run; and the runs waiting for an
// operator.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import {
  type DryRunAnswer,
  type PendingReview,
  type RunAnswer,
  automationKeys,
  dryRunWorkflow,
  getOperatorPause,
  getWorkflow,
  getWorkflowRun,
  listPendingReviews,
  listWorkflowRuns,
  listWorkflows,
  rerunWorkflowRun,
  runWorkflow,
} from '../api/automation';
import { createSchedule, decideOperatorStep, deleteWorkflow } from '../api/endpoints';
import { ApiError, errorDisplay } from '../api/client';
import { useRead } from '../api/hooks';
import { InlineConfirm } from '../components/InlineConfirm';
import { ScheduleDialog } from '../components/ScheduleDialog';
import { Badge, EmptyState, PageHeader, SearchField, Tabs, readState, useCreateShortcut } from '../components/ui';
import { WorkflowMarketplace } from './WorkflowMarketplace';
import { formatDateTime } from '../lib/format';
import type { BadgeVariant } from '../lib/views';
import { DEFAULT_CRON } from '../lib/cron';
import {
  type StepResult,
  type WorkflowItem,
  type WorkflowRun,
  consoleLines,
  formFromInput,
  formatStepDuration,
  formatTokenCount,
  inputSummary,
  isTerminal,
  paramDefaults,
  resultText,
  runInput,
  runStateOf,
  runTotals,
  stepCount,
  visibleWorkflows,
  workflowId,
  workflowParams,
} from '../lib/workflows';
import { uiStore } from '../shell/preferences';
import { type ImageRef, outputImages } from '../lib/outputImages';
import { useAuthenticatedImage } from '../api/useAuthenticatedImage';

export const HISTORY_ROWS = 10;
export const PENDING_ROWS = 5;
const RUN_POLL_MS = 3_000;

const STATE_VARIANT: Record<string, BadgeVariant> = {
  completed: 'success',
  failed: 'error',
  cancelled: 'default',
  running: 'info',
  pending: 'default',
  paused: 'warning',
};

function StateChip({ state }: { state: unknown }) {
  const { t } = useTranslation();
  const name = runStateOf(state);
  return (
    <Badge variant={STATE_VARIANT[name] ?? 'default'} dot>
      {t(`workflows.state_${name}`, name)}
    </Badge>
  );
}

/** The operator actions a pause offers that this page knows how to send. */
export function operatorButtons(actions: unknown[] | undefined): { action: string; field?: string; needsText: boolean }[] {
  const out: { action: string; field?: string; needsText: boolean }[] = [];
  for (const action of actions ?? []) {
    if (action === 'approve' || action === 'reject') out.push({ action, needsText: false });
    else if (action === 'edit' || action === 'freeform_input') out.push({ action, needsText: true });
    else if (typeof action === 'object' && action !== null && 'provide_input' in action) {
      const field = (action as { provide_input?: { field?: unknown } }).provide_input?.field;
      if (typeof field === 'string') out.push({ action: 'provide_input', field, needsText: true });
    }
  }
  return out;
}

function OperatorPanel({ runId, onResolved }: { runId: string; onResolved: () => void }) {
  const { t } = useTranslation();
  const pause = useRead(automationKeys.operator(runId), () => getOperatorPause(runId), 'pageList', {
    refetchInterval: false,
  });
  const [chosen, setChosen] = useState<{ action: string; field?: string } | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  if (pause.isError) {
    const status = pause.error instanceof ApiError ? pause.error.status : 0;
    if (status === 404 || status === 409) return null;
    return (
      <p className="form-error">
        {t('workflows.operator_unavailable')} {errorDisplay(pause.error, t('common.error'))}
      </p>
    );
  }
  if (!pause.data) return null;
  const send = async (action: string, payload?: string, field?: string) => {
    try {
      await decideOperatorStep(runId, action, payload, field);
      setChosen(null);
      setText('');
      onResolved();
    } catch (failure) {
      setError(errorDisplay(failure, t('workflows.operator_failed')));
    }
  };
  return (
    <div className="card" data-testid="operator-panel">
      <strong>{t('workflows.operator_required')}</strong>
      <p className="small muted">
        {pause.data.step_name} · {t('workflows.paused')} {pause.data.paused_at ? formatDateTime(pause.data.paused_at) : t('workflows.just_now')} ·{' '}
        {t('workflows.step')} {(pause.data.operator_step_index ?? 0) + 1}
      </p>
      <pre className="small">{pause.data.artifact || t('workflows.empty_artifact')}</pre>
      <div className="row wrap">
        {operatorButtons(pause.data.actions).map((button) => (
          <button
            key={`${button.action}:${button.field ?? ''}`}
            type="button"
            onClick={() => (button.needsText ? setChosen(button) : void send(button.action))}
          >
            {button.action === 'provide_input' ? t('workflows.provide_field', { field: button.field }) : t(`workflows.action_${button.action}`)}
          </button>
        ))}
      </div>
      {chosen && (
        <div className="stack">
          <textarea
            rows={3}
            value={text}
            placeholder={chosen.field ? `${t('workflows.value_for')} '${chosen.field}'` : t('workflows.your_response')}
            onChange={(event) => setText(event.target.value)}
          />
          <button type="button" className="primary" disabled={text.trim() === ''} onClick={() => void send(chosen.action, text.trim(), chosen.field)}>
            {t('workflows.submit_action', { action: chosen.action })}
          </button>
        </div>
      )}
      {error && <p className="form-error">{error}</p>}
    </div>
  );
}

function StepImage({ image }: { image: ImageRef }) {
  const daemonPath = image.src.startsWith('/api/');
  const loaded = useAuthenticatedImage(daemonPath ? image.src : '');
  const src = daemonPath ? loaded : image.src;
  if (!src) return null;
  const img = <img src={src} alt={image.alt ?? ''} loading="lazy" style={{ maxWidth: 200, maxHeight: 200 }} />;
  // Inline data is shown without a link; addresses open in a new tab without a referrer.
  return image.src.startsWith('data:') ? (
    img
  ) : (
    <a href={src} target="_blank" rel="noopener noreferrer">
      {img}
    </a>
  );
}

function StepRows({ steps }: { steps: StepResult[] }) {
  const { t } = useTranslation();
  return (
    <ol className="stack" data-testid="run-steps">
      {steps.map((step, index) => (
        <li key={index} className={step.error ? 'form-error' : ''}>
          <details>
            <summary>
              <strong>{step.step_name}</strong> {step.radur_name && <span className="muted">{t('workflows.via', { agent: step.radur_name })}</span>}{' '}
              <span className="muted small">
                {formatStepDuration(step.duration_ms)} · {formatTokenCount(step.input_tokens)}→{formatTokenCount(step.output_tokens)}
              </span>
            </summary>
            {step.error && <p className="form-error">{step.error}</p>}
            {step.prompt && (
              <>
                <p className="small muted">{t('workflows.prompt_sent')}</p>
                <pre className="small">{step.prompt}</pre>
              </>
            )}
            {outputImages(step.output ?? '').length > 0 && (
              <div className="row wrap" data-testid="step-images">
                {outputImages(step.output ?? '').map((image) => (
                  <StepImage key={image.src} image={image} />
                ))}
              </div>
            )}
            <p className="small muted">{t('workflows.output')}</p>
            <pre className="small">{step.output || step.error || ''}</pre>
          </details>
        </li>
      ))}
    </ol>
  );
}

/** Keeps itself scrolled to the bottom while the reader is within this many pixels of it. */
const CONSOLE_STICK_PX = 40;

function RunConsole({ run }: { run: WorkflowRun }) {
  const { t } = useTranslation();
  const box = useRef<HTMLPreElement>(null);
  const lines = consoleLines(run);
  const atBottom = useRef(true);
  useEffect(() => {
    if (box.current && atBottom.current) box.current.scrollTop = box.current.scrollHeight;
  });
  const clock = (time: string | null) => (time ? new Date(time).toLocaleTimeString([], { hour12: false }) : '--:--:--');
  return (
    <pre
      ref={box}
      className="raw log small"
      style={{ maxHeight: 240, overflow: 'auto' }}
      onScroll={(event) => {
        const el = event.currentTarget;
        atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= CONSOLE_STICK_PX;
      }}
      data-testid="run-console"
    >
      {lines.map((line, index) => (
        <div key={index} className={line.failed ? 'form-error' : ''}>
          {clock(line.time)} {line.indent ? '  ' : ''}
          {t(`workflows.${line.key}`, line.values)}
        </div>
      ))}
    </pre>
  );
}

function RunDetail({ runId }: { runId: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  // Polled until the run reaches a terminal state.
  const cached = client.getQueryData<WorkflowRun>(automationKeys.run(runId));
  const run = useRead(automationKeys.run(runId), () => getWorkflowRun(runId), 'pageList', {
    refetchInterval: cached && isTerminal(cached.state) ? false : RUN_POLL_MS,
  });
  const state = readState(run, t('common.error'));
  if (state) return <>{state}</>;
  const data = run.data as WorkflowRun;
  const name = runStateOf(data.state);
  const { tokens, executed, total } = runTotals(data);
  const started = Date.parse(data.started_at ?? '');
  const ended = data.completed_at ? Date.parse(data.completed_at) : Date.now();
  return (
    <div className="card stack" data-testid="run-detail" data-state={name}>
      <div className="row wrap">
        <StateChip state={data.state} />
        <span className="small muted">
          {Number.isFinite(started) ? formatStepDuration(ended - started) : '—'} · {t('workflows.tokens', { count: tokens })} · {formatDateTime(data.started_at)}
          {data.completed_at ? ` → ${formatDateTime(data.completed_at)}` : ''}
        </span>
      </div>
      {(name === 'running' || name === 'pending') && (
        <p className="small">{executed === 0 ? t('workflows.starting') : t('workflows.progress', { executed, total })}</p>
      )}
      {data.error && <p className="form-error">{data.error}</p>}
      {name === 'paused' && <OperatorPanel runId={runId} onResolved={() => void client.invalidateQueries({ queryKey: automationKeys.workflows })} />}
      <RunConsole run={data} />
      {data.output && <pre className="small">{data.output}</pre>}
      <StepRows steps={data.step_results ?? []} />
      {Array.from({ length: Math.max(0, total - executed) }, (_, index) => (
        <p key={index} className="muted small">
          {t('workflows.pending_step')}
        </p>
      ))}
    </div>
  );
}

function RunResultView({ result }: { result: RunAnswer }) {
  const { t } = useTranslation();
  return (
    <div className="card stack" data-testid="run-result">
      <div className="row">
        {result.status && <StateChip state={result.status} />}
        {result.run_id && <code className="small">{result.run_id.slice(0, 8)}…</code>}
      </div>
      <pre className="small">{resultText(result)}</pre>
      {Array.isArray(result.step_results) && <StepRows steps={result.step_results as StepResult[]} />}
      <p className="sr-only">{t('workflows.run_result')}</p>
    </div>
  );
}

function DryRunView({ result }: { result: DryRunAnswer }) {
  const { t } = useTranslation();
  return (
    <div className="card stack" data-testid="dry-run-result" data-valid={String(Boolean(result.valid))}>
      <strong className={result.valid ? '' : 'form-error'}>{result.valid ? t('workflows.dry_valid') : t('workflows.dry_invalid')}</strong>
      <ol className="stack">
        {(result.steps ?? []).map((step, index) => (
          <li key={index}>
            <details>
              <summary>
                {step.step_name} {step.skipped ? <Badge>{t('workflows.skip')}</Badge> : null}{' '}
                <Badge variant={step.radur_found ? 'success' : 'error'}>{step.radur_found ? (step.radur_name ?? t('workflows.found')) : t('workflows.not_found')}</Badge>
              </summary>
              {!step.radur_found && <p className="form-error">{t('workflows.radur_not_found')}</p>}
              {step.skip_reason && <p className="small">{step.skip_reason}</p>}
              {step.skill_error && <p className="form-error">{step.skill_error}</p>}
              <p className="small muted">{t('workflows.resolved_prompt')}</p>
              <pre className="small">{step.resolved_prompt || t('workflows.empty')}</pre>
            </details>
          </li>
        ))}
      </ol>
    </div>
  );
}

function RunPanel({ item, onRun }: { item: WorkflowItem; onRun: (runId: string | null) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const id = workflowId(item);
  const detail = useRead(automationKeys.workflow(id), () => getWorkflow(id), 'pageList');
  const runs = useRead(automationKeys.runs(id), () => listWorkflowRuns(id), 'pageList', { refetchInterval: 30_000 });
  const params = useMemo(() => workflowParams(detail.data), [detail.data]);
  const [values, setValues] = useState<Record<string, string>>({});
  const [freeText, setFreeText] = useState('');
  const [busy, setBusy] = useState<'run' | 'dry' | null>(null);
  const [result, setResult] = useState<RunAnswer | null>(null);
  const [dry, setDry] = useState<DryRunAnswer | null>(null);
  const [error, setError] = useState('');
  const [selectedRun, setSelectedRun] = useState<string | null>(null);
  const typed = useRef(false);
  const prefilled = useRef(false);
  // A new selection starts from the parameters' defaults.
  useEffect(() => {
    setValues(paramDefaults(params));
  }, [params]);
  // Once, while the user has not typed, fill the form from the latest run that had input.
  useEffect(() => {
    if (prefilled.current || typed.current || !runs.data || !detail.data) return;
    prefilled.current = true;
    const last = runs.data.find((run) => (run.input ?? '').trim() !== '');
    if (!last) return;
    const form = formFromInput(params, last.input ?? '');
    setValues((current) => ({ ...current, ...form.values }));
    setFreeText(form.freeText);
  }, [runs.data, detail.data, params]);

  const start = async (mode: 'run' | 'dry') => {
    setBusy(mode);
    setError('');
    const input = runInput(params, values, freeText);
    try {
      if (mode === 'run') {
        const answer = await runWorkflow(id, input);
        setResult(answer);
        setDry(null);
        uiStore().addToast(t('workflows.run_started'), 'success');
        if (answer.run_id) setSelectedRun(answer.run_id);
        onRun(answer.run_id ?? null);
      } else {
        setDry(await dryRunWorkflow(id, input));
        setResult(null);
      }
    } catch (failure) {
      const message = errorDisplay(failure, t('workflows.run_failed'));
      setError(message);
      if (mode === 'run') uiStore().addToast(message, 'error');
    } finally {
      setBusy(null);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
    }
  };
  const rerun = async (run: WorkflowRun) => {
    try {
      const answer = await rerunWorkflowRun(run.id);
      const form = formFromInput(params, run.input ?? '');
      setValues({ ...paramDefaults(params), ...form.values });
      setFreeText(form.freeText);
      uiStore().addToast(t('workflows.rerun_started'), 'success');
      if (answer.run_id) setSelectedRun(answer.run_id);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('workflows.rerun_failed')), 'error');
    }
  };
  const history = (runs.data ?? []).slice(0, HISTORY_ROWS);
  return (
    <div className="stack" data-testid="workflow-run-panel">
      <h2>{item.name}</h2>
      {readState(detail, t('common.error')) ?? (
        <form
          className="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void start('run');
          }}
        >
          {params.map((param) => (
            <label key={param.name}>
              {param.name}
              {param.required ? ' *' : ''}
              <input
                type={param.param_type === 'number' ? 'number' : 'text'}
                value={values[param.name] ?? ''}
                onChange={(event) => {
                  typed.current = true;
                  setValues({ ...values, [param.name]: event.target.value });
                }}
                data-testid="workflow-param"
              />
              <small className="muted">
                {param.description ||
                  (param.detectedIn !== undefined ? t('workflows.detected_param', { name: param.name, step: param.detectedIn }) : '')}
              </small>
            </label>
          ))}
          <label>
            {t('workflows.input', { input: '{{input}}' })}
            <textarea
              rows={3}
              value={freeText}
              onChange={(event) => {
                typed.current = true;
                setFreeText(event.target.value);
              }}
              data-testid="workflow-input"
            />
          </label>
          <div className="row">
            <button type="submit" className="primary" disabled={busy !== null} data-testid="workflow-run">
              {busy === 'run' ? t('common.loading') : t('workflows.run')}
            </button>
            <button type="button" disabled={busy !== null} onClick={() => void start('dry')} data-testid="workflow-dry-run">
              {t('workflows.dry_run')}
            </button>
          </div>
          {error && (
            <p className="form-error">
              {t('workflows.run_failed')}: {error}
            </p>
          )}
        </form>
      )}
      {result && <RunResultView result={result} />}
      {dry && <DryRunView result={dry} />}
      <h3>{t('workflows.history')}</h3>
      {readState(runs, t('common.error')) ??
        (history.length === 0 ? (
          <p className="muted">{t('workflows.no_runs')}</p>
        ) : (
          <ul className="stack" data-testid="workflow-runs">
            {history.map((run) => (
              <li key={run.id} className={`row wrap${selectedRun === run.id ? ' selected' : ''}`} data-testid="workflow-run-row">
                <button type="button" className="link" onClick={() => setSelectedRun(selectedRun === run.id ? null : run.id)}>
                  <StateChip state={run.state} /> {formatDateTime(run.started_at)}
                </button>
                <span className="small muted">{inputSummary(run.input)}</span>
                {runStateOf(run.state) === 'failed' && run.error && <span className="small form-error">{run.error}</span>}
                <button type="button" onClick={() => void rerun(run)} title={t('workflows.rerun')}>
                  {t('workflows.rerun')}
                </button>
              </li>
            ))}
          </ul>
        ))}
      {selectedRun && <RunDetail key={selectedRun} runId={selectedRun} />}
    </div>
  );
}

function PendingBanner({ onChoose }: { onChoose: (review: PendingReview) => void }) {
  const { t } = useTranslation();
  const pending = useRead(automationKeys.pending(), listPendingReviews, 'pageList', { refetchInterval: 15_000 });
  if (pending.isError)
    return (
      <p className="form-error">
        {t('workflows.pending_failed')}{' '}
        <button type="button" onClick={() => void pending.refetch()}>
          {t('common.refresh')}
        </button>
      </p>
    );
  const rows = pending.data ?? [];
  if (rows.length === 0) return null;
  return (
    <div className="card" data-testid="pending-reviews">
      <strong>{t('workflows.awaiting_review', { count: rows.length })}</strong>
      <ul>
        {rows.slice(0, PENDING_ROWS).map((row) => (
          <li key={row.run_id}>
            <button type="button" className="link" onClick={() => onChoose(row)}>
              {row.workflow_name} · {row.step_name} · {row.artifact || t('workflows.empty_artifact')} · {t('workflows.actions_count', { count: row.actions?.length ?? 0 })}
            </button>
          </li>
        ))}
      </ul>
      {rows.length > PENDING_ROWS && <p className="small muted">{t('workflows.more_pending', { count: rows.length - PENDING_ROWS })}</p>}
    </div>
  );
}

export function WorkflowsPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const navigate = useNavigate();
  const list = useRead(automationKeys.workflowList(), listWorkflows, 'pageList', { refetchInterval: 30_000 });
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [scheduling, setScheduling] = useState<WorkflowItem | null>(null);
  const [reviewRun, setReviewRun] = useState<string | null>(null);
  const shown = useMemo(() => visibleWorkflows(list.data ?? [], search), [list.data, search]);
  const [tab, setTab] = useState<'mine' | 'market'>('mine');
  // With no workflows yet, the first successful load opens the marketplace, once.
  const switched = useRef(false);
  useEffect(() => {
    if (!list.isSuccess || switched.current) return;
    switched.current = true;
    if ((list.data ?? []).length === 0) setTab('market');
  }, [list.isSuccess, list.data]);
  // Keep a selection on the list: the first item when none, or when the selected one went away.
  useEffect(() => {
    if (!list.data) return;
    if (!selected || !list.data.some((item) => workflowId(item) === selected)) setSelected(shown[0] ? workflowId(shown[0]) : null);
  }, [list.data, shown, selected]);
  const openEditor = (id?: string) => void navigate({ to: '/canvas', search: id ? { wf: id, t: Date.now() } : { t: Date.now() } } as never);
  useCreateShortcut(() => openEditor());
  const remove = async (item: WorkflowItem) => {
    try {
      await deleteWorkflow(workflowId(item));
      setArmed(null);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('workflows.delete_failed')), 'error');
    }
  };
  const schedule = async (cron: string, tz: string) => {
    if (!scheduling) return;
    try {
      await createSchedule({
        name: scheduling.name ? `${scheduling.name} schedule` : 'workflow schedule',
        cron,
        tz,
        workflow_id: workflowId(scheduling),
        enabled: true,
      });
      uiStore().addToast(t('workflows.schedule_created'), 'success');
      setScheduling(null);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
      void client.invalidateQueries({ queryKey: automationKeys.schedules() });
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('workflows.schedule_failed')), 'error');
    }
  };
  const current = shown.find((item) => workflowId(item) === selected) ?? null;
  return (
    <section className="page" data-testid="workflows-page">
      <PageHeader
        title={t('nav.workflows')}
        subtitle={t('pages.workflows_subtitle')}
        badge={list.data ? <Badge>{list.data.length}</Badge> : undefined}
        onRefresh={() => void client.invalidateQueries({ queryKey: automationKeys.workflows })}
        refreshing={list.isFetching}
        actions={
          <button type="button" className="primary" onClick={() => openEditor()} data-testid="workflow-create">
            {t('workflows.create_blank')}
          </button>
        }
      />
      <PendingBanner
        onChoose={(review) => {
          if (review.workflow_id) setSelected(review.workflow_id);
          setReviewRun(review.run_id);
        }}
      />
      {reviewRun && (
        <div className="card" data-testid="selected-review">
          <strong>{t('workflows.selected_review')}</strong>
          <OperatorPanel
            runId={reviewRun}
            onResolved={() => {
              setReviewRun(null);
              void client.invalidateQueries({ queryKey: automationKeys.workflows });
            }}
          />
        </div>
      )}
      <Tabs
        label={t('nav.workflows')}
        active={tab}
        onSelect={(id) => setTab(id as 'mine' | 'market')}
        tabs={[
          { id: 'mine', label: t('workflows.tab_mine') },
          { id: 'market', label: t('workflows.tab_market') },
        ]}
      />
      {tab === 'market' && <WorkflowMarketplace />}
      {tab === 'mine' && (
        <div className="toolbar">
          <SearchField value={search} onChange={setSearch} placeholder={t('workflows.search')} testId="workflows-search" />
        </div>
      )}
      {tab === 'mine' && (readState(list, t('common.error')) ??
        (shown.length === 0 ? (
          <EmptyState title={t('common.no_data')} description={t('workflows.empty_hint')} />
        ) : (
          <div className="split">
            <ul className="stack" data-testid="workflow-list">
              {shown.map((item) => {
                const id = workflowId(item);
                return (
                  <li
                    key={id}
                    className={`card${id === selected ? ' selected' : ''}`}
                    data-testid="workflow-row"
                    data-workflow-id={id}
                    data-workflow-name={item.name}
                    onClick={() => setSelected(id)}
                    onDoubleClick={() => openEditor(id)}
                  >
                    <div className="row wrap">
                      <strong>{item.name}</strong>
                      <span className="small muted">{t('workflows.steps_count', { count: stepCount(item) })}</span>
                      {item.last_run ? <StateChip state={item.last_run.state} /> : <Badge>{t('workflows.no_runs_chip')}</Badge>}
                    </div>
                    <p className="small muted">{item.description || t('common.no_data')}</p>
                    <div className="row wrap small">
                      <span className={item.schedule?.enabled ? 'success' : 'muted'}>{item.schedule?.cron ?? t('workflows.no_schedule')}</span>
                      <span>
                        {typeof item.success_rate === 'number'
                          ? `${Math.round(item.success_rate * 100)}% ${t('workflows.ok')}`
                          : `${item.run_count ?? 0} ${t('workflows.runs')}`}
                      </span>
                      <span className="muted">{formatDateTime(item.last_run?.started_at ?? item.created_at)}</span>
                    </div>
                    <div className="row end" onClick={(event) => event.stopPropagation()}>
                      <button type="button" onClick={() => openEditor(id)}>
                        {t('workflows.edit')}
                      </button>
                      <button type="button" onClick={() => setScheduling(item)} data-testid="workflow-schedule">
                        {t('workflows.schedule')}
                      </button>
                      <InlineConfirm armed={armed === id} onArm={() => setArmed(id)} onDisarm={() => setArmed(null)} onConfirm={() => void remove(item)} testId="workflow-delete" />
                    </div>
                  </li>
                );
              })}
            </ul>
            {current && <RunPanel key={workflowId(current)} item={current} onRun={() => undefined} />}
          </div>
        )))}
      <ScheduleDialog
        isOpen={scheduling !== null}
        title={t('nav.scheduler')}
        subtitle={scheduling?.name}
        initialCron={scheduling?.schedule?.cron ?? DEFAULT_CRON}
        initialTz={scheduling?.schedule?.tz}
        onSave={(cron, tz) => void schedule(cron, tz)}
        onClose={() => setScheduling(null)}
      />
    </section>
  );
}
