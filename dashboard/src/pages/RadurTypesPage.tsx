// The agent types page: reusable manifests agents are spawned from. It
// lists them, creates and edits them in the manifest form editor, deletes
// them, shows their version history with restore, compares them with the
// shared registry, previews the sanitised manifest and promotes a type.

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { ApiError, errorDisplay } from '../api/client';
import {
  TEMPLATE_HISTORY_SOURCES,
  deleteTemplate,
  getTemplate,
  listTemplates,
  promoteTemplate,
  restoreTemplate,
  restoreTemplateVersion,
  saveTemplateToml,
  templateHistory,
  templateRegistryDiff,
} from '../api/endpoints';
import { useRead } from '../api/hooks';
import { ConfirmDialog, Modal } from '../components/Modal';
import { EmptyState, PageHeader, readState, useCreateShortcut, Badge } from '../components/ui';
import { copyToClipboard, formatDateTime } from '../lib/format';
import { type ManifestExtras, type ManifestForm, emptyExtras, emptyForm, readManifest, validateForm, writeManifest } from '../manifest/form';
import { ManifestFormEditor } from '../manifest/ManifestFormEditor';
import { uiStore } from '../shell/preferences';

export interface RadurType {
  name: string;
  description?: string;
  provider?: string;
  model?: string;
  source?: string;
  editable?: boolean;
  from_registry?: boolean;
}

const typeKeys = {
  all: ['radurTypes'] as const,
  list: () => ['radurTypes', 'list'] as const,
  detail: (name: string) => ['radurTypes', 'detail', name] as const,
  diff: (name: string) => ['radurTypes', 'diff', name] as const,
  history: (name: string) => ['radurTypes', 'history', name] as const,
};
const FRESH = { staleTime: 60_000 };

/** The actions a card offers: a live agent's own manifest is only spawned from and previewed. */
export function typeActions(type: RadurType): string[] {
  return type.editable === false ? ['spawn', 'preview', 'managed'] : ['spawn', 'preview', 'promote', 'history', 'edit', 'restore', 'delete'];
}

/** A registry-diff value as a table cell. */
export function diffCell(value: unknown): string {
  if (value === null || value === undefined) return '—';
  if (Array.isArray(value)) return value.length === 0 ? '—' : value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))).join(', ');
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

/** A history time stamp is UTC without a zone. */
export const historyTime = (timestamp: string | undefined) => (timestamp ? formatDateTime(/[zZ]|[+-]\d\d:?\d\d$/.test(timestamp) ? timestamp : `${timestamp}Z`) : '—');

function sourceText(t: (key: string) => string, source: unknown): string {
  const value = String(source ?? 'unknown');
  return (TEMPLATE_HISTORY_SOURCES as readonly string[]).includes(value) ? t(`radurTypes.change_source.${value.replaceAll('-', '_')}`) : value;
}

function EditorPanel({ name, onClose }: { name: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const detail = useRead(typeKeys.detail(name ?? ''), async () => (await getTemplate(name ?? '')) as { manifest_toml?: string }, 'pageList', { ...FRESH, enabled: name !== null });
  const [newName, setNewName] = useState('');
  const [state, setState] = useState<{ form: ManifestForm; extras: ManifestExtras } | null>(name === null ? { form: emptyForm(), extras: emptyExtras() } : null);
  const [refusal, setRefusal] = useState('');
  const [invalid, setInvalid] = useState<string[]>([]);
  if (name !== null && state === null && detail.data && !refusal) {
    const read = readManifest(detail.data.manifest_toml ?? '');
    if (read.ok) setState({ form: read.form, extras: read.extras });
    else setRefusal(read.message);
  }
  const save = async () => {
    if (!state) return;
    const problems = validateForm(state.form);
    setInvalid(problems);
    if (problems.length > 0) return;
    try {
      const answer = (await saveTemplateToml(name ?? newName.trim(), writeManifest(state.form, state.extras), name !== null)) as { unknown_keys?: string[] };
      if (answer?.unknown_keys && answer.unknown_keys.length > 0) uiStore().addToast(t('radurTypes.dropped_keys', { keys: answer.unknown_keys.join(', ') }), 'error');
      uiStore().addToast(t(name === null ? 'radurTypes.created' : 'radurTypes.saved'), 'success');
      void client.invalidateQueries({ queryKey: typeKeys.all });
      onClose();
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('radurTypes.save_failed')), 'error');
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={name === null ? t('radurTypes.new') : t('radurTypes.edit_title', { name })} size="4xl" variant="drawer-right" testId="radur-type-editor">
      {name !== null && readState(detail, t('common.error'))}
      {refusal ? (
        <p className="form-error">{refusal}</p>
      ) : (
        <div className="stack">
          {name === null && (
            <label>
              {t('radurTypes.name')}
              <input
                placeholder="customer-support"
                value={newName}
                onChange={(event) => {
                  const value = event.target.value.replace(/[^A-Za-z0-9_-]/g, '');
                  setNewName(value);
                  setState((current) => (current ? { ...current, form: { ...current.form, name: value } } : current));
                }}
                data-testid="radur-type-name"
              />
              <small className="muted">{t('radurTypes.name_hint')}</small>
            </label>
          )}
          {state && <ManifestFormEditor form={state.form} invalid={invalid} onChange={(form) => setState({ ...state, form })} />}
        </div>
      )}
      <div className="row end">
        <button type="button" onClick={onClose}>
          {t('common.close')}
        </button>
        {!refusal && (
          <button type="button" className="primary" disabled={!state || (name === null && newName.trim() === '')} onClick={() => void save()} data-testid="radur-type-save">
            {t('common.save')}
          </button>
        )}
      </div>
    </Modal>
  );
}

