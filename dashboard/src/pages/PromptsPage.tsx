// The prompts page: one card per agent with its live system prompt and its
// prompt versions; binding a version makes it the agent's live prompt.

import { useMemo, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { activatePromptVersion, createPromptVersion, deletePromptVersion, listPromptVersions, promptOverview, updateAgent } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { FormFooter, Modal } from '../components/Modal';
import { Badge, EmptyState, PageHeader, SearchField, Skeleton, readState } from '../components/ui';
import { formatDateTime } from '../lib/format';
import { bindPromptVersion } from '../lib/prompts';
import { uiStore } from '../shell/preferences';

interface OverviewEntry {
  radur_id: string;
  radur_name?: string;
  active_version?: number | null;
  live_system_prompt?: string;
  version_count?: number;
}

interface PromptVersion {
  id: string;
  version?: number;
  description?: string;
  system_prompt?: string;
  is_active?: boolean;
  created_at?: string;
}

const promptKeys = {
  overview: () => ['prompts', 'list', 'overview'] as const,
  versions: (id: string) => ['prompts', 'versions', id] as const,
};

export const filterPromptCards = (entries: OverviewEntry[], search: string) =>
  entries.filter((entry) => (entry.radur_name ?? '').toLowerCase().includes(search.trim().toLowerCase()));

function AgentPanel({ entry, onClose }: { entry: OverviewEntry; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const versions = useRead(promptKeys.versions(entry.radur_id), async () => (await listPromptVersions(entry.radur_id)) as unknown as PromptVersion[], 'pageList');
  const [creating, setCreating] = useState(false);
  const [prompt, setPrompt] = useState('');
  const [description, setDescription] = useState('');
  const [bindAfter, setBindAfter] = useState(true);
  const refresh = () => {
    for (const key of [promptKeys.versions(entry.radur_id), promptKeys.overview(), ['agents']]) void client.invalidateQueries({ queryKey: key });
  };
  const bind = async (version: PromptVersion) => {
    try {
      await bindPromptVersion(
        { setPrompt: (text) => updateAgent(entry.radur_id, { system_prompt: text }), activate: () => activatePromptVersion(version.id, entry.radur_id) },
        version.system_prompt ?? '',
        entry.live_system_prompt ?? '',
      );
      uiStore().addToast(t('prompts.bound', { version: version.version }), 'success');
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('prompts.bind_failed')), 'error');
    } finally {
      refresh();
    }
  };
  const create = async () => {
    try {
      const body: Record<string, unknown> = { system_prompt: prompt, version: 0, content_hash: '', tools: [], variables: [], created_by: 'dashboard' };
      if (description.trim()) body.description = description.trim();
      const created = (await createPromptVersion(entry.radur_id, body)) as PromptVersion;
      setCreating(false);
      setPrompt('');
      setDescription('');
      if (bindAfter && created?.id) await bind({ ...created, system_prompt: created.system_prompt ?? prompt });
      else uiStore().addToast(t('prompts.created'), 'success');
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('prompts.create_failed')), 'error');
    } finally {
      refresh();
    }
  };
  const remove = async (version: PromptVersion) => {
    try {
      await deletePromptVersion(version.id);
      uiStore().addToast(t('prompts.deleted'), 'success');
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('prompts.delete_failed')), 'error');
    } finally {
      refresh();
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={entry.radur_name ?? entry.radur_id} size="3xl" variant="drawer-right" testId="prompts-panel">
      <p className="muted">{t('prompts.history_hint')}</p>
      <button type="button" className="primary" onClick={() => setCreating(true)} data-testid="prompt-new">
        {t('prompts.new_version')}
      </button>
      {creating && (
        <form
          className="card stack"
          onSubmit={(event) => {
            event.preventDefault();
            void create();
          }}
        >
          <strong>{t('prompts.create_title')}</strong>
          <label>
            {t('prompts.system_prompt')}
            <textarea rows={6} value={prompt} onChange={(event) => setPrompt(event.target.value)} data-testid="prompt-text" />
          </label>
          <label>
            {t('prompts.description')}
            <input value={description} onChange={(event) => setDescription(event.target.value)} />
          </label>
          <label className="row">
            <input type="checkbox" checked={bindAfter} onChange={(event) => setBindAfter(event.target.checked)} />
            {t('prompts.bind_after')}
          </label>
          <FormFooter onCancel={() => setCreating(false)} submitLabel={t('prompts.create')} disabled={prompt.trim() === ''} testId="prompt-create" />
        </form>
      )}
      {readState(versions, t('common.error')) ?? (
        <ul className="stack">
          {(versions.data ?? []).map((version) => (
            <li key={version.id} className="card" data-testid="prompt-version" data-active={String(Boolean(version.is_active))}>
              <div className="row wrap">
                <strong>v{version.version}</strong>
                {version.is_active && <Badge variant="success">{t('prompts.active')}</Badge>}
                {version.description && <span className="small">{version.description}</span>}
              </div>
              <pre className="small">{version.system_prompt}</pre>
              <p className="small muted">
                {t('prompts.created_at')} {formatDateTime(version.created_at)}
              </p>
              <div className="row end">
                <button type="button" disabled={version.is_active} onClick={() => void bind(version)} data-testid="prompt-bind">
                  {version.is_active ? t('prompts.bound_label') : t('prompts.bind')}
                </button>
                <button
                  type="button"
                  className="danger"
                  disabled={version.is_active}
                  title={version.is_active ? t('prompts.active_no_delete') : undefined}
                  onClick={() => void remove(version)}
                >
                  {t('common.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

export function PromptsPage() {
  const { t } = useTranslation();
  const overview = useRead(promptKeys.overview(), async () => (await promptOverview()) as unknown as OverviewEntry[], 'pageList', { refetchInterval: 60_000 });
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<string | null>(null);
  const entries = overview.data ?? [];
  const shown = useMemo(() => filterPromptCards(entries, search), [entries, search]);
  const opened = entries.find((entry) => entry.radur_id === open) ?? null;
  return (
    <section className="page" data-testid="prompts-page">
      <PageHeader title={t('nav.prompts')} subtitle={t('prompts.subtitle')} onRefresh={() => void overview.refetch()} refreshing={overview.isFetching} />
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('prompts.search')} testId="prompts-search" />
      </div>
      {readState(overview, t('prompts.load_failed'), <Skeleton kind="list" rows={3} />) ??
        (entries.length === 0 ? (
        <EmptyState title={t('prompts.empty')} description={t('prompts.empty_hint')} />
      ) : shown.length === 0 ? (
        <EmptyState title={t('prompts.no_match')} />
      ) : (
        <ul className="cards">
          {shown.map((entry) => (
            <li key={entry.radur_id}>
              <button type="button" className="card" onClick={() => setOpen(entry.radur_id)} data-testid="prompt-card" data-agent-name={entry.radur_name}>
                <strong>{entry.radur_name}</strong>{' '}
                <Badge variant={entry.active_version ? 'success' : 'default'}>
                  {entry.active_version ? t('prompts.active_version', { version: entry.active_version }) : t('prompts.no_active')}
                </Badge>
                <p className="small muted">{entry.live_system_prompt ? entry.live_system_prompt.slice(0, 160) : t('prompts.no_prompt')}</p>
                <p className="small">{t('prompts.versions_count', { count: entry.version_count ?? 0 })}</p>
              </button>
            </li>
          ))}
        </ul>
      ))}
      {opened && <AgentPanel entry={opened} onClose={() => setOpen(null)} />}
    </section>
  );
}
