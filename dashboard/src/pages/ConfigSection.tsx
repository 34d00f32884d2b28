// One section of the configuration page as editable fields: each field is
// written on its own as a dotted path and value, and shows how far the
// daemon took the change. A managed configuration is shown read-only.

import { createContext, useContext, useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { setConfigValue } from '../api/endpoints';
import { Badge } from '../components/ui';
import { type ConfigFieldKind, type ConfigSetAnswer, SECRET_FIELD, approvalConflict, configFieldKind, configPath, editText, editValue, writeOutcome } from '../lib/configEdit';
import { type FieldOption, type FieldSchema, type SectionField, type SectionInfo, fieldMatches, fieldSchema, humanLabel, matchParts, modelChoicesOf, modelLeavesProvider, sectionFieldList, uiHint } from '../lib/configSchema';
import { copyToClipboard } from '../lib/format';
import { uiStore } from '../shell/preferences';
import { AuxChainsEditor, MapEditor, StructListEditor } from './ConfigEditors';

/** The current value as one of the choices, matched ignoring case. */
function selectValue(current: string, options: { value: string }[]): string {
  return options.find((option) => option.value.toLowerCase() === current.toLowerCase())?.value ?? current;
}

/** The choices, plus the current value when it is none of them, so it stays selectable. */
function withCurrent(current: string, options: { value: string; label: string }[]) {
  if (current === '' || options.some((option) => option.value.toLowerCase() === current.toLowerCase())) return options;
  return [...options, { value: current, label: current }];
}

/** A field's edit that is not written yet: its editor kind and text, or a reset to the default (null). */
export interface PendingEdit {
  kind: ConfigFieldKind;
  text: string;
  reset?: boolean;
}

export type FieldMessage = { text: string; failed: boolean };

/** The page's pending edits and last messages, by dotted path; Save All writes them together. */
export interface PendingEdits {
  edits: Record<string, PendingEdit>;
  messages: Record<string, FieldMessage>;
  setEdit: (path: string, edit: PendingEdit | null) => void;
  /** Drops the edit of `path` only if it is still `edit`: one changed while it was written stays. */
  clearEdit: (path: string, edit: PendingEdit) => void;
  setMessage: (path: string, message: FieldMessage | null) => void;
}

const NO_EDITS: PendingEdits = { edits: {}, messages: {}, setEdit: () => {}, clearEdit: () => {}, setMessage: () => {} };
export const PendingEditsContext = createContext<PendingEdits>(NO_EDITS);

/** The value a pending edit writes, or `{ invalid: true }`. */
export const pendingValue = (edit: PendingEdit) => (edit.reset ? { value: null } : editValue(edit.kind, edit.text));

/** Writes one path and gives the field's message. */
export async function writePath(path: string, value: unknown, translate: (key: string) => string): Promise<FieldMessage> {
  try {
    const outcome = writeOutcome((await setConfigValue(path, value)) as ConfigSetAnswer);
    return { text: `${translate(outcome.key)}${outcome.detail ? `: ${outcome.detail}` : ''}`, failed: outcome.failed };
  } catch (failure) {
    return { text: errorDisplay(failure, translate('common.error')), failed: true };
  }
}

/** A text with the part a search matched marked. */
export function Highlighted({ text, query }: { text: string; query: string }) {
  const parts = matchParts(text, query);
  if (!parts) return <>{text}</>;
  return (
    <>
      {parts[0]}
      <mark>{parts[1]}</mark>
      {parts[2]}
    </>
  );
}

/** How long the tick stays after a path is copied. */
const COPIED_MS = 1_500;

function CopyPath({ path }: { path: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    if (await copyToClipboard(path)) setCopied(true);
    else uiStore().addToast(t('config.copy_failed'), 'error');
  };
  const label = `${t('config.copy_path')}${path}`;
  return (
    <button type="button" className="icon-button small" title={label} aria-label={label} onClick={() => void copy()} data-testid="config-copy-path">
      {copied ? (
        '✓'
      ) : (
        <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
          <rect x="5" y="5" width="9" height="9" rx="1.5" />
          <path d="M11 5V3.5A1.5 1.5 0 0 0 9.5 2h-6A1.5 1.5 0 0 0 2 3.5v6A1.5 1.5 0 0 0 3.5 11H5" />
        </svg>
      )}
    </button>
  );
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
  schema,
  item,
  choices,
  onChanged,
  query = '',
}: {
  section: string;
  field: string;
  label: string;
  value: unknown;
  described: FieldSchema | null;
  rootLevel: boolean;
  locked: boolean;
  nonWritable: Set<string>;
  schema?: unknown;
  item?: unknown;
  /** The choices offered instead of the schema's (the default model's, narrowed to its provider). */
  choices?: FieldOption[];
  /** Called after each edit with the new text. */
  onChanged?: (text: string) => void;
  query?: string;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  // The schema decides the editor; a field it does not describe is edited by its value's shape.
  const kind = described?.kind ?? configFieldKind(value);
  const path = configPath(section, field, rootLevel, kind);
  const inert = nonWritable.has(path);
  const locked = managed || inert;
  const pending = useContext(PendingEditsContext);
  const edit = pending.edits[path];
  const message = pending.messages[path] ?? null;
  const text = edit ? (edit.reset ? '' : edit.text) : null;
  const current = text ?? editText(kind, value);
  const parsed = edit ? pendingValue(edit) : editValue(kind, current);
  const save = async () => {
    if ('invalid' in parsed) return;
    const written = await writePath(path, parsed.value, t);
    pending.setMessage(path, written);
    if (!written.failed && edit) pending.clearEdit(path, edit);
    void client.invalidateQueries({ queryKey: ['config'] });
  };
  const change = (next: string) => {
    pending.setEdit(path, { kind, text: next });
    pending.setMessage(path, null);
    onChanged?.(next);
  };
  const offered = choices ?? described?.options ?? [];
  // The row editors work on values; what they hand on is kept as the JSON text of the edit.
  const shownValue = edit ? ('invalid' in parsed ? value : parsed.value) : value;
  return (
    <div className="config-field stack" data-testid="config-field" data-path={path}>
      <div className="row wrap">
        <strong>
          <Highlighted text={label} query={query} />
        </strong>
        <Badge>{kind}</Badge>
        <code className="small muted">
          <Highlighted text={field} query={query} />
        </code>
        <CopyPath path={path} />
      </div>
      {described?.description && <small className="muted">{described.description}</small>}
      {kind === 'boolean' ? (
        <input type="checkbox" disabled={locked} checked={current === 'true'} onChange={(event) => change(String(event.target.checked))} aria-label={path} />
      ) : kind === 'select' || kind === 'number_select' ? (
        <select disabled={locked} value={selectValue(current, offered)} onChange={(event) => change(event.target.value)} aria-label={path} data-testid="config-field-select">
          {kind === 'select' && <option value="">—</option>}
          {withCurrent(current, offered).map((option) => (
            <option key={option.value} value={option.value}>
              {t(`config.${field}_${option.value}`, { defaultValue: option.label })}
            </option>
          ))}
        </select>
      ) : kind === 'string_map' || kind === 'number_map' ? (
        <MapEditor value={shownValue} numbers={kind === 'number_map'} locked={locked} label={path} onChange={(map) => change(JSON.stringify(map, null, 2))} />
      ) : kind === 'struct_list' ? (
        <StructListEditor value={shownValue} schema={schema} item={item} locked={locked} onChange={(list) => change(JSON.stringify(list, null, 2))} />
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
      {'invalid' in parsed && <small className="form-error">{t(kind === 'object' ? 'config.invalid_json' : 'config.invalid_value')}</small>}
      {managed ? <small className="muted">{t('config.locked')}</small> : inert && <small className="muted">{t('config.not_editable')}</small>}
      {!locked && (
        <div className="row">
          {text !== null && (
            <>
              <button type="button" className="primary" disabled={'invalid' in parsed} onClick={() => void save()} data-testid="config-field-save">
                {t('common.save')}
              </button>
              <button type="button" onClick={() => pending.setEdit(path, null)}>
                {t('common.cancel')}
              </button>
            </>
          )}
          {!edit?.reset && (
            <button type="button" className="link-button small" data-testid="config-field-reset" onClick={() => pending.setEdit(path, { kind, text: '', reset: true })}>
              {t('config.reset_default')}
            </button>
          )}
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

/** A section's fields with their current values: the schema's list, or when it names none, what the value holds. */
export function sectionEntries(schema: unknown, section: SectionInfo, config: Record<string, unknown>): { field: SectionField | null; name: string; value: unknown }[] {
  const listed = sectionFieldList(schema, section);
  const holder = section.rootLevel ? config : config[section.structField];
  const record = typeof holder === 'object' && holder !== null && !Array.isArray(holder) ? (holder as Record<string, unknown>) : {};
  if (listed !== null) return listed.map((field) => ({ field, name: field.name, value: field.whole ? holder : record[field.name] }));
  return Object.entries(record).map(([name, value]) => ({ field: null, name, value }));
}

/** Whether a pending path belongs to a section: one of its fields, or the section's whole value. */
export function pathInSection(path: string, section: SectionInfo): boolean {
  if (section.rootLevel) return section.fields.includes(path);
  return path === section.structField || path.startsWith(`${section.key}.`);
}

export function ConfigSection({
  section,
  config,
  locked,
  nonWritable,
  schema,
  query = '',
}: {
  section: SectionInfo;
  config: Record<string, unknown>;
  locked: boolean;
  nonWritable: Set<string>;
  schema?: unknown;
  query?: string;
}) {
  const { t } = useTranslation();
  const name = section.key;
  const entries = sectionEntries(schema, section, config);
  const title = t(`config.sec_${name}`, { defaultValue: humanLabel(name) });
  // A table or list that is the whole section goes by the section's title unless it has a label of its own.
  const labelOf = (field: string) =>
    t(`config.fld_${name}_${field}`, { defaultValue: t(`config.fld_${field}`, { defaultValue: field === section.structField && !section.rootLevel ? title : humanLabel(field) }) });
  // A search that names the section shows all of it; otherwise only the fields it names.
  const sectionMatches = fieldMatches(name, title, query);
  const shown = sectionMatches ? entries : entries.filter((entry) => fieldMatches(entry.name, labelOf(entry.name), query));
  const tasks = name === 'llm' ? (((schema as Record<string, unknown> | undefined)?.['x-aux-tasks'] as unknown[] | undefined) ?? []).filter((task): task is string => typeof task === 'string') : [];
  const pending = useContext(PendingEditsContext);
  const described = (field: SectionField | null): FieldSchema | null =>
    field?.whole
      ? { kind: field.whole, options: [], description: typeof field.property.description === 'string' ? field.property.description : undefined }
      : field
        ? fieldSchema(schema, field.property, uiHint(schema, name, field.name, section.rootLevel))
        : null;
  const fields = entries.map((entry) => {
    const schemaOf = described(entry.field);
    const kind = schemaOf?.kind ?? configFieldKind(entry.value);
    return { ...entry, described: schemaOf, kind, path: configPath(name, entry.name, section.rootLevel, kind) };
  });
  // A pending edit counts before the saved value.
  const effective = (fieldName: string): unknown => {
    const entry = fields.find((candidate) => candidate.name === fieldName);
    if (!entry) return undefined;
    const edit = pending.edits[entry.path];
    if (!edit) return entry.value;
    const parsed = pendingValue(edit);
    return 'invalid' in parsed ? entry.value : parsed.value;
  };
  const asText = (value: unknown) => (typeof value === 'string' ? value : '');
  // The default model's choices follow its provider; a provider that does not offer the model clears it.
  const modelField = name === 'default_model' ? fields.find((entry) => entry.name === 'model') : undefined;
  const modelChoices = modelField?.described?.options ?? [];
  const choicesFor = (fieldName: string) => (modelField && fieldName === 'model' ? modelChoicesOf(modelChoices, asText(effective('provider'))) : undefined);
  const changedFor = (fieldName: string) =>
    modelField && fieldName === 'provider'
      ? (provider: string) => {
          if (modelLeavesProvider(modelChoices, provider, asText(effective('model')))) pending.setEdit(modelField.path, { kind: modelField.kind, text: '', reset: true });
        }
      : undefined;
  const resettable = fields.filter((entry) => !nonWritable.has(entry.path));
  const resetAll = () => {
    for (const entry of resettable) pending.setEdit(entry.path, { kind: entry.kind, text: '', reset: true });
  };
  if (query.trim() !== '' && shown.length === 0 && !sectionMatches) return null;
  const raw = section.rootLevel ? undefined : config[section.structField];
  return (
    <section className="card stack" data-testid="config-section" data-section={name}>
      <div className="row wrap">
        <h2 className="grow">
          <Highlighted text={title} query={query} />
        </h2>
        {section.hotReloadable && <Badge variant="success">{t('config.hot_reload')}</Badge>}
        {section.rootLevel && <Badge>{t('config.root_level')}</Badge>}
        {!locked && resettable.length > 0 && (
          <button type="button" className="link-button small" onClick={resetAll} data-testid="config-reset-all">
            {t('config.reset_all')}
          </button>
        )}
      </div>
      {name === 'approval' && approvalConflict(effective('auto_approve'), effective('require_approval')) && (
        <p className="card warning small" role="status" data-testid="config-approval-conflict">
          {t('config.approval_conflict')}
        </p>
      )}
      {entries.length === 0 && tasks.length === 0 ? (
        raw === undefined ? (
          <small className="muted">{t('common.no_data')}</small>
        ) : (
          <pre className="raw">{JSON.stringify(raw, null, 2).slice(0, 20_000)}</pre>
        )
      ) : (
        fields
          .filter((entry) => shown.includes(entries[fields.indexOf(entry)]))
          .map(({ field, name: fieldName, value, described: schemaOf }) => (
            <ConfigField
              key={fieldName}
              section={name}
              field={fieldName}
              label={labelOf(fieldName)}
              value={value}
              described={schemaOf}
              rootLevel={section.rootLevel}
              locked={locked}
              nonWritable={nonWritable}
              schema={schema}
              item={field?.item}
              choices={choicesFor(fieldName)}
              onChanged={changedFor(fieldName)}
              query={query}
            />
          ))
      )}
      {tasks.length > 0 && <AuxChainsEditor tasks={tasks} config={config} locked={locked || nonWritable.has('llm.auxiliary')} />}
    </section>
  );
}
