// The agents page: the list of agents the daemon runs, with search, state
// filter and sort, the create dialog (from a TOML manifest) and one agent's
// detail panel.

import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import type { RadurSummary } from '../api/endpoints';
import { useAgentList, useDashboardSnapshot, useSpawnAgent } from '../api/hooks';
import { uiStore } from '../shell/preferences';
import { FormFooter } from '../components/Modal';
import { type ManifestExtras, type ManifestForm, readManifest, validateForm, writeManifest } from '../manifest/form';
import { ManifestFormEditor } from '../manifest/ManifestFormEditor';
import { AgentDetail } from './AgentDetail';
import { type SortKey, type StateFilter, filterCounts, visibleAgents } from './agentList';

const EXAMPLE_MANIFEST = `name = "my-agent"
description = "A helpful assistant"

[model]
provider = "openai"
model = "gpt-4o-mini"
system_prompt = "You are a helpful assistant."
`;

/** Rows come from the dashboard snapshot; when it cannot be read, from the agent list. */
function useAgentRows(): { rows: RadurSummary[]; loading: boolean } {
  const snapshot = useDashboardSnapshot();
  const fallback = useAgentList(true, { enabled: snapshot.isError });
  if (snapshot.data) return { rows: snapshot.data.agents, loading: false };
  if (snapshot.isError) return { rows: fallback.data?.items ?? [], loading: fallback.isPending };
  return { rows: [], loading: true };
}

function CreateDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const spawn = useSpawnAgent();
  const [toml, setToml] = useState(EXAMPLE_MANIFEST);
  const [error, setError] = useState('');
  const [mode, setMode] = useState<'toml' | 'form'>('toml');
  const [form, setForm] = useState<{ form: ManifestForm; extras: ManifestExtras } | null>(null);
  const [invalid, setInvalid] = useState<string[]>([]);

  // Switching modes carries the manifest across: the form reads the TOML, the TOML is the form written out.
  const switchTo = (next: 'toml' | 'form') => {
    setError('');
    if (next === mode) return;
    if (next === 'form') {
      const read = readManifest(toml);
      if (!read.ok) {
        setError(read.line ? `Line ${read.line}:${read.column} — ${read.message}` : read.message);
        return;
      }
      setForm({ form: read.form, extras: read.extras });
    } else if (form) {
      setToml(writeManifest(form.form, form.extras));
    }
    setMode(next);
  };

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    setError('');
    let manifest = toml;
    if (mode === 'form' && form) {
      const problems = validateForm(form.form);
      setInvalid(problems);
      if (problems.length > 0) return;
      manifest = writeManifest(form.form, form.extras);
    }
    try {
      await spawn.mutateAsync({ manifest_toml: manifest });
      uiStore().addToast(t('agents.created'), 'success');
      onClose();
    } catch (failure) {
      const text = errorDisplay(failure, t('agents.create_failed'));
      setError(text);
    }
  }

  return (
    <div className="modal-backdrop">
      <form
        className="modal wide"
        role="dialog"
        aria-modal="true"
        aria-labelledby="create-title"
        data-testid="spawn-form"
        onSubmit={onSubmit}
      >
        <h2 id="create-title">{t('agents.create')}</h2>
        <div className="tabs" role="tablist">
          <button type="button" role="tab" aria-selected={mode === 'form'} data-testid="spawn-mode-form" onClick={() => switchTo('form')}>
            {t('agents.create_mode_form')}
          </button>
          <button type="button" role="tab" aria-selected={mode === 'toml'} data-testid="spawn-mode-toml" onClick={() => switchTo('toml')}>
            {t('agents.create_mode_toml')}
          </button>
        </div>
        {mode === 'form' && form ? (
          <ManifestFormEditor form={form.form} invalid={invalid} onChange={(next) => setForm({ ...form, form: next })} />
        ) : (
          <label>
            {t('agents.toml_label')}
            <textarea
              data-testid="spawn-toml"
              rows={14}
              spellCheck={false}
              value={toml}
              onChange={(event) => setToml(event.target.value)}
            />
          </label>
        )}
        {error && (
          <p className="form-error" role="alert" data-testid="spawn-error">
            {error}
          </p>
        )}
        <FormFooter onCancel={onClose} submitLabel={t('agents.create')} disabled={spawn.isPending || toml.trim() === ''} testId="spawn-submit" />
      </form>
    </div>
  );
}

