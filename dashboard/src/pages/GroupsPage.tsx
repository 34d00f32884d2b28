// Groups: flat, many-to-many sets of users whose roles every member gets.

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { addGroupMember, createGroup, deleteGroup, listGroups, listUsers, removeGroupMember, updateGroup } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { Badge, EmptyState, ErrorState, PageHeader, SearchField, Skeleton, useCreateShortcut } from '../components/ui';
import { filterGroups, splitRoles, type GroupRecord, type UserRecord } from '../lib/users';
import { uiStore } from '../shell/preferences';

const asArray = <T,>(body: unknown): T[] => (Array.isArray(body) ? (body as T[]) : []);
const toastFailure = (error: unknown, fallback: string) => uiStore().addToast(errorDisplay(error, fallback), 'error');

function GroupDialog({ group, onClose }: { group: GroupRecord | null; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [name, setName] = useState(group?.name ?? '');
  const [description, setDescription] = useState(group?.description ?? '');
  const [roles, setRoles] = useState((group?.roles ?? []).join(', '));
  const [error, setError] = useState<string | null>(null);
  const blank = name.trim() === '';
  return (
    <Modal isOpen onClose={onClose} title={group ? t('groups.edit_title', { name: group.name }) : t('groups.create_title')} testId="group-dialog">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (blank) return;
          const body = { name: name.trim(), description: description.trim(), members: group?.members ?? [], roles: splitRoles(roles) };
          (group ? updateGroup(group.name, body) : createGroup(body))
            .then(() => {
              uiStore().addToast(t(group ? 'groups.updated' : 'groups.created'), 'success');
              void client.invalidateQueries({ queryKey: ['groups'] });
              onClose();
            })
            .catch((failure) => setError(errorDisplay(failure, t('groups.save_failed'))));
        }}
      >
        <label className="field">
          <span>{t('groups.name')}</span>
          <input data-testid="group-name" value={name} placeholder="oncall" onChange={(event) => setName(event.target.value)} />
        </label>
        {name !== '' && blank && <p className="form-error">{t('groups.name_required')}</p>}
        <label className="field">
          <span>{t('groups.description')}</span>
          <input value={description} placeholder={t('groups.description_placeholder')} onChange={(event) => setDescription(event.target.value)} />
        </label>
        <label className="field">
          <span>{t('groups.roles')}</span>
          <input data-testid="group-roles" value={roles} placeholder="approver, auditor" onChange={(event) => setRoles(event.target.value)} />
        </label>
        <p className="small muted">{t('groups.roles_help')}</p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <FormFooter onCancel={onClose} submitLabel={t('common.save')} disabled={blank} testId="group-save" />
      </form>
    </Modal>
  );
}

function GroupCard({ group, users, onEdit, onDelete }: { group: GroupRecord; users: UserRecord[]; onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [adding, setAdding] = useState('');
  const members = group.members ?? [];
  const unknown = new Set(group.unknown_members ?? []);
  const candidates = users.filter((user) => !members.includes(user.name));
  const refresh = () => void client.invalidateQueries({ queryKey: ['groups'] });
  return (
    <article className="card stack" data-testid="group-card">
      <div className="row">
        <strong className="grow">{group.name}</strong>
        <Badge variant="info">{t('groups.member_count', { count: group.member_count ?? members.length })}</Badge>
        {unknown.size > 0 && (
          <span title={t('groups.unknown_members_title')}>
            <Badge variant="warning">{t('groups.unknown_members_badge', { count: unknown.size })}</Badge>
          </span>
        )}
        <button type="button" onClick={onEdit}>
          {t('users.edit')}
        </button>
        <button type="button" className="danger" onClick={onDelete}>
          {t('common.delete')}
        </button>
      </div>
      {group.description && <p className="small muted">{group.description}</p>}
      {(group.roles ?? []).length > 0 && (
        <div className="row small">
          {(group.roles ?? []).map((role) => (
            <Badge key={role}>{role}</Badge>
          ))}
        </div>
      )}
      {members.length === 0 ? (
        <p className="small muted">{t('groups.no_members')}</p>
      ) : (
        <ul className="chips" data-testid="group-members">
          {members.map((member) => (
            <li key={member} className={unknown.has(member) ? 'chip chip-error' : 'chip'} title={unknown.has(member) ? t('groups.unknown_member_title') : undefined}>
              {member}
              <button
                type="button"
                aria-label={t('groups.remove_member', { name: member })}
                onClick={() =>
                  void removeGroupMember(group.name, member)
                    .then(refresh)
                    .catch((error) => toastFailure(error, t('groups.member_remove_failed')))
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="row">
        <select aria-label={t('groups.pick_user')} data-testid="group-add-user" value={adding} onChange={(event) => setAdding(event.target.value)}>
          <option value="">{t('groups.pick_user')}</option>
          {candidates.map((user) => (
            <option key={user.name} value={user.name}>
              {user.name}
            </option>
          ))}
        </select>
        <button
          type="button"
          data-testid="group-add"
          disabled={adding === ''}
          onClick={() =>
            void addGroupMember(group.name, adding)
              .then(() => {
                setAdding('');
                refresh();
              })
              .catch((error) => toastFailure(error, t('groups.member_add_failed')))
          }
        >
          {t('groups.add_member')}
        </button>
      </div>
    </article>
  );
}

export function GroupsPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [search, setSearch] = useState('');
  const [editing, setEditing] = useState<GroupRecord | 'new' | null>(null);
  const [deleting, setDeleting] = useState<GroupRecord | null>(null);
  useCreateShortcut(() => setEditing('new'));
  const read = useRead(['groups', 'list'], async () => asArray<GroupRecord>(await listGroups()), 'users');
  const users = useRead(['users', 'list'], async () => asArray<UserRecord>(await listUsers()), 'users');
  const groups = read.data ?? [];
  const shown = filterGroups(groups, search);
  let body;
  if (read.isPending) body = <Skeleton kind="card" rows={2} />;
  else if (read.isError && read.data === undefined)
    body = <ErrorState message={errorDisplay(read.error, t('groups.load_failed'))} onRetry={() => void read.refetch()} />;
  else if (groups.length === 0) body = <EmptyState title={t('groups.empty_title')} />;
  else if (shown.length === 0) body = <EmptyState title={t('groups.no_match_title')} />;
  else
    body = (
      <div className="stack" data-testid="group-list">
        {shown.map((group) => (
          <GroupCard key={group.name} group={group} users={users.data ?? []} onEdit={() => setEditing(group)} onDelete={() => setDeleting(group)} />
        ))}
      </div>
    );
  return (
    <section className="page" data-testid="groups-page">
      <PageHeader
        title={t('nav.groups')}
        subtitle={t('pages.groups_subtitle')}
        badge={read.data !== undefined ? <Badge>{groups.length}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
        actions={
          <button type="button" className="primary" data-testid="group-new" onClick={() => setEditing('new')}>
            {t('groups.create_title')}
          </button>
        }
      />
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('groups.search')} className="grow" testId="group-search" />
      </div>
      {body}
      {editing && <GroupDialog key={editing === 'new' ? '' : editing.name} group={editing === 'new' ? null : editing} onClose={() => setEditing(null)} />}
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('groups.delete_title')}
        message={t('groups.delete_message', { name: deleting?.name ?? '' })}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={() =>
          deleteGroup(deleting!.name)
            .then(() => {
              uiStore().addToast(t('groups.deleted'), 'success');
              void client.invalidateQueries({ queryKey: ['groups'] });
            })
            .catch((error) => {
              toastFailure(error, t('groups.delete_failed'));
              throw error;
            })
        }
      />
    </section>
  );
}
