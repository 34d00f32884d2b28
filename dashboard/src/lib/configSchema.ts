// What the configuration schema says about one field: the editor it calls
// for, its choices and bounds, and the label it is shown under. The schema
// is the daemon's own (GET /api/config/schema), with its layout extensions.

import type { ConfigFieldKind } from './configEdit';

type Node = Record<string, unknown>;

export interface UiHint {
  select?: unknown[];
  select_objects?: unknown[];
  number_select?: unknown[];
  min?: number;
  max?: number;
  step?: number;
}

/** One choice of a select; a model choice also names its provider. */
export interface FieldOption {
  value: string;
  label: string;
  provider?: string;
}

export interface FieldSchema {
  kind: ConfigFieldKind;
  options: FieldOption[];
  min?: number;
  max?: number;
  step?: number;
  description?: string;
}

/** Reference chains are followed at most this deep, so a cyclic schema cannot loop. */
const MAX_REF_DEPTH = 16;

const node = (value: unknown): Node | null => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Node) : null);

function resolve(root: Node, value: unknown, depth = 0): Node | null {
  const at = node(value);
  if (!at || depth > MAX_REF_DEPTH) return at;
  const ref = typeof at.$ref === 'string' ? at.$ref : null;
  if (!ref || !ref.startsWith('#/')) return at;
  let target: unknown = root;
  for (const part of ref.slice(2).split('/')) target = node(target)?.[part.replace(/~1/g, '/').replace(/~0/g, '~')];
  return resolve(root, target, depth + 1);
}

const isNullType = (value: Node) => value.type === 'null';

/** One schema node with its combinators taken apart: allOf's first, else the first non-null anyOf/oneOf member. */
export function reduceSchema(root: Node, value: unknown): Node | null {
  let at = resolve(root, value);
  for (let depth = 0; at && depth < MAX_REF_DEPTH; depth += 1) {
    const allOf = Array.isArray(at.allOf) ? at.allOf : null;
    const anyOf = Array.isArray(at.anyOf) ? at.anyOf : Array.isArray(at.oneOf) ? at.oneOf : null;
    if (allOf && allOf.length > 0) at = resolve(root, allOf[0]);
    else if (anyOf) {
      const members = anyOf.map((member) => node(member)).filter((member): member is Node => member !== null && !isNullType(member));
      const chosen = members.find((member) => typeof member.$ref === 'string') ?? members[0];
      at = chosen ? resolve(root, chosen) : null;
    } else break;
  }
  return at;
}

/** One section of the page as the schema's "x-sections" lays it out. */
export interface SectionInfo {
  key: string;
  rootLevel: boolean;
  /** The top-level keys a root-level section shows together. */
  fields: string[];
  /** The top-level property that holds the section. */
  structField: string;
  hotReloadable: boolean;
}

/** The sections the schema lists, in its order; entries without a key are left out. */
export function schemaSections(schema: unknown): SectionInfo[] {
  const list = node(schema)?.['x-sections'];
  if (!Array.isArray(list)) return [];
  const out: SectionInfo[] = [];
  for (const raw of list) {
    const entry = node(raw);
    if (!entry || typeof entry.key !== 'string' || entry.key === '') continue;
    const fields = Array.isArray(entry.fields) ? entry.fields.filter((field): field is string => typeof field === 'string') : [];
    out.push({
      key: entry.key,
      rootLevel: entry.root_level === true,
      fields,
      structField: typeof entry.struct_field === 'string' ? entry.struct_field : entry.key,
      hotReloadable: entry.hot_reloadable === true,
    });
  }
  return out;
}

/** A field of a section: its name, its schema, and for a table or list that is the section's whole value, its editor. */
export interface SectionField {
  name: string;
  property: Node;
  whole?: 'string_map' | 'number_map' | 'struct_list';
  /** The schema of one list item, for "struct_list". */
  item?: unknown;
}

/** Fields shown first in the default model's section, in this order. */
const DEFAULT_MODEL_FIRST = ['provider', 'model', 'api_key_env', 'base_url'];