function AgentRow({ row, onOpen }: { row: RadurSummary; onOpen: (row: RadurSummary) => void }) {
  const { t } = useTranslation();
  const state = (row.state ?? 'idle').toLowerCase();
  const children = row.children?.length ?? 0;
  return (
    <li className="agent-row" data-testid="agent-row" data-agent-id={row.id} data-agent-name={row.name}>
      <span className={`state-dot state-${state}`} aria-hidden />
      <div className="grow">
        <strong>{t(`agents.builtin.${row.name}.name`, row.name)}</strong>
        {row.is_hand && <span className="badge">HAND</span>}
        {children > 0 && <span className="muted"> ({t('agents.children_count', { count: children })})</span>}
        <div className="muted small">
          {[row.model_name || row.model_provider, row.schedule || t('agents.manual'), t(`common.${state}`, state)]
            .filter(Boolean)
            .join(' · ')}
        </div>
      </div>
      <button type="button" data-testid="agent-open-detail" onClick={() => onOpen(row)}>
        {t('agents.detail.details')}
      </button>
      <Link to="/chat" search={{ radurId: row.id }} className="button" data-testid="agent-open-chat">
        {t('agents.open_chat')}
      </Link>
    </li>
  );
}

export function AgentsPage() {
  const { t } = useTranslation();
  const { rows, loading } = useAgentRows();
  const [text, setText] = useState('');
  const [filter, setFilter] = useState<StateFilter>('all');
  const [showHands, setShowHands] = useState(false);
  const [sort, setSort] = useState<SortKey>('name');
  const [creating, setCreating] = useState(false);
  const [selected, setSelected] = useState<RadurSummary | null>(null);

  useEffect(() => {
    const open = () => setCreating(true);
    window.addEventListener('corvexa:create', open);
    return () => window.removeEventListener('corvexa:create', open);
  }, []);

  const counts = useMemo(() => filterCounts(rows, showHands), [rows, showHands]);
  const visible = useMemo(() => visibleAgents(rows, { search: text, filter, showHands, sort }), [rows, text, filter, showHands, sort]);
  const core = visible.filter((row) => !row.is_hand);
  const hands = visible.filter((row) => row.is_hand);
  const filtered = text.trim() !== '' || filter !== 'all' || showHands;

  return (
    <section className="page" data-testid="agents-page">
      <div className="page-head">
        <h1>{t('agents.title')}</h1>
        <button type="button" className="primary" data-testid="agents-create" onClick={() => setCreating(true)}>
          {t('agents.create')}
        </button>
      </div>
      <div className="toolbar">
        <input
          type="search"
          aria-label={t('agents.search_placeholder')}
          placeholder={t('agents.search_placeholder')}
          data-testid="agents-search"
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        {(['all', 'running', 'suspended'] as const).map((key) => (
          <button key={key} type="button" aria-pressed={filter === key} onClick={() => setFilter(key)}>
            {t(`agents.filter_${key}`)} ({counts[key]})
          </button>
        ))}
        <button type="button" aria-pressed={showHands} onClick={() => setShowHands(!showHands)}>
          {t('agents.hand_toggle')}
        </button>
        <select aria-label={t('agents.sort_label')} value={sort} onChange={(event) => setSort(event.target.value as SortKey)}>
          {(['name', 'last_active', 'created_at'] as const).map((key) => (
            <option key={key} value={key}>
              {t(`agents.sort_${key}`)}
            </option>
          ))}
        </select>
      </div>
      {loading ? (
        <ul className="agent-list" aria-busy>
          {Array.from({ length: 5 }, (_, index) => (
            <li key={index} className="agent-row skeleton" />
          ))}
        </ul>
      ) : visible.length === 0 ? (
        <div className="empty" data-testid="agents-empty">
          {filtered ? (
            <>
              <p>{t('agents.no_matching')}</p>
              <button
                type="button"
                onClick={() => {
                  setText('');
                  setFilter('all');
                  setShowHands(false);
                }}
              >
                {t('agents.clear_filters')}
              </button>
            </>
          ) : (
            <p>{t('common.no_data')}</p>
          )}
        </div>
      ) : (
        <>
          {core.length > 0 && (
            <>
              <h2>
                {t('agents.core_agents')} ({core.length})
              </h2>
              <ul className="agent-list" data-testid="agent-list">
                {core.map((row) => (
                  <AgentRow key={row.id} row={row} onOpen={setSelected} />
                ))}
              </ul>
            </>
          )}
          {hands.length > 0 && (
            <>
              <h2>
                {t('agents.hands')} ({hands.length})
              </h2>
              <ul className="agent-list">
                {hands.map((row) => (
                  <AgentRow key={row.id} row={row} onOpen={setSelected} />
                ))}
              </ul>
            </>
          )}
        </>
      )}
      {creating && <CreateDialog onClose={() => setCreating(false)} />}
      {selected && <AgentDetail key={selected.id} row={rows.find((row) => row.id === selected.id) ?? selected} onClose={() => setSelected(null)} />}
    </section>
  );
}