function PreviewPanel({ name, onClose }: { name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const detail = useRead(typeKeys.detail(name), async () => (await getTemplate(name)) as Record<string, unknown>, 'pageList', FRESH);
  const preview = detail.data?.promotion_preview as { requires_review?: boolean; findings?: { field?: string; preview?: string; removed_by_sanitizer?: boolean }[]; manifest_toml?: string | null } | undefined;
  return (
    <Modal isOpen onClose={onClose} title={t('radurTypes.preview_title', { name })} size="2xl" testId="radur-type-preview">
      {readState(detail, t('common.error')) ??
        (!preview ? (
          <p className="muted">{t('radurTypes.no_preview')}</p>
        ) : (
          <div className="stack">
            {preview.requires_review && <p className="form-error">{t('radurTypes.requires_review')}</p>}
            <h3>{t('radurTypes.findings')}</h3>
            <ul>
              {(preview.findings ?? []).map((finding, index) => (
                <li key={index}>
                  <code>{finding.field}</code> {finding.preview}{' '}
                  <Badge variant={finding.removed_by_sanitizer ? 'success' : 'warning'}>{t(finding.removed_by_sanitizer ? 'radurTypes.stripped' : 'radurTypes.needs_review')}</Badge>
                </li>
              ))}
            </ul>
            <h3>{t('radurTypes.sanitized')}</h3>
            {preview.manifest_toml ? (
              <>
                <pre className="raw">{preview.manifest_toml}</pre>
                <button
                  type="button"
                  onClick={() =>
                    void copyToClipboard(preview.manifest_toml ?? '').then((ok) => uiStore().addToast(t(ok ? 'radurTypes.copied' : 'radurTypes.copy_failed'), ok ? 'success' : 'error'))
                  }
                >
                  {t('radurTypes.copy_toml')}
                </button>
              </>
            ) : (
              <p className="muted">{t('radurTypes.no_sanitized')}</p>
            )}
          </div>
        ))}
    </Modal>
  );
}

function RegistryPanel({ name, onClose }: { name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const diff = useRead(typeKeys.diff(name), async () => (await templateRegistryDiff(name)) as { identical?: boolean; diffs?: { field: string; local?: unknown; registry?: unknown }[]; unlisted_diffs?: number }, 'pageList', {
    ...FRESH,
    refetchInterval: false,
  });
  const restore = async () => {
    try {
      await restoreTemplate(name);
      uiStore().addToast(t('radurTypes.restored'), 'success');
      void client.invalidateQueries({ queryKey: typeKeys.all });
      onClose();
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('radurTypes.restore_failed')), 'error');
    }
  };
  let body;
  if (diff.isError) {
    body = <p className="form-error">{diff.error instanceof ApiError && diff.error.code === 'registry_type_not_found' ? t('radurTypes.not_in_registry') : errorDisplay(diff.error, t('radurTypes.restore_failed'))}</p>;
  } else if (!diff.data) {
    body = readState(diff, t('common.error'));
  } else if (diff.data.identical) {
    body = <p>{t('radurTypes.identical')}</p>;
  } else {
    body = (
      <div className="stack">
        <table className="table">
          <thead>
            <tr>
              <th>{t('radurTypes.field')}</th>
              <th>{t('radurTypes.local')}</th>
              <th>{t('radurTypes.registry')}</th>
            </tr>
          </thead>
          <tbody>
            {(diff.data.diffs ?? []).map((row) => (
              <tr key={row.field}>
                <td>{row.field}</td>
                <td>{diffCell(row.local)}</td>
                <td>{diffCell(row.registry)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {(diff.data.unlisted_diffs ?? 0) > 0 && <p className="small muted">{t('radurTypes.unlisted', { count: diff.data.unlisted_diffs })}</p>}
        <p className="form-error">{t('radurTypes.overwrite_warning')}</p>
        <button type="button" className="danger" onClick={() => void restore()}>
          {t('radurTypes.restore_from_registry')}
        </button>
      </div>
    );
  }
  return (
    <Modal isOpen onClose={onClose} title={t('radurTypes.registry_title', { name })} size="2xl" testId="radur-type-registry">
      {body}
    </Modal>
  );
}

function HistoryPanel({ name, onClose }: { name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const history = useRead(typeKeys.history(name), () => templateHistory(name), 'pageList', FRESH);
  const [open, setOpen] = useState<string | null>(null);
  const [restoring, setRestoring] = useState<Record<string, unknown> | null>(null);
  const versions = history.data ?? [];
  return (
    <Modal isOpen onClose={onClose} title={t('radurTypes.history_title', { name })} size="2xl" testId="radur-type-history">
      {readState(history, t('common.error')) ??
        (versions.length === 0 ? (
          <EmptyState title={t('radurTypes.no_history')} description={t('radurTypes.no_history_hint')} />
        ) : (
          <ul className="stack">
            {versions.map((version) => {
              const id = String(version.id);
              return (
                <li key={id} className="card" data-testid="radur-type-version">
                  <div className="row wrap">
                    <strong>{historyTime(version.timestamp as string | undefined)}</strong>
                    <Badge>{sourceText(t, version.change_source)}</Badge>
                    <button type="button" onClick={() => setOpen(open === id ? null : id)}>
                      {t(open === id ? 'radurTypes.collapse' : 'radurTypes.expand')}
                    </button>
                    <button type="button" className="danger" onClick={() => setRestoring(version)}>
                      {t('radurTypes.restore')}
                    </button>
                  </div>
                  {open === id && <pre className="raw">{String(version.manifest_toml ?? '')}</pre>}
                </li>
              );
            })}
          </ul>
        ))}
      <ConfirmDialog
        isOpen={restoring !== null}
        title={t('radurTypes.restore')}
        message={t('radurTypes.confirm_restore', {
          name,
          time: historyTime(restoring?.timestamp as string | undefined),
          source: sourceText(t, restoring?.change_source),
        })}
        tone="destructive"
        onConfirm={async () => {
          try {
            await restoreTemplateVersion(name, String(restoring?.id));
            uiStore().addToast(t('radurTypes.version_restored'), 'success');
            void client.invalidateQueries({ queryKey: typeKeys.all });
          } catch (failure) {
            uiStore().addToast(errorDisplay(failure, t('radurTypes.version_restore_failed')), 'error');
          }
        }}
        onClose={() => setRestoring(null)}
      />
    </Modal>
  );
}

type Panel = { kind: 'edit' | 'preview' | 'registry' | 'history' | 'delete' | 'promote'; name: string } | { kind: 'create' } | { kind: 'promoted'; url: string };

export function RadurTypesPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const list = useRead(typeKeys.list(), async () => (await listTemplates()) as RadurType[], 'pageList', FRESH);
  const [panel, setPanel] = useState<Panel | null>(null);
  useCreateShortcut(() => setPanel({ kind: 'create' }));
  const types = list.data ?? [];
  const close = () => setPanel(null);
  return (
    <section className="page" data-testid="radur-types-page">
      <PageHeader
        title={t('nav.radur_types')}
        subtitle={t('radurTypes.subtitle')}
        onRefresh={() => void client.invalidateQueries({ queryKey: typeKeys.all })}
        refreshing={list.isFetching}
        actions={
          <button type="button" className="primary" onClick={() => setPanel({ kind: 'create' })} data-testid="radur-type-new">
            {t('radurTypes.new')}
          </button>
        }
      />
      {readState(list, t('common.error')) ??
        (types.length === 0 ? (
          <EmptyState title={t('radurTypes.empty')} description={t('radurTypes.empty_hint')} />
        ) : (
          <ul className="cards" data-testid="radur-type-list">
            {types.map((type) => (
              <li key={`${type.source ?? ''}:${type.name}`} className="card" data-testid="radur-type" data-type-name={type.name}>
                <strong>{type.name}</strong>
                {type.provider && type.model && <p className="small muted">{`${type.provider} / ${type.model}`}</p>}
                {type.description && <p className="small">{type.description}</p>}
                <div className="row wrap">
                  {typeActions(type).map((action) => {
                    if (action === 'spawn')
                      return (
                        <Link key={action} to="/agents" search={{ template: type.name } as never} className="button">
                          {t('radurTypes.spawn', { name: type.name })}
                        </Link>
                      );
                    if (action === 'managed')
                      return (
                        <Link key={action} to="/agents" className="button" title={t('radurTypes.managed_hint')}>
                          {t('radurTypes.managed')}
                        </Link>
                      );
                    const restoreOff = action === 'restore' && !type.from_registry;
                    return (
                      <button
                        key={action}
                        type="button"
                        className={action === 'delete' ? 'danger' : ''}
                        disabled={restoreOff}
                        title={restoreOff ? t('radurTypes.not_in_registry') : undefined}
                        onClick={() => setPanel({ kind: action as 'edit', name: type.name })}
                        data-testid={`radur-type-${action}`}
                      >
                        {t(`radurTypes.action_${action}`)}
                      </button>
                    );
                  })}
                </div>
              </li>
            ))}
          </ul>
        ))}
      {panel?.kind === 'create' && <EditorPanel name={null} onClose={close} />}
      {panel?.kind === 'edit' && <EditorPanel name={panel.name} onClose={close} />}
      {panel?.kind === 'preview' && <PreviewPanel name={panel.name} onClose={close} />}
      {panel?.kind === 'registry' && <RegistryPanel name={panel.name} onClose={close} />}
      {panel?.kind === 'history' && <HistoryPanel name={panel.name} onClose={close} />}
      <ConfirmDialog
        isOpen={panel?.kind === 'delete'}
        title={t('radurTypes.action_delete')}
        message={panel?.kind === 'delete' ? t('radurTypes.confirm_delete', { name: panel.name }) : ''}
        tone="destructive"
        onConfirm={async () => {
          if (panel?.kind !== 'delete') return;
          try {
            await deleteTemplate(panel.name);
            uiStore().addToast(t('radurTypes.deleted'), 'success');
            void client.invalidateQueries({ queryKey: typeKeys.all });
          } catch (failure) {
            uiStore().addToast(errorDisplay(failure, t('radurTypes.delete_failed')), 'error');
          }
        }}
        onClose={close}
      />
      <ConfirmDialog
        isOpen={panel?.kind === 'promote'}
        title={t('radurTypes.action_promote')}
        message={panel?.kind === 'promote' ? t('radurTypes.confirm_promote', { name: panel.name }) : ''}
        onConfirm={async () => {
          if (panel?.kind !== 'promote') return;
          try {
            const answer = (await promoteTemplate(panel.name)) as { pr_url?: string };
            uiStore().addToast(t('radurTypes.pr_opened'), 'success');
            setPanel(answer.pr_url ? { kind: 'promoted', url: answer.pr_url } : null);
          } catch (failure) {
            uiStore().addToast(errorDisplay(failure, t('radurTypes.promote_failed')), 'error');
          }
        }}
        onClose={() => setPanel((current) => (current?.kind === 'promote' ? null : current))}
      />
      {panel?.kind === 'promoted' && (
        <Modal isOpen onClose={close} title={t('radurTypes.pr_opened')} testId="radur-type-promoted">
          <p>{t('radurTypes.pr_body')}</p>
          {/^https?:\/\//.test(panel.url) && (
            <a href={panel.url} target="_blank" rel="noopener noreferrer">
              {t('radurTypes.view_pr')}
            </a>
          )}
        </Modal>
      )}
    </section>
  );
}