/** The section's property, with "allOf" taken as its first member and "anyOf"/"oneOf" as the first that is a reference or has a non-null type. */
function sectionHolder(root: Node, value: unknown): Node | null {
  const at = resolve(root, value);
  if (!at) return null;
  const allOf = Array.isArray(at.allOf) ? at.allOf : null;
  const anyOf = Array.isArray(at.anyOf) ? at.anyOf : Array.isArray(at.oneOf) ? at.oneOf : null;
  if (allOf && allOf.length > 0) return resolve(root, allOf[0]);
  if (anyOf) {
    const chosen = anyOf.map(node).find((member) => member !== null && (typeof member.$ref === 'string' || (member.type !== undefined && member.type !== 'null')));
    return chosen ? resolve(root, chosen) : null;
  }
  return at;
}

const typeOf = (value: Node | null) => (Array.isArray(value?.type) ? value.type.find((entry) => entry !== 'null') : value?.type);

/**
 * The fields of one section in the schema's order. A section whose value is
 * a table of typed values is one map field named by the section; a list of
 * records is one list field. A table with fields of its own is edited field
 * by field even when it also admits other keys. Null when the schema does
 * not describe the section's fields (the page then edits what the value holds).
 */
export function sectionFieldList(schema: unknown, section: SectionInfo): SectionField[] | null {
  const root = node(schema);
  if (!root) return null;
  const properties = node(root.properties) ?? {};
  if (section.rootLevel) {
    return section.fields.filter((name) => node(properties[name]) !== null).map((name) => ({ name, property: properties[name] as Node }));
  }
  const property = node(properties[section.structField]);
  const holder = property ? sectionHolder(root, property) : null;
  if (!property || !holder) return null;
  const own = Object.entries(node(holder.properties) ?? {}).filter(([, value]) => node(value) !== null) as [string, Node][];
  const values = node(holder.additionalProperties) ? reduceSchema(root, holder.additionalProperties) : null;
  if (own.length === 0 && values) {
    const type = typeOf(values);
    if (type === 'integer' || type === 'number') return [{ name: section.key, property, whole: 'number_map' }];
    if (type === 'string') return [{ name: section.key, property, whole: 'string_map' }];
    return null;
  }
  if (typeOf(holder) === 'array') {
    const items = node(holder.items);
    const item = items ? reduceSchema(root, items) : null;
    if (items && (typeof items.$ref === 'string' || typeOf(item) === 'object')) return [{ name: section.key, property, whole: 'struct_list', item: items }];
  }
  if (own.length === 0) return null;
  let fields = own.map(([name, value]) => ({ name, property: value }));
  if (section.key === 'default_model') {
    const first = DEFAULT_MODEL_FIRST.flatMap((name) => fields.filter((field) => field.name === name));
    fields = [...first, ...fields.filter((field) => !DEFAULT_MODEL_FIRST.includes(field.name))];
  }
  // The auxiliary chains have an editor of their own.
  if (section.key === 'llm') fields = fields.filter((field) => field.name !== 'auxiliary');
  return fields;
}

const optionOf = (value: unknown): FieldOption | null => {
  if (typeof value === 'string' || typeof value === 'number') return { value: String(value), label: String(value) };
  const record = node(value);
  if (!record) return null;
  const raw = record.value ?? record.id;
  if (typeof raw !== 'string' && typeof raw !== 'number') return null;
  const option: FieldOption = { value: String(raw), label: String(record.label ?? record.display_name ?? raw) };
  if (typeof record.provider === 'string') option.provider = record.provider;
  return option;
};

const options = (list: unknown[] | undefined) => (list ?? []).map(optionOf).filter((option): option is FieldOption => option !== null);

/** The model choices of one provider; all of them while no provider is chosen. */
export const modelChoicesOf = (choices: readonly FieldOption[], provider: string) =>
  provider === '' ? [...choices] : choices.filter((choice) => choice.provider === provider);

