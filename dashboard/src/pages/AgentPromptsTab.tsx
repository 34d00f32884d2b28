// The "Prompts & experiments" tab of an agent: its prompt versions (made,
// activated, deleted) and the A/B experiments that run versions against each
// other, with each experiment's per-variant metrics.

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import {
  activatePromptVersion,
  createPromptExperiment,
  createPromptVersion,
  deletePromptVersion,
  listPromptExperiments,
  listPromptVersions,
  promptExperimentAction,
  promptExperimentMetrics,
} from '../api/endpoints';
import { useRead } from '../api/hooks';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { Badge, InlineEmpty, Tabs, readState } from '../components/ui';
import { formatDate } from '../lib/format';
import { MAX_EXPERIMENT_VARIANTS, experimentBody } from '../lib/prompts';
import { uiStore } from '../shell/preferences';

interface Version {
  id: string;
  version?: number;
  description?: string;
  system_prompt?: string;
  is_active?: boolean;
  created_at?: string;
}

interface Experiment {
  id: string;
  name?: string;
  status?: string;
  variants?: unknown[];
}

interface VariantMetrics {
  variant_id?: string;
  variant_name?: string;
  success_rate?: number;
  total_requests?: number;
  successful_requests?: number;
  failed_requests?: number;
  avg_latency_ms?: number;
  avg_cost_usd?: number;
}

const PROMPT_PREVIEW = 200;
const keys = {
  versions: (id: string) => ['prompts', 'versions', id] as const,
  experiments: (id: string) => ['prompts', 'experiments', id] as const,
};

export function AgentPromptsTab({ agentId }: { agentId: string }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState('versions');
  const versions = useRead(keys.versions(agentId), async () => (await listPromptVersions(agentId)) as unknown as Version[], 'pageList');
  return (
    <div data-testid="agent-prompts-tab">
      <Tabs
        label={t('agents.detail.tab_prompts')}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'versions', label: t('prompts.tab_versions') },
          { id: 'experiments', label: t('prompts.tab_experiments') },
        ]}
      />
      {readState(versions, t('prompts.load_failed')) ??
        (tab === 'versions' ? <Versions agentId={agentId} versions={versions.data ?? []} /> : <Experiments agentId={agentId} versions={versions.data ?? []} />)}
    </div>
  );
}

