// One agent on the agents page: the header with its state and actions, the
// brief (sessions, cost, latency, tools against the day before), its
// key-value memory, its manifest history and its manifest, and the details
// drawer's actions: rename, suspend or resume, clone, reset, delete and the
// tools editor.

import { useState } from 'react';
import { Link, useNavigate } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import {
  type RadurSummary,
  cloneAgent,
  getAgentManifest,
  getAgentStats,
  killAgent,
  listManifestHistory,
  memoryKv,
  resetAgentSession,
  restoreManifestVersion,
  resumeAgent,
  suspendAgent,
  updateAgent,
} from '../api/endpoints';
import { useAgentDetail, useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { TomlViewer } from '../components/TomlViewer';
import { ConfigTab } from '../manifest/ConfigTab';
import { QuickRun } from './QuickRun';
import { AgentToolsEditor } from './AgentToolsEditor';
import { Avatar, Badge, Tabs, readState } from '../components/ui';
import { AgentPromptsTab } from './AgentPromptsTab';
import { formatDateTime, formatRelative, truncate } from '../lib/format';
import { radurStateVariant } from '../lib/views';
import { uiStore } from '../shell/preferences';

export const MAX_NAME_LENGTH = 64;
export const MAX_CLONE_NAME_LENGTH = 256;
const MINUS = '\u2212';

const signed = (value: number, text: string) => `${value >= 0 ? '+' : MINUS}${text}`;

/** A count against the day before: a whole percentage, "new", or "—" when both are 0. */
export function countChange(now: number, before: number): string {
  if (now === 0 && before === 0) return '—';
  if (before === 0) return 'new';
  const percent = Math.round(((now - before) / before) * 100);
  return signed(percent, `${Math.abs(percent)}%`);
}

/** A dollar cost against the day before; "≈$0.00" below one cent. */
export function costChange(now: number, before: number): string {
  if (now === 0 && before === 0) return '—';
  const delta = now - before;
  if (Math.abs(delta) < 0.01) return '≈$0.00';
  return signed(delta, `$${Math.abs(delta).toFixed(2)}`);
}

/** A latency against the day before, in milliseconds or, from a second, seconds. */
export function latencyChange(now: number, before: number): string {
  if (now === 0 && before === 0) return '—';
  if (before === 0) return 'new';
  const delta = now - before;
  const magnitude = Math.abs(delta);
  return signed(delta, magnitude >= 1_000 ? `${(magnitude / 1_000).toFixed(1)}s` : `${Math.round(magnitude)}ms`);
}

export function formatLatency(ms: number): string {
  if (!ms) return '—';
  return ms >= 1_000 ? `${(ms / 1_000).toFixed(2)}s` : `${Math.round(ms)}ms`;
}

interface Stats {
  sessions_24h?: number;
  cost_24h?: number;
  p95_latency_ms?: number;
  active_now?: number;
  samples?: number;
  prev?: { sessions_24h?: number; cost_24h?: number; p95_latency_ms?: number };
}

interface Detail extends RadurSummary {
  description?: string;
  profile?: string | null;
  mode?: string;
  tags?: string[];
  skills?: string[];
  model?: { provider?: string; model?: string } | string;
  capabilities?: { tools?: string[]; network?: string[] };
}

function Brief({ agent }: { agent: Detail }) {
  const { t } = useTranslation();
  const stats = useRead(['agents', 'stats', agent.id], () => getAgentStats(agent.id), 'agentDetail');
  const s = (stats.data ?? {}) as Stats;
  const prev = s.prev ?? {};
  const tools = agent.capabilities?.tools ?? [];
  return (
    readState(stats, t('common.error')) ?? (
      <div className="tiles" data-testid="agent-brief">
        <div className="tile">
          <span className="muted small">{t('agents.detail.sessions_24h')}</span>
          <strong>{s.sessions_24h ?? 0}</strong>
          <span className="small muted">
            {(s.active_now ?? 0) > 0 && `${s.active_now} ${t('agents.detail.live')} · `}
            {countChange(s.sessions_24h ?? 0, prev.sessions_24h ?? 0)}
          </span>
        </div>
        <div className="tile">
          <span className="muted small">{t('agents.detail.cost_24h')}</span>
          <strong>${(s.cost_24h ?? 0).toFixed(2)}</strong>
          <span className="small muted">{costChange(s.cost_24h ?? 0, prev.cost_24h ?? 0)}</span>
        </div>
        <div className="tile">
          <span className="muted small">{t('agents.detail.p95')}</span>
          <strong>{formatLatency(s.p95_latency_ms ?? 0)}</strong>
          <span className="small muted">
            {(prev.p95_latency_ms ?? 0) === 0 && (s.p95_latency_ms ?? 0) === 0
              ? t('agents.detail.samples', { n: s.samples ?? 0 })
              : latencyChange(s.p95_latency_ms ?? 0, prev.p95_latency_ms ?? 0)}
          </span>
        </div>
        <div className="tile">
          <span className="muted small">{t('agents.detail.tools')}</span>
          <strong>{tools.length}</strong>
          <span className="small muted">{(agent.skills ?? []).slice(0, 3).join(' · ') || '—'}</span>
        </div>
      </div>
    )
  );
}

/** Entries of the agent's key-value memory shown in the brief. */
const MEMORY_PREVIEW = 8;

function MemoryPreview({ agentId }: { agentId: string }) {
  const { t, i18n } = useTranslation();
  const kv = useRead(['memory', 'radurKv', agentId], () => memoryKv(agentId), 'memoryList');
  const pairs = ((kv.data as { kv_pairs?: { key: string; value: unknown }[] } | undefined)?.kv_pairs ?? []).slice(0, MEMORY_PREVIEW);
  return (
    <div className="card">
      <div className="row">
        <h2 className="grow">
          {t('agents.detail.memory')} ({pairs.length})
        </h2>
        <Link to="/memory" search={{ radur: agentId } as never}>
          {t('sessions.open')}
        </Link>
      </div>
      {readState(kv, t('common.error')) ??
        (pairs.length === 0 ? (
          <p className="muted small">{t('memory.kv_empty')}</p>
        ) : (
          <ul className="list small">
            {pairs.map((pair) => {
              const record = pair.key.startsWith('memory:') && typeof pair.value === 'object' && pair.value !== null ? (pair.value as Record<string, string>) : null;
              return (
                <li key={pair.key} className="row">
                  {record ? (
                    <>
                      <Badge>{record.category ?? 'memory'}</Badge>
                      <span className="grow">{record.content}</span>
                      <span className="muted">{formatRelative(record.created_at, i18n.language)}</span>
                    </>
                  ) : (
                    <>
                      <code>{pair.key}</code>
                      <span className="grow">{typeof pair.value === 'string' ? pair.value : JSON.stringify(pair.value)}</span>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        ))}
    </div>
  );
}

interface Version {
  id: string;
  created_at?: string;
  change_source?: string;
  manifest_toml?: string;
}

/** A stored UTC timestamp without its zone, read as UTC. */
const utc = (stamp: string | undefined) => (stamp && !/[zZ]|[+-]\d\d:?\d\d$/.test(stamp) ? `${stamp}Z` : stamp);

function History({ agent }: { agent: Detail }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [restoring, setRestoring] = useState<Version | null>(null);
  const history = useRead(['agents', 'detail', agent.id, 'manifestHistory'], () => listManifestHistory(agent.id, 30), 'agentDetail');
  const versions = ((history.data as { versions?: Version[] } | Version[] | undefined) ?? []) as Version[] | { versions?: Version[] };
  const list = Array.isArray(versions) ? versions : (versions.versions ?? []);
  const sourceText = (source: string | undefined) => t(`agents.detail.manifest_change_source.${source ?? 'unknown'}`, source ?? t('agents.detail.manifest_change_source.unknown'));
  return (
    <div className="card" data-testid="agent-history">
      <h2>
        {t('agents.detail.history')} ({list.length})
      </h2>
      {readState(history, t('common.error')) ??
        (list.length === 0 ? (
          <p className="muted small">{t('common.no_data')}</p>
        ) : (
          <ul className="list">
            {list.map((version) => (
              <li key={version.id}>
                <details>
                  <summary className="row">
                    <span className="grow">{formatDateTime(utc(version.created_at))}</span>
                    <Badge>{sourceText(version.change_source)}</Badge>
                    <button type="button" onClick={() => setRestoring(version)}>
                      {t('agents.detail.restore')}
                    </button>
                  </summary>
                  <pre className="raw">{version.manifest_toml}</pre>
                </details>
              </li>
            ))}
          </ul>
        ))}
      <ConfirmDialog
        isOpen={restoring !== null}
        tone="destructive"
        title={t('agents.detail.restore_title')}
        message={
          restoring && `${agent.name} · ${formatDateTime(utc(restoring.created_at))} · ${sourceText(restoring.change_source)}`
        }
        confirmLabel={t('agents.detail.restore')}
        onClose={() => setRestoring(null)}
        onConfirm={async () => {
          try {
            await restoreManifestVersion(agent.id, restoring!.id);
            uiStore().addToast(t('agents.detail.restored'), 'success');
            void client.invalidateQueries({ queryKey: queryKeys.agents.detail(agent.id) });
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('agents.detail.restore_failed')), 'error');
            throw error;
          }
        }}
      />
    </div>
  );
}

function CloneDialog({ agent, onClose }: { agent: Detail; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [name, setName] = useState(`${agent.name}-copy`.slice(0, MAX_CLONE_NAME_LENGTH));
  const [skills, setSkills] = useState(true);
  const [tools, setTools] = useState(true);
  const [busy, setBusy] = useState(false);
  return (
    <Modal isOpen onClose={onClose} title={t('agents.detail.clone')} size="sm" testId="clone-dialog">
      <form
        onSubmit={async (event) => {
          event.preventDefault();
          setBusy(true);
          try {
            const answer = (await cloneAgent(agent.id, { new_name: name.trim(), include_skills: skills, include_tools: tools })) as {
              partial?: boolean;
              warnings?: string[];
            };
            const warnings = answer.warnings ?? [];
            if (answer.partial || warnings.length > 0)
              uiStore().addToast(t('agents.detail.cloned_partial', { warnings: warnings.join(', ') || 'unknown' }), 'info');
            else uiStore().addToast(t('agents.detail.cloned'), 'success');
            void client.invalidateQueries({ queryKey: queryKeys.agents.all });
            void client.invalidateQueries({ queryKey: queryKeys.dashboard.snapshot() });
            onClose();
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('agents.detail.clone_failed')), 'error');
          } finally {
            setBusy(false);
          }
        }}
      >
        <label>
          {t('agents.detail.clone_name')}
          <input value={name} maxLength={MAX_CLONE_NAME_LENGTH} onChange={(event) => setName(event.target.value)} data-testid="clone-name" />
        </label>
        <label className="row">
          <input type="checkbox" checked={skills} onChange={(event) => setSkills(event.target.checked)} /> {t('agents.detail.clone_skills')}
        </label>
        <label className="row">
          <input type="checkbox" checked={tools} onChange={(event) => setTools(event.target.checked)} /> {t('agents.detail.clone_tools')}
        </label>
        <FormFooter onCancel={onClose} submitLabel={t('agents.detail.clone')} disabled={busy || name.trim() === ''} testId="clone-submit" />
      </form>
    </Modal>
  );
}

function NameEditor({ agent, onRenamed }: { agent: Detail; onRenamed: (name: string) => void }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState<string | null>(null);
  const save = async (value: string) => {
    const name = value.trim();
    setEditing(null);
    if (name === '' || name === agent.name) return;
    try {
      await updateAgent(agent.id, { name });
      onRenamed(name);
      uiStore().addToast(t('agents.detail.renamed'), 'success');
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('agents.detail.rename_failed')), 'error');
    }
  };
  if (editing !== null) {
    return (
      <input
        autoFocus
        value={editing}
        maxLength={MAX_NAME_LENGTH}
        aria-label={t('agents.detail.rename')}
        data-testid="agent-rename-input"
        onChange={(event) => setEditing(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) void save(editing);
          if (event.key === 'Escape') {
            event.stopPropagation();
            setEditing(null);
          }
        }}
        onBlur={() => setEditing(null)}
      />
    );
  }
  return (
    <button
      type="button"
      className="link-button agent-name"
      data-testid="agent-rename"
      title={agent.is_hand ? t('agents.detail.hand_no_rename') : t('agents.detail.rename')}
      disabled={agent.is_hand === true}
      onClick={() => setEditing(agent.name)}
    >
      <strong>{t(`agents.builtin.${agent.name}.name`, agent.name)}</strong>
    </button>
  );
}

export function AgentDetail({ row, onClose }: { row: RadurSummary; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const detail = useAgentDetail(row.id);
  const [tab, setTab] = useState('info');
  const [name, setName] = useState<string | null>(null);
  const [manifestOpen, setManifestOpen] = useState(false);
  const [cloning, setCloning] = useState(false);
  const [quickRun, setQuickRun] = useState(false);
  const [editingTools, setEditingTools] = useState(false);
  const [confirm, setConfirm] = useState<'reset' | 'delete' | null>(null);
  const [busy, setBusy] = useState(false);
  const manifest = useRead(queryKeys.agents.manifest(row.id), () => getAgentManifest(row.id), 'agentDetail', { enabled: manifestOpen });
  const agent: Detail = { ...row, ...(detail.data ?? {}), is_hand: (detail.data?.is_hand as boolean | undefined) ?? row.is_hand, name: name ?? detail.data?.name ?? row.name };
  const state = (agent.state ?? '').toLowerCase();
  const suspended = state === 'suspended';
  const model = typeof agent.model === 'object' && agent.model ? [agent.model.provider, agent.model.model].filter(Boolean).join('/') : (agent.model_name ?? '');
  const refresh = () => {
    void client.invalidateQueries({ queryKey: queryKeys.agents.all });
    void client.invalidateQueries({ queryKey: queryKeys.dashboard.snapshot() });
  };
  const toggle = async () => {
    setBusy(true);
    try {
      await (suspended ? resumeAgent(agent.id) : suspendAgent(agent.id));
      refresh();
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal isOpen onClose={onClose} variant="panel-right" size="3xl" testId="agent-detail" title={t('agents.detail.title')}>
      <div className="agent-detail-head">
        <Avatar name={agent.name} src={agent.identity?.avatar_url ?? null} fallback={agent.identity?.emoji ?? undefined} size="lg" />
        <div className="grow">
          <div className="row wrap">
            <NameEditor
              agent={agent}
              onRenamed={(renamed) => {
                setName(renamed);
                refresh();
                void client.invalidateQueries({ queryKey: queryKeys.agents.manifest(agent.id) });
              }}
            />
            <Badge variant={radurStateVariant(agent.state)} dot>
              {agent.state ? t(`common.${state}`, agent.state) : t('common.idle')}
            </Badge>
            {agent.is_hand && <Badge variant="brand">HAND</Badge>}
          </div>
          <div className="small muted row wrap">
            <code title={agent.id}>{truncate(agent.id, 8)}</code>
            <span>{model || t('agents.detail.no_model')}</span>
            {agent.profile && <span>{agent.profile}</span>}
            <span>
              {t('agents.detail.last_activity')} {agent.last_active ? formatRelative(agent.last_active) : t('agents.detail.never')}
            </span>
          </div>
          {agent.description && <p className="small">{agent.description}</p>}
        </div>
      </div>
      {state === 'crashed' && (
        <div className="banner warning row" role="alert">
          <span className="grow">{t('agents.detail.crashed', { name: agent.name })}</span>
          <button type="button" onClick={() => void toggle()} disabled={busy}>
            {t('agents.detail.resume')}
          </button>
        </div>
      )}
      <div className="row wrap agent-actions">
        <button
          type="button"
          className="primary"
          onClick={() => {
            onClose();
            void navigate({ to: '/chat', search: { radurId: agent.id } as never });
          }}
        >
          {t('agents.detail.interact')}
        </button>
        <button type="button" disabled={busy} onClick={() => void toggle()} data-testid="agent-suspend">
          {suspended ? t('agents.detail.resume') : t('agents.detail.suspend')}
        </button>
        {!agent.is_hand && (
          <button type="button" onClick={() => setQuickRun(true)} data-testid="agent-quick-run">
            {t('quick_run.title')}
          </button>
        )}
        <button type="button" onClick={() => setCloning(true)} data-testid="agent-clone">
          {t('agents.detail.clone')}
        </button>
        <button type="button" onClick={() => setConfirm('reset')}>
          {t('agents.detail.reset')}
        </button>
        <button type="button" onClick={() => setManifestOpen(true)} data-testid="agent-manifest">
          {t('agents.detail.manifest')}
        </button>
        {!agent.is_hand && (
          <button type="button" className="danger" onClick={() => setConfirm('delete')} data-testid="agent-delete">
            {t('common.delete')}
          </button>
        )}
      </div>
      <Tabs
        label={t('agents.detail.title')}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'info', label: t('agents.detail.tab_info') },
          { id: 'history', label: t('agents.detail.history') },
          { id: 'config', label: t('agents.detail.tab_config') },
          { id: 'prompts', label: t('agents.detail.tab_prompts') },
        ]}
      />
      {tab === 'info' && (
        <>
          <Brief agent={agent} />
          <div className="card small">
            <h2>{t('agents.detail.capabilities')}</h2>
            <p className="row wrap">
              <button type="button" className="link-button" data-testid="agent-tools-edit" title={t('agents.tools_editor.open')} onClick={() => setEditingTools(true)}>
                <Badge variant="info">{t('agents.detail.tools')} ✎</Badge>
              </button>
              {(agent.capabilities?.network ?? []).length > 0 && <Badge>{t('agents.tools_editor.network')}</Badge>}
              <span>{(agent.capabilities?.tools ?? []).join(', ') || '—'}</span>
            </p>
            <p>
              {t('agents.detail.skills')}: {[...(agent.skills ?? [])].sort().join(', ') || '—'}
            </p>
            <p>
              {t('agents.detail.tags')}: {(agent.tags ?? []).join(', ') || '—'}
            </p>
            <p>
              {t('agents.detail.mode')}: {agent.mode ?? '—'}
            </p>
          </div>
          <MemoryPreview agentId={agent.id} />
        </>
      )}
      {tab === 'history' && <History agent={agent} />}
      {tab === 'config' && <ConfigTab agentId={agent.id} name={agent.name} />}
      {tab === 'prompts' && <AgentPromptsTab agentId={agent.id} />}
      <TomlViewer
        isOpen={manifestOpen}
        onClose={() => setManifestOpen(false)}
        title={`${agent.name} · radur.toml`}
        toml={manifest.data?.manifest_toml}
        fileName={`${agent.name}.toml`}
        error={manifest.isError ? errorDisplay(manifest.error, t('common.error')) : undefined}
      />
      {cloning && <CloneDialog agent={agent} onClose={() => setCloning(false)} />}
      {quickRun && <QuickRun parentId={agent.id} onClose={() => setQuickRun(false)} />}
      {editingTools && <AgentToolsEditor agentId={agent.id} name={agent.name} onClose={() => setEditingTools(false)} />}
      <ConfirmDialog
        isOpen={confirm === 'reset'}
        title={t('agents.detail.reset_title')}
        message={t('agents.detail.reset_body')}
        onClose={() => setConfirm(null)}
        onConfirm={async () => {
          try {
            await resetAgentSession(agent.id);
            refresh();
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
            throw error;
          }
        }}
      />
      <ConfirmDialog
        isOpen={confirm === 'delete'}
        tone="destructive"
        title={t('agents.detail.delete_title')}
        message={t('agents.detail.delete_body', { name: agent.name })}
        confirmLabel={t('common.delete')}
        onClose={() => setConfirm(null)}
        onConfirm={async () => {
          try {
            await killAgent(agent.id);
            uiStore().addToast(t('agents.detail.deleted'), 'success');
            onClose();
            // The agent is gone: only the lists are re-read, and its own reads are
            // dropped once this panel has unmounted, so nothing asks for it again.
            void client.invalidateQueries({ queryKey: queryKeys.agents.lists() });
            void client.invalidateQueries({ queryKey: queryKeys.dashboard.snapshot() });
            setTimeout(() => {
              for (const key of [queryKeys.agents.detail(agent.id), queryKeys.agents.manifest(agent.id), ['agents', 'stats', agent.id], ['memory', 'radurKv', agent.id]])
                client.removeQueries({ queryKey: key });
            }, 0);
          } catch (error) {
            uiStore().addToast(errorDisplay(error, t('agents.detail.delete_failed')), 'error');
            throw error;
          }
        }}
      />
    </Modal>
  );
}
