// Knowledge bases: named folders of documents shared with chosen agents,
// each of which reads a base as "@name".

import { useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import {
  createKnowledgeBase,
  deleteKnowledgeBase,
  deleteKnowledgeDocument,
  listKnowledgeBases,
  listKnowledgeDocuments,
  shareKnowledgeBase,
  uploadKnowledgeDocument,
} from '../api/endpoints';
import { useAgentList, useRead } from '../api/hooks';
import { ConfirmDialog, FormFooter, Modal } from '../components/Modal';
import { Badge, EmptyState, InlineEmpty, PageHeader, SearchField, readState, useCreateShortcut } from '../components/ui';
import {
  BASE_NAME_MAX,
  DOCUMENT_MAX_BYTES,
  documentRefusal,
  knowledgeSize,
  matchingBases,
  sharingBody,
  sharingOf,
  toggleShared,
  toggleWritable,
  validKnowledgeName,
  type KnowledgeBase,
  type Sharing,
} from '../lib/knowledge';
import { uiStore } from '../shell/preferences';

const KNOWLEDGE_KEY = ['knowledge'] as const;

function useRefreshAfter() {
  const client = useQueryClient();
  return (withAgents: boolean) => {
    void client.invalidateQueries({ queryKey: KNOWLEDGE_KEY });
    if (withAgents) void client.invalidateQueries({ queryKey: ['agents'] });
  };
}

function toastFailure(error: unknown, fallback: string) {
  uiStore().addToast(errorDisplay(error, fallback), 'error');
}

function CreateDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useRefreshAfter();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const trimmed = name.trim();
  const valid = validKnowledgeName(trimmed, BASE_NAME_MAX);
  const close = () => {
    setName('');
    onClose();
  };
  return (
    <Modal isOpen={isOpen} onClose={close} title={t('knowledge.new_base')} testId="knowledge-create">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          if (!valid || busy) return;
          setBusy(true);
          createKnowledgeBase(trimmed)
            .then(() => {
              refresh(false);
              close();
            })
            .catch((error) => toastFailure(error, t('knowledge.create_failed')))
            .finally(() => setBusy(false));
        }}
      >
        <label className="field">
          <span>{t('knowledge.name')}</span>
          <input data-testid="knowledge-name" value={name} placeholder="handbook" autoFocus onChange={(event) => setName(event.target.value)} />
        </label>
        <p className="small muted">{t('knowledge.name_hint')}</p>
        <FormFooter onCancel={close} submitLabel={t('knowledge.create')} disabled={!valid || busy} testId="knowledge-create-submit" />
      </form>
    </Modal>
  );
}

function ShareDialog({ base, onClose }: { base: KnowledgeBase; onClose: () => void }) {
  const { t } = useTranslation();
  const refresh = useRefreshAfter();
  const agents = useAgentList(true);
  const [sharing, setSharing] = useState<Sharing>(() => sharingOf(base.agents));
  const [busy, setBusy] = useState(false);
  const list = agents.data?.items ?? [];
  return (
    <Modal isOpen onClose={onClose} title={t('knowledge.share_title', { name: base.name })} testId="knowledge-share">
      <form
        className="stack"
        onSubmit={(event) => {
          event.preventDefault();
          setBusy(true);
          shareKnowledgeBase(base.name, sharingBody(sharing))
            .then(() => {
              refresh(true);
              onClose();
            })
            .catch((error) => toastFailure(error, t('knowledge.share_failed')))
            .finally(() => setBusy(false));
        }}
      >
        <p className="small muted">{t('knowledge.share_hint', { name: base.name })}</p>
        {readState(agents, t('common.error')) ??
          (list.length === 0 ? (
            <InlineEmpty text={t('knowledge.no_agents')} />
          ) : (
            <ul className="list">
              {list.map((agent) => {
                const mode = sharing.get(agent.id);
                return (
                  <li key={agent.id} className="list-row" data-testid="knowledge-share-row">
                    <label className="row grow">
                      <input
                        type="checkbox"
                        checked={mode !== undefined}
                        onChange={(event) => setSharing((current) => toggleShared(current, agent.id, event.target.checked))}
                      />
                      <span>{agent.name}</span>
                    </label>
                    <label className="row small">
                      <input
                        type="checkbox"
                        disabled={mode === undefined}
                        checked={mode === 'rw'}
                        onChange={(event) => setSharing((current) => toggleWritable(current, agent.id, event.target.checked))}
                      />
                      <span>{t('knowledge.read_write')}</span>
                    </label>
                  </li>
                );
              })}
            </ul>
          ))}
        <FormFooter onCancel={onClose} submitLabel={t('common.save')} disabled={busy} testId="knowledge-share-save" />
      </form>
    </Modal>
  );
}