function Versions({ agentId, versions }: { agentId: string; versions: Version[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [creating, setCreating] = useState(false);
  const [prompt, setPrompt] = useState('');
  const [description, setDescription] = useState('');
  const [deleting, setDeleting] = useState<Version | null>(null);
  const refresh = () => void client.invalidateQueries({ queryKey: ['prompts'] });
  const create = async () => {
    try {
      await createPromptVersion(agentId, {
        system_prompt: prompt,
        description,
        version: versions.length + 1,
        content_hash: '',
        tools: [],
        variables: [],
        created_by: 'dashboard',
      });
      setCreating(false);
      setPrompt('');
      setDescription('');
      uiStore().addToast(t('prompts.created'), 'success');
      refresh();
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('prompts.create_failed')), 'error');
    }
  };
  const activate = async (version: Version) => {
    try {
      await activatePromptVersion(version.id, agentId);
      refresh();
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('prompts.bind_failed')), 'error');
    }
  };
  return (
    <div>
      <div className="row end">
        <button type="button" onClick={() => setCreating(true)} data-testid="prompt-version-new">
          {t('prompts.new_version')}
        </button>
      </div>
      {versions.length === 0 ? (
        <InlineEmpty text={t('prompts.no_versions')} />
      ) : (
        <ul className="list">
          {versions.map((version) => (
            <li key={version.id} className="card" data-testid="prompt-version">
              <div className="row">
                <strong>v{version.version}</strong>
                {version.is_active && <Badge variant="success">{t('prompts.active')}</Badge>}
                <span className="grow small muted">{version.description}</span>
                {!version.is_active && (
                  <button type="button" onClick={() => void activate(version)}>
                    {t('prompts.activate')}
                  </button>
                )}
                <button
                  type="button"
                  className="danger"
                  disabled={version.is_active}
                  title={version.is_active ? t('prompts.active_no_delete') : undefined}
                  onClick={() => setDeleting(version)}
                >
                  {t('common.delete')}
                </button>
              </div>
              <p className="small">
                {(version.system_prompt ?? '').length > PROMPT_PREVIEW ? `${(version.system_prompt ?? '').slice(0, PROMPT_PREVIEW)}...` : version.system_prompt}
              </p>
              <p className="small muted">
                {t('prompts.created_colon')} {formatDate(version.created_at)}
              </p>
            </li>
          ))}
        </ul>
      )}
      <Modal isOpen={creating} onClose={() => setCreating(false)} title={t('prompts.create_version_title')}>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (prompt.trim() !== '') void create();
          }}
        >
          <label className="field">
            <span>{t('prompts.system_prompt')}</span>
            <textarea value={prompt} onChange={(event) => setPrompt(event.target.value)} rows={6} data-testid="prompt-version-text" />
          </label>
          <label className="field">
            <span>{t('prompts.description')}</span>
            <input value={description} onChange={(event) => setDescription(event.target.value)} />
          </label>
          <FormFooter onCancel={() => setCreating(false)} submitLabel={t('prompts.create')} disabled={prompt.trim() === ''} testId="prompt-version-create" />
        </form>
      </Modal>
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('prompts.delete_title')}
        message={t('prompts.delete_body', { version: deleting?.version ?? '' })}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={async () => {
          if (!deleting) return;
          try {
            await deletePromptVersion(deleting.id);
            uiStore().addToast(t('prompts.deleted'), 'success');
            refresh();
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('prompts.delete_failed')), 'error');
            throw error;
          }
        }}
      />
    </div>
  );
}

const STATUS_VARIANT: Record<string, 'success' | 'default' | 'warning'> = { running: 'success', completed: 'default' };

