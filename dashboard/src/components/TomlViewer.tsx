// A large dialog that shows a TOML document (and, when given, its Markdown
// rendering), copies or downloads it, and optionally edits and saves it.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { copyToClipboard, downloadBytes } from '../lib/format';
import { Markdown } from '../shell/Markdown';
import { uiStore } from '../shell/preferences';
import { Modal } from './Modal';

/** The Markdown file name beside a TOML one: a trailing ".toml" in any case becomes ".md". */
export function markdownFileName(tomlName: string): string {
  return /\.toml$/i.test(tomlName) ? tomlName.replace(/\.toml$/i, '.md') : `${tomlName}.md`;
}

export interface TomlViewerProps {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  toml?: string;
  markdown?: string;
  fileName?: string;
  error?: string;
  onSave?: (text: string) => Promise<unknown>;
  saving?: boolean;
}

export function TomlViewer({ isOpen, onClose, title, toml, markdown, fileName = 'manifest.toml', error, onSave, saving }: TomlViewerProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'toml' | 'markdown'>('toml');
  const [editing, setEditing] = useState<string | null>(null);
  const [saveError, setSaveError] = useState('');
  const [changed, setChanged] = useState(false);
  const base = useRef<string | undefined>(undefined);
  // Downloads not yet released when the dialog goes away are released then.
  const downloads = useRef(new Set<() => void>());
  useEffect(() => {
    const pending = downloads.current;
    return () => {
      for (const release of pending) release();
      pending.clear();
    };
  }, []);

  useEffect(() => {
    if (editing !== null && toml !== base.current) setChanged(true);
  }, [toml, editing]);

  const close = () => {
    for (const release of downloads.current) release();
    downloads.current.clear();
    setEditing(null);
    setSaveError('');
    setChanged(false);
    onClose();
  };
  const shown = tab === 'markdown' ? markdown : toml;
  const copy = async () => {
    const copied = shown !== undefined && (await copyToClipboard(shown));
    uiStore().addToast(copied ? t('toml.copied') : t('toml.copy_failed'), copied ? 'success' : 'error');
  };
  const download = () => {
    if (shown === undefined) return;
    const release = tab === 'markdown' ? downloadBytes(shown, markdownFileName(fileName), 'text/markdown') : downloadBytes(shown, fileName, 'text/x-toml');
    downloads.current.add(release);
    setTimeout(() => downloads.current.delete(release), 1_000);
  };
  const save = async () => {
    if (editing === null || !onSave || changed) return;
    try {
      await onSave(editing);
      setEditing(null);
      setSaveError('');
    } catch (failure) {
      setSaveError(errorDisplay(failure, t('common.error')));
    }
  };

  return (
    <Modal isOpen={isOpen} onClose={close} title={title} size="4xl" testId="toml-viewer">
      <div className="row wrap">
        {markdown !== undefined ? (
          <div className="tabs" role="tablist">
            {(['toml', 'markdown'] as const).map((id) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} disabled={editing !== null} onClick={() => setTab(id)}>
                {id === 'toml' ? 'TOML' : 'Markdown'}
              </button>
            ))}
          </div>
        ) : (
          <strong>TOML</strong>
        )}
        <span className="grow" />
        <button type="button" disabled={shown === undefined} onClick={() => void copy()}>
          {t('toml.copy')}
        </button>
        <button type="button" disabled={shown === undefined} onClick={download}>
          {t('toml.download')}
        </button>
        {onSave && tab === 'toml' && editing === null && (
          <button
            type="button"
            disabled={toml === undefined || error !== undefined}
            onClick={() => {
              base.current = toml;
              setChanged(false);
              setEditing(toml ?? '');
            }}
          >
            {t('toml.edit')}
          </button>
        )}
      </div>
      {error !== undefined ? (
        <p className="form-error">{error}</p>
      ) : shown === undefined ? (
        <p className="muted">{t('toml.loading')}</p>
      ) : editing !== null ? (
        <>
          <textarea className="toml-edit" spellCheck={false} value={editing} onChange={(event) => setEditing(event.target.value)} data-testid="toml-edit" />
          {changed && <p className="form-error">{t('toml.changed_outside')}</p>}
          {saveError && <p className="form-error">{saveError}</p>}
          <div className="row end">
            <button
              type="button"
              onClick={() => {
                setEditing(null);
                setSaveError('');
              }}
            >
              {t('common.cancel')}
            </button>
            <button type="button" className="primary" disabled={saving || changed} onClick={() => void save()}>
              {t('common.save')}
            </button>
          </div>
        </>
      ) : tab === 'markdown' ? (
        <Markdown text={shown} />
      ) : (
        <pre className="raw toml" data-testid="toml-text">
          {shown}
        </pre>
      )}
    </Modal>
  );
}
