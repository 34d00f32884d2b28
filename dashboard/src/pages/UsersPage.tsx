// The daemon's operator accounts: users with their roles and channel
// bindings, senders waiting to be attributed, key rotation and a CSV import.

import { useRef, useState } from 'react';
import { Link } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { createUser, decidePendingIdentity, deleteUser, getWhoami, importUsers, listUsers, pendingIdentities, rotateUserKey, updateUser } from '../api/endpoints';
import { queryKeys } from '../api/queryKeys';
import { useRead } from '../api/hooks';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { Badge, EmptyState, PageHeader, SearchField, Skeleton, readState, useCreateShortcut } from '../components/ui';
import { copyToClipboard } from '../lib/format';
import {
  PLATFORMS,
  ROLES,
  bindingsOf,
  filterUsers,
  parseUserCsv,
  roleVariant,
  rowsOfBindings,
  type BindingRow,
  type ImportRow,
  type UserRecord,
} from '../lib/users';
import { uiStore } from '../shell/preferences';
import { useDismiss } from '../shell/useDismiss';
import { UserAppearance } from './UserAppearance';

interface PendingIdentity {
  channel_type: string;
  platform_id: string;
  status?: string;
  first_seen?: string;
  last_seen?: string;
  attempt_count?: number;
}

const asList = <T,>(body: unknown, field: string): T[] => {
  if (Array.isArray(body)) return body as T[];
  const inner = (body as Record<string, unknown> | null)?.[field];
  return Array.isArray(inner) ? (inner as T[]) : [];
};

function useUserRefresh() {
  const client = useQueryClient();
  return () => {
    for (const key of [['users'], ['groups'], ['authz'], ['whoami']]) void client.invalidateQueries({ queryKey: key });
  };
}

export function UserDialog({ user, onClose }: { user: UserRecord | null; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useUserRefresh();
  const [name, setName] = useState(user?.name ?? '');
  const [role, setRole] = useState(user?.role ?? 'user');
  const [rows, setRows] = useState<BindingRow[]>(() => rowsOfBindings(user?.channel_bindings));
  const [error, setError] = useState<string | null>(null);
  const whoami = useRead(queryKeys.authz.whoami(), getWhoami, 'whoami', { enabled: user !== null });
  const me = whoami.data;
  // The owner edits their own appearance here; nobody else's.
  const ownAppearance = user !== null && me?.name === user.name && me.role === 'owner';
  const setRow = (index: number, patch: Partial<BindingRow>) => setRows((current) => current.map((row, at) => (at === index ? { ...row, ...patch } : row)));
  return (
    <Modal isOpen onClose={onClose} title={user ? t('users.edit_title', { name: user.name }) : t('users.create_title')} testId="user-dialog">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim() === '') {
            setError(t('users.err_name_required'));
            return;
          }
          const body = { name: name.trim(), role, channel_bindings: bindingsOf(rows) };
          (user ? updateUser(user.name, body) : createUser(body))
            .then(() => {
              refresh();
              onClose();
            })
            .catch((failure) => setError(errorDisplay(failure, t('common.error'))));
        }}
      >
        <label className="field">
          <span>{t('users.name')}</span>
          <input data-testid="user-name" value={name} placeholder="alice" onChange={(event) => setName(event.target.value)} />
        </label>
        <label className="field">
          <span>{t('users.role')}</span>
          <select data-testid="user-role" value={role} onChange={(event) => setRole(event.target.value)}>
            {ROLES.map((choice) => (
              <option key={choice} value={choice}>
                {t(`users.roles.${choice}`)}
              </option>
            ))}
          </select>
        </label>
        <strong>{t('users.bindings')}</strong>
        {rows.map((row, index) => (
          <div key={index} className="row">
            <select aria-label={t('users.platform')} value={row.platform} onChange={(event) => setRow(index, { platform: event.target.value })}>
              {[...new Set([...PLATFORMS, row.platform])].map((platform) => (
                <option key={platform} value={platform}>
                  {platform}
                </option>
              ))}
            </select>
            <input aria-label={t('users.platform_id')} className="grow" value={row.id} onChange={(event) => setRow(index, { id: event.target.value })} />
            <button type="button" aria-label={t('common.delete')} onClick={() => setRows((current) => current.filter((_, at) => at !== index))}>
              ×
            </button>
          </div>
        ))}
        <button type="button" onClick={() => setRows((current) => [...current, { platform: 'telegram', id: '' }])}>
          {t('users.add_binding')}
        </button>
        {ownAppearance && me?.name && <UserAppearance me={{ ...me, name: me.name }} />}
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <FormFooter onCancel={onClose} submitLabel={t('common.save')} testId="user-save" />
      </form>
    </Modal>
  );
}

