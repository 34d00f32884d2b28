// Quick Run: one task done by a short-lived worker on behalf of an existing
// agent (optionally shaped by an agent type); the worker and its workspace
// are gone once the answer is shown.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay, isNotBuilt } from '../api/client';
import { listTemplates, spawnEphemeralAgent } from '../api/endpoints';
import { useAgentList, useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Modal } from '../components/Modal';
import { Markdown } from '../shell/Markdown';

interface RunResult {
  name?: string;
  response?: string;
  iterations?: number;
  tools?: unknown[];
  cost_usd?: number;
}

/** The request: the parent and the task, and the type as both type and label when one is chosen. */
export function quickRunRequest(parent: string, task: string, type: string): Record<string, string> {
  const request: Record<string, string> = { parent, message: task.trim() };
  if (type) {
    request.radur_type = type;
    request.label = type;
  }
  return request;
}

export function QuickRun({ parentId, onClose }: { parentId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const agents = useAgentList(false);
  const templates = useRead(queryKeys.agents.templates(), listTemplates, 'agentTemplates');
  const parents = (agents.data?.items ?? []).filter((agent) => !agent.is_hand);
  const [parent, setParent] = useState(parentId);
  const [type, setType] = useState('');
  const [task, setTask] = useState('');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<RunResult | null>(null);
  const [error, setError] = useState('');
  const chosen = parents.some((agent) => agent.id === parent) ? parent : (parents[0]?.id ?? '');
  const types = templates.isError && isNotBuilt(templates.error) ? [] : [...(templates.data ?? [])].map((template) => template.name).sort();
  const edit = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    setResult(null);
    setError('');
  };
  const run = async () => {
    setRunning(true);
    setError('');
    try {
      setResult((await spawnEphemeralAgent(quickRunRequest(chosen, task, type))) as RunResult);
    } catch (failure) {
      setError(`${t('quick_run.failed')}: ${errorDisplay(failure, t('common.error'))}`);
    } finally {
      setRunning(false);
    }
  };
  return (
    <Modal isOpen onClose={() => !running && onClose()} title={t('quick_run.title')} size="xl" zIndex={60} disableBackdropClose={running} testId="quick-run">
      {parents.length === 0 && !agents.isPending ? (
        <p className="muted">{t('quick_run.no_agents')}</p>
      ) : (
        <>
          <div className="form-grid">
            <label>
              {t('quick_run.run_as')}
              <select value={chosen} onChange={(event) => edit(setParent)(event.target.value)}>
                {parents.map((agent) => (
                  <option key={agent.id} value={agent.id}>
                    {agent.name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t('quick_run.type')}
              <select value={type} onChange={(event) => edit(setType)(event.target.value)}>
                <option value="">{t('quick_run.no_type')}</option>
                {types.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <label>
            {t('quick_run.task')}
            <textarea rows={4} value={task} onChange={(event) => edit(setTask)(event.target.value)} data-testid="quick-run-task" />
          </label>
          <div className="row end">
            <button type="button" className="primary" disabled={running || chosen === '' || task.trim() === ''} onClick={() => void run()} data-testid="quick-run-go">
              {t('quick_run.run')}
            </button>
          </div>
          {error && <p className="form-error">{error}</p>}
          {result && (
            <div className="card" data-testid="quick-run-result">
              <strong>{result.name}</strong>
              <p className="small muted">
                {t('quick_run.stats', { iterations: result.iterations ?? 0, tools: result.tools?.length ?? 0 })}
                {typeof result.cost_usd === 'number' && ` · $${result.cost_usd.toFixed(4)}`}
              </p>
              <Markdown text={result.response ?? ''} />
              <p className="small muted">{t('quick_run.gone')}</p>
            </div>
          )}
        </>
      )}
    </Modal>
  );
}
