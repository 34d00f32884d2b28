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
import { type FieldSchema, fieldMatches, fieldSchema, humanLabel, sectionFields, uiHint } from '../lib/configSchema';

/** The current value as one of the choices, matched ignoring case. */
function selectValue(current: string, options: { value: string }[]): string {
  return options.find((option) => option.value.toLowerCase() === current.toLowerCase())?.value ?? current;
}

/** The choices, plus the current value when it is none of them, so it stays selectable. */
function withCurrent(current: string, options: { value: string; label: string }[]) {
  if (current === '' || options.some((option) => option.value.toLowerCase() === current.toLowerCase())) return options;
  return [...options, { value: current, label: current }];
}

function ConfigField({
  section,
  field,
  label,
  value,
  described,
  rootLevel,
  locked: managed,
  nonWritable,
}: {
  section: string;
  field: string;
  label: string;
  value: unknown;
  described: FieldSchema | null;
  rootLevel: boolean;
  locked: boolean;
  nonWritable: Set<string>;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  // The schema decides the editor; a field it does not describe is edited by its value's shape.
  const kind = described?.kind ?? configFieldKind(value);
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
        <strong>{label}</strong>
        <Badge>{kind}</Badge>
        <code className="small muted">{path}</code>
      </label>
      {described?.description && <small className="muted">{described.description}</small>}
      {kind === 'boolean' ? (
        <input type="checkbox" disabled={locked} checked={current === 'true'} onChange={(event) => change(String(event.target.checked))} aria-label={path} />
      ) : kind === 'select' || kind === 'number_select' ? (
        <select disabled={locked} value={selectValue(current, described?.options ?? [])} onChange={(event) => change(event.target.value)} aria-label={path} data-testid="config-field-select">
          {kind === 'select' && <option value="">—</option>}
          {withCurrent(current, described?.options ?? []).map((option) => (
            <option key={option.value} value={option.value}>
              {t(`config.${field}_${option.value}`, { defaultValue: option.label })}
            </option>
          ))}
        </select>
      ) : kind === 'object' ? (
        <textarea rows={Math.min(12, Math.max(3, current.split('\n').length))} disabled={locked} value={current} onChange={(event) => change(event.target.value)} aria-label={path} />
      ) : (
        <input
          type={kind === 'number' ? 'number' : SECRET_FIELD.test(field) ? 'password' : 'text'}
          min={described?.min}
          max={described?.max}
          step={described?.step}
          disabled={locked}
          placeholder={kind === 'string[]' || kind === 'array' ? t('config.comma_values') : undefined}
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

export function ConfigSection({
  name,
  value,
  rootLevel,
  locked,
  nonWritable,
  schema,
  query = '',
}: {
  name: string;
  value: unknown;
  rootLevel: boolean;
  locked: boolean;
  nonWritable: Set<string>;
  schema?: unknown;
  query?: string;
}) {
  const { t } = useTranslation();
  const fields = typeof value === 'object' && value !== null && !Array.isArray(value) ? Object.entries(value as Record<string, unknown>) : [];
  const described = sectionFields(schema, name, rootLevel);
  const title = t(`config.sec_${name}`, { defaultValue: humanLabel(name) });
  const labelOf = (field: string) => t(`config.fld_${name}_${field}`, { defaultValue: t(`config.fld_${field}`, { defaultValue: humanLabel(field) }) });
  // A search that names the section shows all of it; otherwise only the fields it names.
  const sectionMatches = fieldMatches(name, title, query);
  const shown = sectionMatches ? fields : fields.filter(([field]) => fieldMatches(field, labelOf(field), query));
  if (query.trim() !== '' && shown.length === 0 && !sectionMatches) return null;
  return (
    <details className="card" data-testid="config-section" data-section={name} open={query.trim() !== '' ? true : undefined}>
      <summary>{title}</summary>
      {fields.length === 0 ? (
        <pre className="raw">{JSON.stringify(value, null, 2).slice(0, 20_000)}</pre>
      ) : (
        shown.map(([field, fieldValue]) => {
          const property = described.get(field);
          return (
            <ConfigField
              key={field}
              section={name}
              field={field}
              label={labelOf(field)}
              value={fieldValue}
              described={property ? fieldSchema(schema, property, uiHint(schema, name, field, rootLevel)) : null}
              rootLevel={rootLevel}
              locked={locked}
              nonWritable={nonWritable}
            />
          );
        })
      )}
    </details>
  );
}