function Experiments({ agentId, versions }: { agentId: string; versions: Version[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const experiments = useRead(keys.experiments(agentId), async () => (await listPromptExperiments(agentId)) as unknown as Experiment[], 'pageList');
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [metricsOf, setMetricsOf] = useState<string | null>(null);
  const refresh = () => void client.invalidateQueries({ queryKey: keys.experiments(agentId) });
  const act = async (id: string, action: 'start' | 'pause' | 'complete') => {
    try {
      await promptExperimentAction(id, action);
      refresh();
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  const create = async () => {
    try {
      const picked = chosen.map((id) => versions.find((version) => version.id === id)).filter((version): version is Version => version !== undefined);
      await createPromptExperiment(agentId, experimentBody(name, picked, t('prompts.control')));
      setCreating(false);
      setName('');
      setChosen([]);
      refresh();
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    }
  };
  const toggle = (id: string) =>
    setChosen((current) => (current.includes(id) ? current.filter((item) => item !== id) : current.length < MAX_EXPERIMENT_VARIANTS ? [...current, id] : current));
  const list = experiments.data ?? [];
  return (
    <div>
      <div className="row end">
        <button type="button" onClick={() => setCreating(true)} data-testid="prompt-experiment-new">
          {t('prompts.new_experiment')}
        </button>
      </div>
      {readState(experiments, t('common.error')) ??
        (list.length === 0 ? (
          <InlineEmpty text={t('prompts.no_experiments')} />
        ) : (
          <ul className="list">
            {list.map((experiment) => {
              const status = experiment.status ?? 'draft';
              return (
                <li key={experiment.id} className="card" data-testid="prompt-experiment">
                  <div className="row wrap">
                    <strong className="grow">{experiment.name}</strong>
                    <Badge variant={STATUS_VARIANT[status] ?? 'warning'}>{status}</Badge>
                    <span className="small muted">{t('prompts.variants_count', { count: (experiment.variants ?? []).length })}</span>
                    {status === 'draft' && (
                      <button type="button" onClick={() => void act(experiment.id, 'start')}>
                        {t('prompts.start')}
                      </button>
                    )}
                    {status === 'running' && (
                      <button type="button" onClick={() => void act(experiment.id, 'pause')}>
                        {t('prompts.pause')}
                      </button>
                    )}
                    {(status === 'running' || status === 'paused') && (
                      <>
                        <button type="button" onClick={() => void act(experiment.id, 'complete')}>
                          {t('prompts.complete')}
                        </button>
                        <button type="button" onClick={() => setMetricsOf(metricsOf === experiment.id ? null : experiment.id)}>
                          {t('prompts.metrics')}
                        </button>
                      </>
                    )}
                  </div>
                  {metricsOf === experiment.id && <Metrics experimentId={experiment.id} onClose={() => setMetricsOf(null)} />}
                </li>
              );
            })}
          </ul>
        ))}
      <Modal isOpen={creating} onClose={() => setCreating(false)} title={t('prompts.create_experiment_title')}>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (name.trim() !== '' && chosen.length >= 2) void create();
          }}
        >
          <label className="field">
            <span>{t('prompts.experiment_name')}</span>
            <input value={name} onChange={(event) => setName(event.target.value)} data-testid="prompt-experiment-name" />
          </label>
          <fieldset>
            <legend>{t('prompts.select_versions')}</legend>
            {versions.length < 2 ? (
              <p className="small muted">{t('prompts.need_two_versions')}</p>
            ) : (
              versions.map((version) => (
                <label key={version.id} className="row">
                  <input type="checkbox" checked={chosen.includes(version.id)} onChange={() => toggle(version.id)} />v{version.version} {version.description}
                </label>
              ))
            )}
            {chosen.length >= MAX_EXPERIMENT_VARIANTS && <p className="small muted">{t('prompts.max_variants', { count: MAX_EXPERIMENT_VARIANTS })}</p>}
          </fieldset>
          <FormFooter
            onCancel={() => setCreating(false)}
            submitLabel={t('prompts.create_variants', { count: chosen.length })}
            disabled={name.trim() === '' || chosen.length < 2}
            testId="prompt-experiment-create"
          />
        </form>
      </Modal>
    </div>
  );
}

function Metrics({ experimentId, onClose }: { experimentId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const metrics = useRead(['prompts', 'metrics', experimentId], async () => {
    const body = (await promptExperimentMetrics(experimentId)) as unknown;
    return (Array.isArray(body) ? body : ((body as { items?: unknown[] } | null)?.items ?? [])) as VariantMetrics[];
  }, 'pageList');
  return (
    <div className="small" data-testid="prompt-experiment-metrics">
      {readState(metrics, t('common.error')) ?? (
        <table>
          <tbody>
            {(metrics.data ?? []).map((variant, index) => {
              const rate = variant.success_rate ?? 0;
              return (
                <tr key={variant.variant_id ?? index}>
                  <td>{variant.variant_name}</td>
                  <td>
                    <Badge variant={rate >= 80 ? 'success' : rate >= 50 ? 'warning' : 'default'}>{rate.toFixed(1)}%</Badge>
                  </td>
                  <td>
                    {t('prompts.requests')}: {variant.total_requests ?? 0} ({variant.successful_requests ?? 0} ok / {variant.failed_requests ?? 0} err)
                  </td>
                  <td>
                    {t('prompts.avg_latency')}: {Math.round(variant.avg_latency_ms ?? 0)} ms
                  </td>
                  <td>
                    {t('prompts.avg_cost')}: ${(variant.avg_cost_usd ?? 0).toFixed(4)}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <button type="button" onClick={onClose}>
        {t('prompts.close_metrics')}
      </button>
    </div>
  );
}