/** Whether choosing `provider` must clear `model`: a model is kept only when it is one of that provider's choices. */
export const modelLeavesProvider = (choices: readonly FieldOption[], provider: string, model: string) =>
  model !== '' && !modelChoicesOf(choices, provider).some((choice) => choice.value === model);

/** The editor, choices and bounds of a field, by the schema's own rules; the UI hint comes first. */
export function fieldSchema(schema: unknown, property: Node, hint: UiHint | undefined): FieldSchema {
  const root = node(schema) ?? {};
  const description = typeof property.description === 'string' ? property.description : undefined;
  if (hint?.select || hint?.select_objects) return { kind: 'select', options: options(hint.select ?? hint.select_objects), description };
  if (hint?.number_select) return { kind: 'number_select', options: options(hint.number_select), description };
  if (Array.isArray(property.enum) && property.enum.length > 0) return { kind: 'select', options: options(property.enum), description };
  const reduced = reduceSchema(root, property);
  if (!reduced) return { kind: 'object', options: [], description };
  if (Array.isArray(reduced.enum) && reduced.enum.length > 0) return { kind: 'select', options: options(reduced.enum), description };
  const type = Array.isArray(reduced.type) ? reduced.type.find((entry) => entry !== 'null') : reduced.type;
  const number = (value: unknown) => (typeof value === 'number' ? value : undefined);
  switch (type) {
    case 'boolean':
      return { kind: 'boolean', options: [], description };
    case 'integer':
    case 'number':
      return {
        kind: 'number',
        options: [],
        min: hint?.min ?? number(reduced.minimum),
        max: hint?.max ?? number(reduced.maximum),
        step: hint?.step ?? number(reduced.multipleOf),
        description,
      };
    case 'array': {
      const items = reduceSchema(root, reduced.items);
      if (items?.type === 'string') return { kind: 'string[]', options: [], description };
      if (items && (items.type === 'object' || node(reduced.items)?.$ref !== undefined)) return { kind: 'object', options: [], description };
      return { kind: 'array', options: [], description };
    }
    case 'string':
      return { kind: 'string', options: [], description };
    default:
      return { kind: 'object', options: [], description };
  }
}

/** The hint of a field under "x-ui-options": "/section/field", or "/field" for a top-level one. */
export function uiHint(schema: unknown, section: string, field: string, rootLevel: boolean): UiHint | undefined {
  const hints = node(node(schema)?.['x-ui-options']);
  const hint = hints?.[rootLevel ? `/${field}` : `/${section}/${field}`];
  return node(hint) ? (hint as UiHint) : undefined;
}

const WORDS: Record<string, string> = {
  Api: 'API',
  Url: 'URL',
  Sql: 'SQL',
  Ssl: 'SSL',
  Tls: 'TLS',
  Ttl: 'TTL',
  Env: 'Env Var',
  Id: 'ID',
  Usd: 'USD',
  Llm: 'LLM',
  Mdns: 'mDNS',
  Totp: 'TOTP',
};

/** A field name as a label: words capitalised, the known abbreviations written as such. */
export function humanLabel(name: string): string {
  return name
    .split('_')
    .filter((word) => word !== '')
    .map((word) => {
      const capital = word.charAt(0).toUpperCase() + word.slice(1);
      return WORDS[capital] ?? capital;
    })
    .join(' ');
}

/** Whether a field is shown for a search: its name or label holds the text, ignoring case. */
export const fieldMatches = (field: string, label: string, query: string) => {
  const text = query.trim().toLowerCase();
  return text === '' || field.toLowerCase().includes(text) || label.toLowerCase().includes(text);
};

/** The text around the first match of a search, ignoring case: before, match, after; null when it does not match. */
export function matchParts(text: string, query: string): [string, string, string] | null {
  const needle = query.trim().toLowerCase();
  if (needle === '') return null;
  const at = text.toLowerCase().indexOf(needle);
  return at < 0 ? null : [text.slice(0, at), text.slice(at, at + needle.length), text.slice(at + needle.length)];
}