function Documents({ base }: { base: KnowledgeBase }) {
  const { t } = useTranslation();
  const refresh = useRefreshAfter();
  const picker = useRef<HTMLInputElement>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const read = useRead([...KNOWLEDGE_KEY, 'documents', base.name], () => listKnowledgeDocuments(base.name), 'knowledge');
  const documents = read.data ?? [];
  const limit = knowledgeSize(DOCUMENT_MAX_BYTES);
  const upload = async (files: File[]) => {
    setUploading(true);
    // One after another, so a large batch never holds several bodies in flight.
    for (const file of files) {
      const refusal = documentRefusal(file);
      if (refusal === 'name') {
        uiStore().addToast(t('knowledge.bad_document_name', { name: file.name }), 'error');
        continue;
      }
      if (refusal === 'size') {
        uiStore().addToast(t('knowledge.document_too_large', { name: file.name, size: knowledgeSize(file.size), limit }), 'error');
        continue;
      }
      try {
        await uploadKnowledgeDocument(base.name, file.name, file);
      } catch (error) {
        toastFailure(error, t('knowledge.upload_failed'));
      }
    }
    setUploading(false);
    refresh(false);
  };
  return (
    <div className="stack" data-testid="knowledge-documents">
      <div className="row">
        <strong className="grow">{t('knowledge.documents')}</strong>
        <span className="small muted">{t('knowledge.document_limit', { limit })}</span>
        <button type="button" disabled={uploading} onClick={() => picker.current?.click()}>
          {t('knowledge.upload')}
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          data-testid="knowledge-upload"
          onChange={(event) => {
            const files = [...(event.target.files ?? [])];
            event.target.value = '';
            void upload(files);
          }}
        />
      </div>
      {readState(read, t('common.error')) ??
        (documents.length === 0 ? (
          <InlineEmpty text={t('knowledge.no_documents')} />
        ) : (
          <ul className="list">
            {documents.map((document) => {
              const filename = String(document.filename ?? '');
              return (
                <li key={filename} className="list-row" data-testid="knowledge-document">
                  <span className="grow">{filename}</span>
                  <span className="small muted">{knowledgeSize(Number(document.bytes ?? 0))}</span>
                  <button type="button" className="danger" aria-label={t('common.delete')} onClick={() => setRemoving(filename)}>
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
        ))}
      <ConfirmDialog
        isOpen={removing !== null}
        tone="destructive"
        title={t('knowledge.remove_document_title')}
        message={t('knowledge.remove_document_body', { name: removing ?? '' })}
        confirmLabel={t('common.delete')}
        onClose={() => setRemoving(null)}
        onConfirm={() =>
          deleteKnowledgeDocument(base.name, removing!)
            .then(() => refresh(false))
            .catch((error) => {
              toastFailure(error, t('knowledge.upload_failed'));
              throw error;
            })
        }
      />
    </div>
  );
}

export function KnowledgePage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [sharing, setSharing] = useState<KnowledgeBase | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  useCreateShortcut(() => setCreating(true));
  const read = useRead([...KNOWLEDGE_KEY, 'bases'], async () => (await listKnowledgeBases()) as unknown as KnowledgeBase[], 'knowledge');
  const bases = useMemo(() => matchingBases(read.data ?? [], query), [read.data, query]);
  const state = readState(read, t('knowledge.load_failed'));
  let body;
  if (state) body = state;
  else if ((read.data ?? []).length === 0)
    body = (
      <EmptyState
        title={t('knowledge.empty')}
        description={t('knowledge.empty_body')}
        action={
          <button type="button" className="primary" onClick={() => setCreating(true)}>
            {t('knowledge.new_base')}
          </button>
        }
      />
    );
  else if (bases.length === 0) body = <EmptyState title={t('knowledge.no_match')} description={t('knowledge.no_match_body', { query: query.trim() })} />;
  else
    body = (
      <div className="stack" data-testid="knowledge-bases">
        {bases.map((base) => (
          <article key={base.name} className="card stack" data-testid="knowledge-base">
            <div className="row">
              <div className="grow">
                <strong>{base.name}</strong> <code>@{base.name}</code>
                <p className="small muted">
                  {t('knowledge.base_summary', { count: base.document_count ?? 0, size: knowledgeSize(base.total_bytes ?? 0) })}
                </p>
              </div>
              <button type="button" onClick={() => setSharing(base)}>
                {t('knowledge.share')}
              </button>
              <button type="button" aria-expanded={open === base.name} onClick={() => setOpen(open === base.name ? null : base.name)}>
                {t('knowledge.documents')}
              </button>
              <button type="button" className="danger" data-testid="knowledge-delete" onClick={() => setDeleting(base.name)}>
                {t('common.delete')}
              </button>
            </div>
            <div className="row small" data-testid="knowledge-holders">
              {(base.agents ?? []).length === 0 ? (
                <span className="muted">{t('knowledge.shared_with_nobody')}</span>
              ) : (
                (base.agents ?? []).map((holder) => (
                  <Badge key={holder.radur_id} variant={holder.mode === 'rw' ? 'warning' : 'info'}>
                    {holder.radur_name ?? holder.radur_id}
                    {holder.mode === 'rw' ? ` · ${t('knowledge.read_write')}` : ''}
                  </Badge>
                ))
              )}
            </div>
            {open === base.name && <Documents base={base} />}
          </article>
        ))}
      </div>
    );
  return (
    <section className="page" data-testid="knowledge-page">
      <PageHeader
        title={t('nav.knowledge')}
        subtitle={t('pages.knowledge_subtitle')}
        badge={read.data !== undefined ? <Badge>{read.data.length}</Badge> : undefined}
        onRefresh={() => void read.refetch()}
        refreshing={read.isFetching}
        actions={
          <button type="button" className="primary" data-testid="knowledge-new" onClick={() => setCreating(true)}>
            {t('knowledge.new_base')}
          </button>
        }
      />
      <div className="toolbar">
        <SearchField value={query} onChange={setQuery} placeholder={t('knowledge.search')} className="grow" testId="knowledge-search" />
      </div>
      {body}
      <CreateDialog isOpen={creating} onClose={() => setCreating(false)} />
      {sharing && <ShareDialog base={sharing} onClose={() => setSharing(null)} />}
      <ConfirmDialog
        isOpen={deleting !== null}
        tone="destructive"
        title={t('knowledge.delete_title')}
        message={t('knowledge.delete_body')}
        confirmLabel={t('common.delete')}
        onClose={() => setDeleting(null)}
        onConfirm={() => {
          // Its document list closes first, so the gone base's documents are never read again into a 404.
          if (open === deleting) setOpen(null);
          return deleteKnowledgeBase(deleting!)
            .then(() => {
              client.removeQueries({ queryKey: [...KNOWLEDGE_KEY, 'documents', deleting!] });
              void client.invalidateQueries({ queryKey: [...KNOWLEDGE_KEY, 'bases'] });
              void client.invalidateQueries({ queryKey: ['agents'] });
            })
            .catch((error) => {
              toastFailure(error, t('knowledge.delete_failed'));
              throw error;
            });
        }}
      />
    </section>
  );
}