/** The one display of a rotated key: closing is locked until the key was copied. */
function RotatedKey({ name, secret, onClose }: { name: string; secret: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  return (
    <Modal isOpen onClose={() => copied && onClose()} title={t('users.rotate_key_title')} hideCloseButton={!copied} disableBackdropClose={!copied} escapeDisabled={!copied} testId="user-rotated-key">
      <div className="stack">
        <p className="alert">{t('users.rotate_key_only_chance')}</p>
        <p>
          <strong>{name}</strong>
        </p>
        <code className="pre-wrap" data-testid="user-rotated-secret">
          {secret}
        </code>
        <div className="row end">
          <button
            type="button"
            onClick={() =>
              void copyToClipboard(secret).then((ok) => {
                if (!ok) {
                  uiStore().addToast(t('users.rotate_key_copy_failed'), 'error');
                  return;
                }
                uiStore().addToast(t('users.copied'), 'success');
                setCopied(true);
              })
            }
          >
            {t('users.copy')}
          </button>
          <button type="button" className="primary" disabled={!copied} title={copied ? undefined : t('users.rotate_key_must_copy')} onClick={onClose}>
            {copied ? t('users.rotate_key_copied_confirm') : t('users.rotate_key_done_close')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

function LinkDialog({ user, onClose }: { user: UserRecord; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useUserRefresh();
  const [step, setStep] = useState<1 | 2>(1);
  const [platform, setPlatform] = useState<string>('telegram');
  const [id, setId] = useState('');
  const [ack, setAck] = useState(false);
  const missing = id.trim() === '' ? t('users.err_id_required') : !ack ? t('users.wizard_ack_required') : undefined;
  return (
    <Modal isOpen onClose={onClose} title={t('users.link_title', { name: user.name })} testId="user-link">
      <ol className="wizard-steps row small">
        <li>
          <button type="button" className="link-button" aria-current={step === 1} onClick={() => setStep(1)}>
            {t('users.wizard_step_platform')}
          </button>
        </li>
        <li aria-current={step === 2}>{t('users.wizard_step_id')}</li>
      </ol>
      {step === 1 ? (
        <div className="stack">
          {PLATFORMS.map((choice) => (
            <label key={choice} className="row">
              <input type="radio" name="platform" checked={platform === choice} onChange={() => setPlatform(choice)} />
              <span>{t(`users.platforms.${choice}.label`)}</span>
            </label>
          ))}
          <div className="row end">
            <button type="button" className="primary" onClick={() => setStep(2)}>
              {t('common.next')}
            </button>
          </div>
        </div>
      ) : (
        <form
          className="stack"
          onSubmit={(event) => {
            event.preventDefault();
            if (missing) return;
            updateUser(user.name, { name: user.name, role: user.role ?? 'user', channel_bindings: { ...(user.channel_bindings ?? {}), [platform]: id.trim() } })
              .then(() => {
                refresh();
                onClose();
              })
              .catch((error) => uiStore().addToast(errorDisplay(error, t('common.error')), 'error'));
          }}
        >
          <p className="small muted">{t(`users.platforms.${platform}.hint`)}</p>
          <label className="field">
            <span>{t('users.wizard_id_label')}</span>
            <input data-testid="user-link-id" value={id} placeholder={t(`users.platforms.${platform}.example`)} onChange={(event) => setId(event.target.value)} />
          </label>
          <details>
            <summary>{t('users.wizard_unverified_title')}</summary>
            <p className="small">{t('users.wizard_unverified_body')}</p>
          </details>
          <label className="row">
            <input type="checkbox" data-testid="user-link-ack" checked={ack} onChange={(event) => setAck(event.target.checked)} />
            <span>{t('users.wizard_unverified_ack', { id: id.trim() || t('users.this_id'), name: user.name })}</span>
          </label>
          <div className="row end">
            <button type="submit" className="primary" data-testid="user-link-save" disabled={missing !== undefined} title={missing}>
              {t('users.save_binding')}
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}

function ImportDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const picker = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [readError, setReadError] = useState(false);
  const [result, setResult] = useState<Record<string, unknown> | null>(null);
  const parsed = parseUserCsv(text);
  const send = (dryRun: boolean) =>
    void importUsers(parsed.rows, dryRun)
      .then((answer) => {
        setResult(answer as Record<string, unknown>);
        if (!dryRun) for (const key of [['users'], ['groups'], ['authz']]) void client.invalidateQueries({ queryKey: key });
      })
      .catch((error) => uiStore().addToast(errorDisplay(error, t('common.error')), 'error'));
  const failedRows = asList<{ index: number; name?: string; error?: string }>(result?.rows, 'rows').filter((row) => row.error);
  return (
    <Modal isOpen onClose={onClose} title={t('users.import_title')} size="xl" testId="user-import">
      <div className="stack">
        <button type="button" onClick={() => picker.current?.click()}>
          {t('users.import_choose')}
        </button>
        <input
          ref={picker}
          type="file"
          hidden
          accept=".csv,text/csv"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = '';
            if (!file) return;
            file
              .text()
              .then((content) => {
                setReadError(false);
                setText(content);
              })
              .catch(() => setReadError(true));
          }}
        />
        <textarea data-testid="user-import-text" rows={6} value={text} placeholder="name,role,telegram" onChange={(event) => setText(event.target.value)} />
        {readError && <p className="form-error">{t('users.csv_read_failed')}</p>}
        {parsed.rows.length > 0 && (
          <ul className="list small" data-testid="user-import-preview">
            {parsed.rows.map((row: ImportRow, index) => (
              <li key={index} className="row">
                <span>{index + 1}.</span>
                <strong>{row.name}</strong>
                <Badge variant={roleVariant(row.role)}>{row.role}</Badge>
                <span className="muted">{t('users.import_bindings_count', { count: Object.keys(row.channel_bindings).length })}</span>
              </li>
            ))}
          </ul>
        )}
        {parsed.warnings.length > 0 && (
          <ul className="small text-warning" data-testid="user-import-warnings">
            {parsed.warnings.map((warning, index) => (
              <li key={index}>• {warning}</li>
            ))}
          </ul>
        )}
        {result && (
          <div className="card small" data-testid="user-import-result">
            <strong>{result.dry_run ? t('users.import_dry_summary') : t('users.import_summary')}</strong>
            <p>{t('users.import_result_counts', { created: result.created ?? 0, updated: result.updated ?? 0, failed: result.failed ?? 0 })}</p>
            {failedRows.map((row) => (
              <p key={row.index} className="text-error">
                {t('users.import_row_error', { row: row.index + 1, name: row.name ?? '', error: row.error })}
              </p>
            ))}
          </div>
        )}
        <div className="row end">
          <button type="button" disabled={parsed.rows.length === 0} onClick={() => send(true)}>
            {t('users.import_dry_run')}
          </button>
          <button type="button" className="primary" data-testid="user-import-commit" disabled={parsed.rows.length === 0} onClick={() => send(false)}>
            {t('users.import_commit')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

function ApproveDialog({ identity, users, onClose }: { identity: PendingIdentity; users: UserRecord[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [mode, setMode] = useState<'existing' | 'new'>(users.length > 0 ? 'existing' : 'new');
  const [userName, setUserName] = useState(users[0]?.name ?? '');
  const [name, setName] = useState(identity.platform_id);
  const [role, setRole] = useState('user');
  const [error, setError] = useState<string | null>(null);
  return (
    <Modal isOpen onClose={onClose} title={t('users.pending.approve_title', { id: `${identity.channel_type}: ${identity.platform_id}` })} testId="pending-approve">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (mode === 'existing' && userName === '') return setError(t('users.pending.err_user_required'));
          if (mode === 'new' && name.trim() === '') return setError(t('users.pending.err_name_required'));
          const target = mode === 'existing' ? { user_name: userName } : { new_user: { name: name.trim(), role } };
          decidePendingIdentity(true, { channel_type: identity.channel_type, platform_id: identity.platform_id, ...target })
            .then(() => {
              uiStore().addToast(t('users.pending.approved_toast'), 'success');
              for (const key of mode === 'new' ? [['users'], ['groups'], ['authz']] : [['users']]) void client.invalidateQueries({ queryKey: key });
              onClose();
            })
            .catch((failure) => uiStore().addToast(t('users.pending.failed_toast', { message: errorDisplay(failure, t('common.error')) }), 'error'));
        }}
      >
        <label className="row">
          <input type="radio" checked={mode === 'existing'} disabled={users.length === 0} onChange={() => setMode('existing')} />
          <span>{t('users.pending.existing_user')}</span>
        </label>
        {mode === 'existing' && (
          <select value={userName} onChange={(event) => setUserName(event.target.value)}>
            {users.map((user) => (
              <option key={user.name} value={user.name}>
                {user.name}
              </option>
            ))}
          </select>
        )}
        <label className="row">
          <input type="radio" checked={mode === 'new'} onChange={() => setMode('new')} />
          <span>{t('users.pending.new_user')}</span>
        </label>
        {mode === 'new' && (
          <div className="row">
            <input aria-label={t('users.name')} value={name} onChange={(event) => setName(event.target.value)} />
            <select aria-label={t('users.role')} value={role} onChange={(event) => setRole(event.target.value)}>
              {ROLES.map((choice) => (
                <option key={choice} value={choice}>
                  {t(`users.roles.${choice}`)}
                </option>
              ))}
            </select>
          </div>
        )}
        {error && <p className="form-error">{error}</p>}
        <FormFooter onCancel={onClose} submitLabel={t('users.pending.approve')} />
      </form>
    </Modal>
  );
}

function PendingCard({ users }: { users: UserRecord[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [approving, setApproving] = useState<PendingIdentity | null>(null);
  const read = useRead(['users', 'pending'], async () => asList<PendingIdentity>(await pendingIdentities(), 'items'), 'users');
  const pending = read.data ?? [];
  if (read.isPending || pending.length === 0) return null;
  return (
    <section className="card stack" data-testid="pending-identities">
      <h2 className="row">
        {t('users.pending.title')} <Badge variant="warning">{pending.length}</Badge>
      </h2>
      <table className="table">
        <tbody>
          {pending.map((identity) => (
            <tr key={`${identity.channel_type}\u0000${identity.platform_id}`}>
              <td>
                {identity.channel_type}: {identity.platform_id}
              </td>
              <td>
                <Badge variant={identity.status === 'denied' ? 'error' : 'warning'}>{t(`users.pending.status_${identity.status === 'denied' ? 'denied' : 'pending'}`)}</Badge>
              </td>
              <td className="small">
                {identity.first_seen} → {identity.last_seen}
              </td>
              <td>{identity.attempt_count ?? 0}</td>
              <td className="row">
                <button type="button" onClick={() => setApproving(identity)}>
                  {t('users.pending.approve')}
                </button>
                {identity.status !== 'denied' && (
                  <button
                    type="button"
                    className="danger"
                    onClick={() =>
                      void decidePendingIdentity(false, { channel_type: identity.channel_type, platform_id: identity.platform_id })
                        .then(() => {
                          uiStore().addToast(t('users.pending.denied_toast'), 'success');
                          void client.invalidateQueries({ queryKey: ['users', 'pending'] });
                        })
                        .catch((failure) => uiStore().addToast(t('users.pending.failed_toast', { message: errorDisplay(failure, t('common.error')) }), 'error'))
                    }
                  >
                    {t('users.pending.deny')}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {approving && <ApproveDialog key={`${approving.channel_type}:${approving.platform_id}`} identity={approving} users={users} onClose={() => setApproving(null)} />}
    </section>
  );
}

function UserMenu({ user, onLink, onRotate, onDelete }: { user: UserRecord; onLink: () => void; onRotate: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const item = (label: string, act: () => void, danger = false) => (
    <button
      type="button"
      role="menuitem"
      className={danger ? 'danger' : undefined}
      onClick={() => {
        setOpen(false);
        act();
      }}
    >
      {label}
    </button>
  );
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} data-testid="user-menu" onClick={() => setOpen((value) => !value)}>
        ⋯
      </button>
      {open && (
        <div className="menu" role="menu">
          {item(t('users.link_identity'), onLink)}
          {user.has_api_key && item(t('users.rotate_key'), onRotate)}
          {item(t('common.delete'), onDelete, true)}
        </div>
      )}
    </div>
  );
}

export function UsersPage() {
  const { t } = useTranslation();
  const refresh = useUserRefresh();
  const [search, setSearch] = useState('');
  const [role, setRole] = useState('all');
  const [editing, setEditing] = useState<UserRecord | 'new' | null>(null);
  const [linking, setLinking] = useState<UserRecord | null>(null);
  const [rotating, setRotating] = useState<UserRecord | null>(null);
  const [rotated, setRotated] = useState<{ name: string; secret: string } | null>(null);
  const [deleting, setDeleting] = useState<UserRecord | null>(null);
  const [importing, setImporting] = useState(false);
  useCreateShortcut(() => setEditing('new'));
  const read = useRead(['users', 'list'], async () => asList<UserRecord>(await listUsers(), 'users'), 'users');
  const users = read.data ?? [];
  const shown = filterUsers(users, search, role);
  let body;
  if (read.isPending) body = <Skeleton kind="card" rows={2} />;
  else if (read.isError) body = readState(read, t('common.error'));
  else if (users.length === 0) body = <EmptyState title={t('users.empty_title')} description={t('users.empty_desc')} />;
  else
    body = (
      <div className="stack" data-testid="user-list">
        {shown.map((user) => {
          const bindings = Object.entries(user.channel_bindings ?? {});
          return (
            <article key={user.name} className="card stack" data-testid="user-card">
              <div className="row">
                <strong className="grow">{user.name}</strong>
                <Badge variant={roleVariant(user.role)}>{t(`users.roles.${(user.role ?? 'user').toLowerCase()}`, user.role ?? '')}</Badge>
                {user.has_api_key && <Badge>{t('users.api_key_badge')}</Badge>}
                {user.has_policy && <Badge variant="info">{t('users.has_policy_badge')}</Badge>}
                {user.has_memory_access && <Badge variant="info">{t('users.has_memory_badge')}</Badge>}
                {user.has_budget && <Badge variant="info">{t('users.has_budget_badge')}</Badge>}
                <button type="button" data-testid="user-edit" onClick={() => setEditing(user)}>
                  {t('users.edit')}
                </button>
                <UserMenu user={user} onLink={() => setLinking(user)} onRotate={() => setRotating(user)} onDelete={() => setDeleting(user)} />
              </div>
              <p className="small muted">
                {bindings.length} {t('users.bindings_suffix')}
                {bindings.map(([platform, id]) => (
                  <span key={platform}>
                    {' · '}
                    {platform}: {id}
                  </span>
                ))}
              </p>
              <div className="row small">
                <Link to="/users/$name/budget" params={{ name: user.name }}>
                  {t('users.budget_link')}
                </Link>
                <Link to="/users/$name/policy" params={{ name: user.name }}>
                  {t('users.policy_link')}
                </Link>
              </div>
            </article>
          );
        })}
      </div>
    );
  return (
    <section className="page" data-testid="users-page">
      <PageHeader
        title={t('nav.users')}
        subtitle={t('pages.users_subtitle')}
        badge={read.data !== undefined ? <Badge>{users.length}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
        actions={
          <>
            <Link to="/users/simulator">{t('users.simulator_title')}</Link>
            <button type="button" onClick={() => setImporting(true)}>
              {t('users.import_title')}
            </button>
            <button type="button" className="primary" data-testid="user-new" onClick={() => setEditing('new')}>
              {t('users.create_title')}
            </button>
          </>
        }
      />
      <PendingCard users={users} />
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('users.search')} className="grow" testId="user-search" />
        <select aria-label={t('users.role')} value={role} onChange={(event) => setRole(event.target.value)}>
          <option value="all">{t('users.all_roles')}</option>
          {ROLES.map((choice) => (
            <option key={choice} value={choice}>
              {t(`users.roles.${choice}`)}
            </option>
          ))}
        </select>
      </div>
      {body}
      {editing && <UserDialog key={editing === 'new' ? '' : editing.name} user={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
      {linking && <LinkDialog user={linking} onClose={() => setLinking(null)} />}
      {importing && <ImportDialog onClose={() => setImporting(false)} />}
      {rotated && <RotatedKey name={rotated.name} secret={rotated.secret} onClose={() => setRotated(null)} />}
      <ConfirmDialog
        isOpen={rotating !== null}
        tone="destructive"
        title={t('users.confirm_rotate_title')}
        message={`${rotating?.name ?? ''} — ${t('users.confirm_rotate_body')}`}
        confirmLabel={t('users.rotate_key_confirm')}
        onClose={() => setRotating(null)}
        onConfirm={() =>
          rotateUserKey(rotating!.name)
            .then((answer) => {
              const secret = String((answer as { new_api_key?: unknown }).new_api_key ?? '');
              setRotated({ name: rotating!.name, secret });
              refresh();
            })
            .catch((error) => {
              uiStore().addToast(t('users.rotate_key_failed_toast', { message: errorDisplay(error, t('common.error')) }), 'error');
              throw error;
            })
        }
      />
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('users.confirm_delete_title')}
        message={`${deleting?.name ?? ''} — ${t('users.confirm_delete_body')}`}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={() =>
          deleteUser(deleting!.name)
            .then(refresh)
            .catch((error) => {
              uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
              throw error;
            })
        }
      />
    </section>
  );
}
