// The memory page: what one agent (or every agent) remembers, a server page
// at a time, searched by meaning, and the agent's key-value store.

import { useState } from 'react';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { deleteMemory, listMemories, memoryKv, searchMemories } from '../api/endpoints';
import { useAgentList, useRead, useWrite } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, SearchField, Tabs, readState } from '../components/ui';
import { ConfirmDialog } from '../components/Modal';
import { formatDateTime } from '../lib/format';
import { uiStore } from '../shell/preferences';
import type { MemorySearch } from '../shell/search';
import { Pager } from './Pager';

export const MEMORY_PAGE_ROWS = 20;

interface MemoryRow {
  id: string;
  content?: string;
  level?: string;
  category?: string;
  created_at?: string;
  radur_id?: string;
}

function MemoryList({ agentId }: { agentId: string | null }) {
  const { t } = useTranslation();
  const [offset, setOffset] = useState(0);
  const [typed, setTyped] = useState('');
  const [query, setQuery] = useState('');
  const [removing, setRemoving] = useState<string | null>(null);
  const read = useRead(
    queryKeys.memory.list({ agentId, offset, query }),
    async () => {
      if (query !== '') {
        const found = (await searchMemories(agentId, query, MEMORY_PAGE_ROWS)) as unknown as MemoryRow[];
        return { items: found, total: found.length };
      }
      const body = (await listMemories(agentId, { offset, limit: MEMORY_PAGE_ROWS })) as { memories?: MemoryRow[]; items?: MemoryRow[]; total?: number };
      const items = body.memories ?? body.items ?? [];
      return { items, total: typeof body.total === 'number' ? body.total : offset + items.length };
    },
    'memoryList',
  );
  const remove = useWrite((id: string) => deleteMemory(id), [['memory']]);
  const state = readState(read, t('memory.load_error'));
  const items = read.data?.items ?? [];
  return (
    <>
      <form
        className="toolbar"
        onSubmit={(event) => {
          event.preventDefault();
          setOffset(0);
          setQuery(typed.trim());
        }}
      >
        <SearchField placeholder={t('memory.search')} value={typed} className="grow" onChange={(value) => setTyped(value)} />
        <button type="submit">{t('memory.search_button')}</button>
      </form>
      {state ??
        (items.length === 0 ? (
          <EmptyState title={t('memory.empty')} />
        ) : (
          <ul className="list" data-testid="memory-list">
            {items.map((row) => (
              <li key={row.id} className="list-row">
                <div className="grow">
                  <p className="pre-wrap">{row.content}</p>
                  <div className="row small muted">
                    {row.level && <Badge>{row.level}</Badge>}
                    {row.category && <Badge variant="info">{row.category}</Badge>}
                    <span>{formatDateTime(row.created_at)}</span>
                  </div>
                </div>
                <button type="button" className="danger" onClick={() => setRemoving(row.id)}>
                  {t('common.delete')}
                </button>
              </li>
            ))}
          </ul>
        ))}
      {read.data && query === '' && <Pager offset={offset} pageSize={MEMORY_PAGE_ROWS} total={read.data.total} onChange={setOffset} />}
      <ConfirmDialog
        isOpen={removing !== null}
        tone="destructive"
        title={t('memory.delete_title')}
        message={t('memory.delete_body')}
        confirmLabel={t('common.delete')}
        onClose={() => setRemoving(null)}
        onConfirm={() =>
          remove.mutateAsync(removing!).catch((error) => {
            uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
            throw error;
          })
        }
      />
    </>
  );
}

function KeyValues({ agentId }: { agentId: string }) {
  const { t } = useTranslation();
  const read = useRead(['memory', 'radurKv', agentId], () => memoryKv(agentId), 'memoryList');
  const state = readState(read, t('memory.load_error'));
  const pairs = ((read.data as { kv_pairs?: { key: string; value: unknown }[] } | undefined)?.kv_pairs ?? []).slice(0, 500);
  if (state) return <>{state}</>;
  if (pairs.length === 0) return <EmptyState title={t('memory.kv_empty')} />;
  return (
    <table className="table" data-testid="memory-kv">
      <thead>
        <tr>
          <th>{t('memory.key')}</th>
          <th>{t('memory.value')}</th>
        </tr>
      </thead>
      <tbody>
        {pairs.map((pair) => (
          <tr key={pair.key}>
            <td>
              <code>{pair.key}</code>
            </td>
            <td className="pre-wrap">{typeof pair.value === 'string' ? pair.value : JSON.stringify(pair.value)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function MemoryPage() {
  const { t } = useTranslation();
  const search = useSearch({ strict: false }) as MemorySearch;
  const navigate = useNavigate();
  const agents = useAgentList(false);
  const agentId = search.radur ?? null;
  const tab = agentId !== null && search.tab === 'kv' ? 'kv' : 'records';
  const go = (next: MemorySearch) => void navigate({ to: '/memory', search: next as never });
  return (
    <section className="page" data-testid="memory-page">
      <PageHeader title={t('nav.memory')} subtitle={t('memory.subtitle')} />
      <div className="toolbar">
        <select
          aria-label={t('memory.agent')}
          data-testid="memory-agent"
          value={agentId ?? ''}
          onChange={(event) => go(event.target.value ? { radur: event.target.value } : {})}
        >
          <option value="">{t('memory.all_agents')}</option>
          {(agents.data?.items ?? []).map((agent) => (
            <option key={agent.id} value={agent.id}>
              {agent.name}
            </option>
          ))}
        </select>
      </div>
      <Tabs
        label={t('nav.memory')}
        active={tab}
        onSelect={(id) => go({ ...(agentId ? { radur: agentId } : {}), tab: id })}
        tabs={[{ id: 'records', label: t('memory.tab_memories') }, ...(agentId ? [{ id: 'kv', label: t('memory.tab_kv') }] : [])]}
      />
      {tab === 'kv' && agentId ? <KeyValues agentId={agentId} /> : <MemoryList key={agentId ?? ''} agentId={agentId} />}
    </section>
  );
}
