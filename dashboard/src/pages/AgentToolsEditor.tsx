// The tools editor of the agents page: an agent's declared tools and its
// allow and block filters, edited against the daemon's tool catalogue and
// saved together under the manifest version read when the editor opened.

import { useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { getAgentManifest, getAgentTools, listTools } from '../api/endpoints';
import { useRead, useSetAgentTools } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { FormFooter, Modal } from '../components/Modal';
import { MultiSelect } from '../components/MultiSelect';
import { Skeleton } from '../components/ui';
import { type ToolListsEdit, catalogueNames, editOfSettings, toolConflicts, toolCounts, toolsSaveBody } from '../lib/agentTools';
import { uiStore } from '../shell/preferences';

export function AgentToolsEditor({ agentId, name, onClose }: { agentId: string; name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const catalogue = useRead(queryKeys.tools.list(), listTools, 'toolCatalogue');
  const settings = useRead(queryKeys.agents.tools(agentId), () => getAgentTools(agentId), 'agentTools');
  const save = useSetAgentTools(agentId);
  const [edit, setEdit] = useState<ToolListsEdit | null>(null);
  const [version, setVersion] = useState<string | null>(null);

  // The manifest is read afresh (never from the cache) for the version a save is checked against.
  const readVersion = () =>
    client
      .fetchQuery({ queryKey: queryKeys.agents.manifest(agentId), queryFn: () => getAgentManifest(agentId), staleTime: 0 })
      .then((manifest) => setVersion(manifest.version))
      .catch(() => {});
  useEffect(() => {
    void readVersion();
    // Once per opening: the editor is mounted afresh each time it opens.
  }, [agentId]);
  // The lists are taken from the first answer only, so a later re-read never overwrites what is being edited.
  useEffect(() => {
    if (edit === null && settings.data) setEdit(editOfSettings(settings.data));
  }, [edit, settings.data]);

  const names = catalogueNames(catalogue.data ?? []);
  const disabled = settings.data?.disabled === true;
  const failed = catalogue.isError || settings.isError;
  const conflicts = edit ? toolConflicts(edit.allow, edit.block) : [];
  const counts = edit ? toolCounts(edit, names.length) : null;

  const onSave = async () => {
    if (!edit) return;
    try {
      await save.mutateAsync({ body: toolsSaveBody(edit), version });
      uiStore().addToast(conflicts.length > 0 ? t('agents.tools_editor.saved_resolved') : t('agents.tools_editor.saved'), 'success');
      onClose();
    } catch (error) {
      await readVersion();
      uiStore().addToast(errorDisplay(error, t('agents.tools_editor.save_failed')), 'error');
    }
  };

  return (
    <Modal isOpen onClose={onClose} title={t('agents.tools_editor.title', { name })} size="lg" testId="agent-tools-editor">
      {failed ? (
        <p className="form-error" role="alert">
          {t('agents.tools_editor.load_failed')}
        </p>
      ) : !edit || !counts || catalogue.isPending ? (
        <Skeleton rows={3} />
      ) : (
        <form
          className="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void onSave();
          }}
        >
          <p className="small muted" data-testid="agent-tools-counts">
            {[
              t('agents.tools_editor.count_declared', { count: counts.declared }),
              t('agents.tools_editor.count_available', { count: counts.available }),
              t('agents.tools_editor.count_allowed', { count: counts.allowed }),
              t('agents.tools_editor.count_blocked', { count: counts.blocked }),
            ].join(' · ')}
          </p>
          {disabled && (
            <p className="banner warning" role="note">
              {t('agents.tools_editor.disabled_hint')}
            </p>
          )}
          <MultiSelect
            label={t('agents.tools_editor.declared')}
            values={edit.declared}
            options={names}
            placeholder={t('agents.tools_editor.search')}
            disabled={disabled}
            testId="agent-tools-declared"
            onChange={(declared) => setEdit({ ...edit, declared })}
          />
          <MultiSelect
            label={t('agents.tools_editor.allowlist')}
            values={edit.allow}
            options={names}
            placeholder={t('agents.tools_editor.search')}
            disabled={disabled}
            testId="agent-tools-allow"
            onChange={(allow) => setEdit({ ...edit, allow })}
          />
          <MultiSelect
            label={t('agents.tools_editor.blocklist')}
            values={edit.block}
            options={names}
            placeholder={t('agents.tools_editor.search')}
            disabled={disabled}
            testId="agent-tools-block"
            onChange={(block) => setEdit({ ...edit, block })}
          />
          {conflicts.length > 0 && (
            <p className="banner warning" role="alert" data-testid="agent-tools-conflicts">
              {t('agents.tools_editor.conflicts', { count: conflicts.length })}
            </p>
          )}
          <FormFooter onCancel={onClose} submitLabel={t('common.save')} disabled={disabled || save.isPending} testId="agent-tools-save" />
        </form>
      )}
    </Modal>
  );
}
