// An agent's configuration tab: its manifest in the form editor, saved back
// with the version it was read at. When someone else saved in between, the
// daemon refuses (409); the tab then reads the manifest again and says so.

import { useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { ApiError, errorDisplay } from '../api/client';
import { getAgentManifest, updateAgent } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { TomlViewer } from '../components/TomlViewer';
import { readState } from '../components/ui';
import { uiStore } from '../shell/preferences';
import { type ManifestExtras, type ManifestForm, readManifest, validateForm, writeManifest } from './form';
import { ManifestFormEditor } from './ManifestFormEditor';

export function ConfigTab({ agentId, name }: { agentId: string; name: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const manifest = useRead(queryKeys.agents.manifest(agentId), () => getAgentManifest(agentId), 'agentDetail', { staleTime: 0 });
  const [edit, setEdit] = useState<{ form: ManifestForm; extras: ManifestExtras; version: string | null } | null>(null);
  const [readError, setReadError] = useState('');
  const [invalid, setInvalid] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [rawOpen, setRawOpen] = useState(false);

  useEffect(() => {
    if (!manifest.data) return;
    const read = readManifest(manifest.data.manifest_toml);
    if (!read.ok) {
      setReadError(read.line ? `Line ${read.line}:${read.column} — ${read.message}` : read.message);
      return;
    }
    setReadError('');
    setEdit({ form: read.form, extras: read.extras, version: manifest.data.version });
  }, [manifest.data]);

  const save = async (toml: string) => {
    setSaving(true);
    setConflict(false);
    try {
      await updateAgent(agentId, { manifest_toml: toml, ...(edit?.version ? { expected_version: edit.version } : {}) });
      uiStore().addToast(t('manifest.saved'), 'success');
      void client.invalidateQueries({ queryKey: queryKeys.agents.all });
    } catch (error) {
      if (error instanceof ApiError && error.status === 409) {
        setConflict(true);
        void manifest.refetch();
      }
      uiStore().addToast(errorDisplay(error, t('manifest.save_failed')), 'error');
      throw error;
    } finally {
      setSaving(false);
    }
  };

  const state = readState(manifest, t('common.error'));
  if (state) return <>{state}</>;
  if (readError) return <p className="form-error">{readError}</p>;
  if (!edit) return null;
  return (
    <div data-testid="agent-config">
      {conflict && (
        <p className="banner warning" role="alert">
          {t('manifest.conflict')}
        </p>
      )}
      <ManifestFormEditor form={edit.form} invalid={invalid} onChange={(form) => setEdit({ ...edit, form })} />
      <div className="row end">
        <button type="button" onClick={() => setRawOpen(true)}>
          {t('manifest.edit_toml')}
        </button>
        <button
          type="button"
          className="primary"
          disabled={saving}
          data-testid="agent-config-save"
          onClick={() => {
            const problems = validateForm(edit.form);
            setInvalid(problems);
            if (problems.length === 0) void save(writeManifest(edit.form, edit.extras)).catch(() => {});
          }}
        >
          {t('common.save')}
        </button>
      </div>
      <TomlViewer
        isOpen={rawOpen}
        onClose={() => setRawOpen(false)}
        title={`${name} · radur.toml`}
        toml={manifest.data?.manifest_toml}
        fileName={`${name}.toml`}
        onSave={save}
        saving={saving}
      />
    </div>
  );
}
