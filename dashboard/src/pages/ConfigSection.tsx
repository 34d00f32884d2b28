// One section of the configuration page as editable fields: each field is
// written on its own as a dotted path and value, and shows how far the
// daemon took the change. A managed configuration is shown read-only.

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { setConfigValue } from '../api/endpoints';
import { Badge } from '../components/ui';
import { type ConfigSetAnswer, SECRET_FIELD, configFieldKind, configPath, editText, editValue, writeOutcome } from '../lib/configEdit';

function ConfigField({ section, field, value, rootLevel, locked: managed, nonWritable }: { section: string; field: string; value: unknown; rootLevel: boolean; locked: boolean; nonWritable: Set<string> }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const kind = configFieldKind(value);
  const path = configPath(section, field, rootLevel);
  const inert = nonWritable.has(path);
  const locked = managed || inert;
  const [text, setText] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const current = text ?? editText(kind, value);
  const parsed = editValue(kind, current);
  const save = async () => {
    if ('invalid' in parsed) return;
    try {
      const outcome = writeOutcome(await setConfigValue(path, parsed.value) as ConfigSetAnswer);
      setMessage({ text: `${t(outcome.key)}${outcome.detail ? `: ${outcome.detail}` : ''}`, failed: outcome.failed });
      setText(null);
      void client.invalidateQueries({ queryKey: ['config'] });
    } catch (failure) {
      setMessage({ text: errorDisplay(failure, t('common.error')), failed: true });
    }
  };
  const change = (next: string) => {
    setText(next);
    setMessage(null);
  };
  return (
    <div className="config-field stack" data-testid="config-field" data-path={path}>
      <label className="row wrap">
        <strong>{field.replaceAll('_', ' ')}</strong>
        <Badge>{kind}</Badge>
        <code className="small muted">{path}</code>
      </label>
      {kind === 'boolean' ? (
        <input type="checkbox" disabled={locked} checked={current === 'true'} onChange={(event) => change(String(event.target.checked))} aria-label={path} />
      ) : kind === 'object' ? (
        <textarea rows={Math.min(12, Math.max(3, current.split('\n').length))} disabled={locked} value={current} onChange={(event) => change(event.target.value)} aria-label={path} />
      ) : (
        <input
          type={kind === 'number' ? 'number' : SECRET_FIELD.test(field) ? 'password' : 'text'}
          disabled={locked}
          placeholder={kind === 'string[]' ? t('config.comma_values') : undefined}
          value={current}
          onChange={(event) => change(event.target.value)}
          aria-label={path}
        />
      )}
      {'invalid' in parsed && <small className="form-error">{t('config.invalid_value')}</small>}
      {managed ? <small className="muted">{t('config.locked')}</small> : inert && <small className="muted">{t('config.not_editable')}</small>}
      {text !== null && !locked && (
        <div className="row">
          <button type="button" className="primary" disabled={'invalid' in parsed} onClick={() => void save()} data-testid="config-field-save">
            {t('common.save')}
          </button>
          <button type="button" onClick={() => setText(null)}>
            {t('common.cancel')}
          </button>
        </div>
      )}
      {message && (
        <small className={message.failed ? 'form-error' : 'success'} data-testid="config-field-message">
          {message.text}
        </small>
      )}
    </div>
  );
}

export function ConfigSection({ name, value, rootLevel, locked, nonWritable }: { name: string; value: unknown; rootLevel: boolean; locked: boolean; nonWritable: Set<string> }) {
  const fields = typeof value === 'object' && value !== null && !Array.isArray(value) ? Object.entries(value as Record<string, unknown>) : [];
  return (
    <details className="card" data-testid="config-section" data-section={name}>
      <summary>{name}</summary>
      {fields.length === 0 ? (
        <pre className="raw">{JSON.stringify(value, null, 2).slice(0, 20_000)}</pre>
      ) : (
        fields.map(([field, fieldValue]) => <ConfigField key={field} section={name} field={field} value={fieldValue} rootLevel={rootLevel} locked={locked} nonWritable={nonWritable} />)
      )}
    </details>
  );
}
