// The MCP servers page: the configured servers with their connection state
// and tools, a form to add or edit a server over stdio, SSE or HTTP, and a
// details view with reconnect, edit and delete.

import { type FormEvent, useEffect, useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { useRead } from '../api/hooks';
import { addMcpServer, deleteMcpServer, listMcpServers, mcpHealth, reconnectMcpServer, reloadMcp, updateMcpServer } from '../api/endpoints';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { Badge, EmptyState, PageHeader, SearchField, Tabs, readState, useCreateShortcut } from '../components/ui';
import {
  type ConnectionFilter,
  EMPTY_MCP_FORM,
  type McpForm,
  type McpServerList,
  type McpServerView,
  type McpTransportType,
  authKind,
  authStateOf,
  filterServers,
  formCanSave,
  formFromServer,
  healthOf,
  joinServers,
  serverBody,
  toolDisplayDescription,
  toolDisplayName,
  transportSummary,
  urlLooksWrong,
} from '../lib/mcp';
import { uiStore } from '../shell/preferences';
import { McpMarketplace } from './McpMarketplace';

const mcpKeys = {
  all: ['mcp'] as const,
  servers: () => ['mcp', 'servers'] as const,
  health: () => ['mcp', 'health'] as const,
};

function RowsField({ label, rows, placeholder, addLabel, removeLabel, onChange }: { label: string; rows: string[]; placeholder: string; addLabel: string; removeLabel: string; onChange: (rows: string[]) => void }) {
  return (
    <fieldset className="stack">
      <legend>{label}</legend>
      {rows.map((row, index) => (
        <div key={index} className="row">
          <input autoFocus={index === rows.length - 1 && row === ''} placeholder={placeholder} value={row} onChange={(event) => onChange(rows.map((value, i) => (i === index ? event.target.value : value)))} />
          <button type="button" aria-label={removeLabel} title={removeLabel} onClick={() => onChange(rows.filter((_, i) => i !== index))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" onClick={() => onChange([...rows, ''])}>
        {addLabel}
      </button>
    </fieldset>
  );
}

function ServerForm({ editing, onClose }: { editing: McpServerView | null; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [form, setForm] = useState<McpForm>(editing ? formFromServer(editing.config) : EMPTY_MCP_FORM);
  const set = (patch: Partial<McpForm>) => setForm((current) => ({ ...current, ...patch }));
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    try {
      if (editing) await updateMcpServer(editing.key, serverBody(form));
      else await addMcpServer(serverBody(form));
      uiStore().addToast(t(editing ? 'mcp.updated' : 'mcp.added'), 'success');
      void client.invalidateQueries({ queryKey: mcpKeys.all });
      onClose();
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t(editing ? 'mcp.update_failed' : 'mcp.add_failed')), 'error');
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={t(editing ? 'mcp.edit_server' : 'mcp.add_server')} size="lg" testId="mcp-form">
      <form className="stack" onSubmit={(event) => void submit(event)}>
        <label>
          {t('mcp.name')}
          <input value={form.name} disabled={editing !== null} onChange={(event) => set({ name: event.target.value })} data-testid="mcp-name" />
        </label>
        <div className="row" role="group" aria-label={t('mcp.transport')}>
          {(['stdio', 'sse', 'http'] as McpTransportType[]).map((type) => (
            <button key={type} type="button" aria-pressed={form.type === type} className={form.type === type ? 'primary' : ''} onClick={() => set({ type })}>
              {type.toUpperCase()}
            </button>
          ))}
        </div>
        {form.type === 'stdio' ? (
          <>
            <h3>{t('mcp.stdio_config')}</h3>
            <label>
              {t('mcp.command')}
              <input placeholder="npx" value={form.command} onChange={(event) => set({ command: event.target.value })} data-testid="mcp-command" />
            </label>
            <RowsField label={t('mcp.arguments')} rows={form.args} placeholder="" addLabel={t('mcp.add_argument')} removeLabel={t('mcp.remove_argument')} onChange={(args) => set({ args })} />
          </>
        ) : (
          <>
            <h3>
              {form.type.toUpperCase()} {t('mcp.connection')}
            </h3>
            <label>
              URL
              <input value={form.url} onChange={(event) => set({ url: event.target.value })} data-testid="mcp-url" />
              {urlLooksWrong(form.url) && <small className="form-error">{t('mcp.url_warning')}</small>}
            </label>
            <label>
              {t('mcp.headers')}
              <textarea rows={3} placeholder={t('mcp.headers_placeholder')} value={form.headers} onChange={(event) => set({ headers: event.target.value })} />
            </label>
          </>
        )}
        <label>
          {t('mcp.timeout')}
          <input type="number" min={1} max={600} value={form.timeout} onChange={(event) => set({ timeout: event.target.value })} />
        </label>
        <RowsField label={t('mcp.env')} rows={form.env} placeholder="KEY=VALUE" addLabel={t('mcp.add_env')} removeLabel={t('mcp.remove_env')} onChange={(env) => set({ env })} />
        <FormFooter onCancel={onClose} submitLabel={t('common.save')} disabled={!formCanSave(form)} testId="mcp-save" />
      </form>
    </Modal>
  );
}

function ServerDetails({ server, onEdit, onClose }: { server: McpServerView; onEdit: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [tab, setTab] = useState('tools');
  const [deleting, setDeleting] = useState(false);
  const tools = server.connection?.tools ?? [];
  const state = authStateOf(server.config);
  const reconnect = async () => {
    try {
      await reconnectMcpServer(server.key);
      uiStore().addToast(t('mcp.reconnect_requested'), 'success');
      void client.invalidateQueries({ queryKey: mcpKeys.all });
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('mcp.reconnect_failed')), 'error');
    }
  };
  const remove = async () => {
    try {
      await deleteMcpServer(server.key);
      uiStore().addToast(t('mcp.deleted'), 'success');
      void client.invalidateQueries({ queryKey: mcpKeys.all });
      onClose();
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('mcp.delete_failed')), 'error');
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={server.config.name} size="xl" variant="drawer-right" testId="mcp-details">
      <div className="row wrap">
        <Badge variant={server.connected ? 'success' : 'warning'}>{t(server.connected ? 'mcp.connected' : 'mcp.disconnected')}</Badge>
        <span className="small muted">
          {server.config.transport?.type ?? 'stdio'} · {transportSummary(server.config.transport)}
        </span>
        <button type="button" onClick={() => void reconnect()} data-testid="mcp-reconnect">
          {t('mcp.reconnect')}
        </button>
      </div>
      <Tabs
        label={server.config.name}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'tools', label: `${t('mcp.tools')} (${tools.length})` },
          { id: 'logs', label: t('mcp.logs') },
          { id: 'config', label: t('mcp.config') },
        ]}
      />
      {tab === 'tools' && (
        <div className="stack">
          <div className="row wrap small">
            <span>
              {t('mcp.tools')}: {server.connection?.tools_count ?? tools.length}
            </span>
            <span>
              {t('mcp.connected')}: {String(server.connected)}
            </span>
            <span>
              {t('mcp.auth')}: {state}
            </span>
            <span>
              {t('mcp.timeout_short')}: {server.config.timeout_secs ?? 30}s
            </span>
          </div>
          {tools.length === 0 ? (
            <EmptyState title={t('mcp.no_tools')} description={t('mcp.no_tools_hint')} />
          ) : (
            <ul className="stack" data-testid="mcp-tools">
              {tools.map((tool) => (
                <li key={tool.name}>
                  <code>{toolDisplayName(tool.name, server.config.name)}</code>{' '}
                  <span className="small muted">{toolDisplayDescription(tool.description, server.config.name)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {tab === 'logs' && <EmptyState title={t('mcp.logs_unavailable')} description={t('mcp.logs_unavailable_hint')} />}
      {tab === 'config' && (
        <div className="stack">
          {state !== 'authorized' && state !== 'not_required' && (
            <p className="form-error">
              {state}
              {server.config.auth_state?.message ? `: ${server.config.auth_state.message}` : ''}
            </p>
          )}
          <div className="row">
            <button type="button" onClick={onEdit} data-testid="mcp-edit">
              {t('mcp.edit')}
            </button>
            <button type="button" className="danger" onClick={() => setDeleting(true)} data-testid="mcp-delete">
              {t('common.delete')}
            </button>
          </div>
          <h3>McpServerConfigured</h3>
          <p className="small muted">
            <code>PUT /api/mcp/servers/{server.key}</code>
          </p>
          <pre className="small">{JSON.stringify(server.config, null, 2)}</pre>
          <p className="small muted">{t('mcp.env_note')}</p>
        </div>
      )}
      <ConfirmDialog
        isOpen={deleting}
        title={t('mcp.delete_title')}
        message={t('mcp.delete_message')}
        tone="destructive"
        onConfirm={() => void remove()}
        onClose={() => setDeleting(false)}
      />
    </Modal>
  );
}

export function McpServersPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const servers = useRead(mcpKeys.servers(), async () => (await listMcpServers()) as McpServerList, 'pageList', { refetchInterval: 30_000 });
  const health = useRead(mcpKeys.health(), mcpHealth, 'pageList', { refetchInterval: 30_000 });
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ConnectionFilter>('all');
  const [form, setForm] = useState<{ editing: McpServerView | null } | null>(null);
  const [details, setDetails] = useState<string | null>(null);
  const [tab, setTab] = useState('servers');
  const switched = useRef(false);
  useCreateShortcut(() => setForm({ editing: null }));
  const all = useMemo(() => joinServers(servers.data), [servers.data]);
  const shown = useMemo(() => filterServers(all, search, filter), [all, search, filter]);
  const connectedCount = all.filter((server) => server.connected).length;
  const status = healthOf(health.data);
  const opened = all.find((server) => server.key === details) ?? null;
  // A daemon without configured servers opens on the marketplace, once.
  useEffect(() => {
    if (switched.current || !servers.data) return;
    switched.current = true;
    if ((servers.data.configured ?? []).length === 0) setTab('marketplace');
  }, [servers.data]);
  const reload = async () => {
    try {
      await reloadMcp();
      uiStore().addToast(t('mcp.reloaded'), 'success');
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('mcp.reload_failed')), 'error');
    } finally {
      void client.invalidateQueries({ queryKey: mcpKeys.all });
    }
  };
  const counts: Record<ConnectionFilter, number> = { all: all.length, connected: connectedCount, disconnected: all.length - connectedCount };
  return (
    <section className="page" data-testid="mcp-servers-page">
      <PageHeader
        title={t('nav.mcp_servers')}
        subtitle={t('mcp.subtitle')}
        helpText={t('mcp.help')}
        badge={status ? <Badge variant={status === 'healthy' ? 'success' : 'warning'}>{t(`mcp.${status}`)}</Badge> : undefined}
        onRefresh={() => void client.invalidateQueries({ queryKey: mcpKeys.all })}
        refreshing={servers.isFetching}
        actions={
          <>
            <button type="button" onClick={() => void reload()} data-testid="mcp-reload">
              {t('mcp.reload')}
            </button>
            <button type="button" className="primary" onClick={() => setForm({ editing: null })} data-testid="mcp-add">
              {t('mcp.add_server')}
            </button>
          </>
        }
      />
      <Tabs
        label={t('nav.mcp_servers')}
        active={tab}
        onSelect={setTab}
        tabs={[
          { id: 'servers', label: `${t('mcp.servers_tab')} (${all.length})` },
          { id: 'marketplace', label: t('mcp.marketplace') },
        ]}
      />
      {tab === 'marketplace' ? (
        <McpMarketplace configured={servers.data?.configured ?? []} onViewServers={() => setTab('servers')} />
      ) : (
        <>
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('mcp.search')} testId="mcp-search" />
        <select aria-label={t('mcp.filter')} value={filter} onChange={(event) => setFilter(event.target.value as ConnectionFilter)}>
          {(['all', 'connected', 'disconnected'] as ConnectionFilter[]).map((value) => (
            <option key={value} value={value}>
              {t(`mcp.filter_${value}`)} ({counts[value]})
            </option>
          ))}
        </select>
        <Badge>{t('mcp.configured_count', { count: all.length })}</Badge>
        <Badge variant={connectedCount > 0 ? 'success' : 'default'}>{t('mcp.connected_count', { count: connectedCount })}</Badge>
      </div>
      {readState(servers, t('common.error')) ??
        (all.length === 0 ? (
          <EmptyState
            title={t('mcp.empty')}
            description={t('mcp.empty_hint')}
            action={
              <button type="button" onClick={() => setTab('marketplace')}>
                {t('mcp.marketplace')}
              </button>
            }
          />
        ) : shown.length === 0 ? (
          <EmptyState title={t('mcp.no_match')} description={t('mcp.no_match_hint')} />
        ) : (
          <ul className="cards" data-testid="mcp-server-list">
            {shown.map((server) => (
              <li key={server.key}>
                <button type="button" className="card" onClick={() => setDetails(server.key)} data-testid="mcp-server" data-server-name={server.config.name}>
                  <strong>{server.config.name}</strong>{' '}
                  <Badge variant={server.connected ? 'success' : 'warning'}>{t(server.connected ? 'mcp.connected' : 'mcp.disconnected')}</Badge>
                  <p className="small muted">
                    {(server.config.transport?.type ?? 'stdio') === 'stdio' ? `mcp+stdio://${transportSummary(server.config.transport)}` : transportSummary(server.config.transport)}
                  </p>
                  <p className="small">
                    {t('mcp.tools_count', { count: server.connection?.tools_count ?? 0 })} · {authKind(server.config)}
                  </p>
                </button>
              </li>
            ))}
          </ul>
        ))}
        </>
      )}
      {form && (
        <ServerForm
          editing={form.editing}
          onClose={() => {
            setForm(null);
            setTab('servers');
          }}
        />
      )}
      {opened && (
        <ServerDetails
          server={opened}
          onEdit={() => {
            setForm({ editing: opened });
            setDetails(null);
          }}
          onClose={() => setDetails(null)}
        />
      )}
    </section>
  );
}
