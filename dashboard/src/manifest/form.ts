// The editable picture of an agent manifest (radur.toml): a form state read
// from TOML, the keys the form does not know kept beside it, and the writer
// that turns both back into TOML. Numbers are kept as the text the user typed;
// integers too large for a JavaScript number stay exact as BigInt.

import { TomlError, parse, stringify } from 'smol-toml';

/** Manifests longer than this are refused rather than parsed. */
export const MAX_MANIFEST_BYTES = 1_000_000;
/** Deepest nesting of inline tables and arrays the reader accepts. */
export const MAX_MANIFEST_DEPTH = 64;

export const PRIORITIES = ['Low', 'Normal', 'High', 'Critical'] as const;
export const SESSION_MODES = ['persistent', 'new'] as const;
export const SEARCH_AUGMENTATION = ['off', 'auto', 'always'] as const;
export const PROFILES = ['', 'minimal', 'coding', 'research', 'messaging', 'automation', 'full', 'custom'] as const;
export const SCHEDULE_MODES = ['reactive', 'periodic', 'proactive', 'continuous'] as const;
export const EXEC_MODES = ['', 'deny', 'allowlist', 'full'] as const;

export type ScheduleMode = (typeof SCHEDULE_MODES)[number];

export interface FallbackModel {
  provider: string;
  model: string;
  api_key_env: string;
  base_url: string;
}

export interface ManifestForm {
  name: string;
  description: string;
  author: string;
  version: string;
  module: string;
  enabled: boolean;
  priority: string;
  session_mode: string;
  web_search_augmentation: string;
  profile: string;
  max_history_messages: string;
  tags: string[];
  skills: string[];
  mcp_servers: string[];
  tool_allowlist: string[];
  tool_blocklist: string[];
  fallback_models: FallbackModel[] | null;
  model: {
    provider: string;
    model: string;
    system_prompt: string;
    temperature: string;
    max_tokens: string;
    top_p: string;
    api_key_env: string;
    base_url: string;
  };
  resources: {
    max_llm_tokens_per_hour: string;
    max_tool_calls_per_minute: string;
    max_cost_per_hour_usd: string;
    max_cost_per_day_usd: string;
    max_cost_per_month_usd: string;
  };
  capabilities: {
    tools: string[];
    network: string[];
    shell: string[];
    radur_spawn: boolean;
  };
  schedule: { mode: ScheduleMode; cron: string; check_interval_secs: string; conditions: string[] };
  exec_mode: string;
}

type Table = Record<string, unknown>;

/** Keys the form does not know, per place they were found. */
export interface ManifestExtras {
  top: Table;
  model: Table;
  resources: Table;
  capabilities: Table;
  schedule: Table;
  exec_policy: Table;
}

export function emptyForm(): ManifestForm {
  return {
    name: '',
    description: '',
    author: '',
    version: '1.0.0',
    module: 'builtin:chat',
    enabled: true,
    priority: 'Normal',
    session_mode: 'persistent',
    web_search_augmentation: 'auto',
    profile: '',
    max_history_messages: '',
    tags: [],
    skills: [],
    mcp_servers: [],
    tool_allowlist: [],
    tool_blocklist: [],
    fallback_models: null,
    model: { provider: '', model: '', system_prompt: '', temperature: '', max_tokens: '', top_p: '', api_key_env: '', base_url: '' },
    resources: { max_llm_tokens_per_hour: '', max_tool_calls_per_minute: '', max_cost_per_hour_usd: '', max_cost_per_day_usd: '', max_cost_per_month_usd: '' },
    capabilities: { tools: [], network: [], shell: [], radur_spawn: false },
    schedule: { mode: 'reactive', cron: '', check_interval_secs: '300', conditions: [] },
    exec_mode: '',
  };
}

export function emptyExtras(): ManifestExtras {
  return { top: {}, model: {}, resources: {}, capabilities: {}, schedule: {}, exec_policy: {} };
}

// ---- number texts -----------------------------------------------------------

const U64_MAX = 9_223_372_036_854_775_807n;
const U32_MAX = 4_294_967_295n;

/** Only digits, at most 2^63 − 1; null when not such a text. */
export function unsignedText(text: string, max: bigint = U64_MAX): bigint | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = BigInt(trimmed);
  return value <= max ? value : null;
}
export const u32Text = (text: string) => unsignedText(text, U32_MAX);

function decimalText(text: string, nonNegative = false): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || (nonNegative && value < 0)) return null;
  return value;
}

/** A whole number from 0 to 2^53 − 1. */
function integerText(text: string): number | null {
  const value = decimalText(text, true);
  return value !== null && Number.isSafeInteger(value) ? value : null;
}

// ---- reading ----------------------------------------------------------------

export type ReadResult = { ok: true; form: ManifestForm; extras: ManifestExtras } | { ok: false; message: string; line?: number; column?: number };

const isTable = (value: unknown): value is Table => typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof Date);
const text = (value: unknown, fallback = '') => (typeof value === 'string' ? value : fallback);
const numberText = (value: unknown) => (typeof value === 'number' || typeof value === 'bigint' ? String(value) : typeof value === 'string' ? value : '');
const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
const choice = (value: unknown, allowed: readonly string[], fallback: string) => (typeof value === 'string' && allowed.includes(value) ? value : fallback);

/** Takes `keys` out of `table`; what is left is returned as the unknown rest. */
function split(table: unknown, keys: readonly string[]): [Table, Table] {
  const known: Table = {};
  const rest: Table = {};
  if (!isTable(table)) return [known, rest];
  for (const [key, value] of Object.entries(table)) (keys.includes(key) ? known : rest)[key] = value;
  return [known, rest];
}

const TOP_KEYS = [
  'name', 'description', 'author', 'version', 'module', 'enabled', 'priority', 'session_mode', 'web_search_augmentation', 'profile',
  'max_history_messages', 'tags', 'skills', 'mcp_servers', 'tool_allowlist', 'tool_blocklist', 'fallback_models', 'model', 'resources',
  'capabilities', 'schedule', 'exec_policy',
] as const;
const MODEL_KEYS = ['provider', 'model', 'system_prompt', 'temperature', 'max_tokens', 'top_p', 'api_key_env', 'base_url'] as const;
const RESOURCE_KEYS = ['max_llm_tokens_per_hour', 'max_tool_calls_per_minute', 'max_cost_per_hour_usd', 'max_cost_per_day_usd', 'max_cost_per_month_usd'] as const;
const CAPABILITY_KEYS = ['tools', 'network', 'shell', 'radur_spawn'] as const;

const EXEC_ALIASES: Record<string, string> = {
  deny: 'deny', allowlist: 'allowlist', full: 'full', allow: 'allowlist', restricted: 'allowlist', none: 'deny', disabled: 'deny', all: 'full', unrestricted: 'full',
};

export function readManifest(toml: string): ReadResult {
  if (toml.length > MAX_MANIFEST_BYTES) return { ok: false, message: 'manifest_too_large' };
  let parsed: Table;
  try {
    parsed = parse(toml, { integersAsBigInt: 'asNeeded', unsafeKeyBehaviour: 'drop', maxDepth: MAX_MANIFEST_DEPTH }) as Table;
  } catch (error) {
    if (error instanceof TomlError) return { ok: false, message: error.message.split('\n')[0], line: error.line, column: error.column };
    return { ok: false, message: error instanceof Error ? error.message : String(error) };
  }
  if ('fallback_models' in parsed && !Array.isArray(parsed.fallback_models)) return { ok: false, message: 'fallback_models_not_an_array' };
  const [top, topRest] = split(parsed, TOP_KEYS);
  const [model, modelRest] = split(top.model, MODEL_KEYS);
  const [resources, resourceRest] = split(top.resources, RESOURCE_KEYS);
  const [capabilities, capabilityRest] = split(top.capabilities, CAPABILITY_KEYS);
  const form = emptyForm();
  const extras: ManifestExtras = { ...emptyExtras(), top: topRest, model: modelRest, resources: resourceRest, capabilities: capabilityRest };
  form.name = text(top.name);
  form.description = text(top.description);
  form.author = text(top.author);
  form.version = text(top.version, form.version);
  form.module = text(top.module, form.module);
  form.enabled = flag(top.enabled, true);
  form.priority = choice(top.priority, PRIORITIES, 'Normal');
  form.session_mode = choice(top.session_mode, SESSION_MODES, 'persistent');
  form.web_search_augmentation = choice(top.web_search_augmentation, SEARCH_AUGMENTATION, 'auto');
  form.profile = choice(top.profile, PROFILES, '');
  form.max_history_messages = numberText(top.max_history_messages);
  for (const key of ['tags', 'skills', 'mcp_servers', 'tool_allowlist', 'tool_blocklist'] as const) form[key] = texts(top[key]);
  if (Array.isArray(top.fallback_models)) {
    form.fallback_models = top.fallback_models.filter(isTable).map((row) => ({
      provider: text(row.provider),
      model: text(row.model),
      api_key_env: text(row.api_key_env),
      base_url: text(row.base_url),
    }));
  }
  for (const key of MODEL_KEYS) form.model[key] = numberText(model[key]);
  for (const key of RESOURCE_KEYS) form.resources[key] = numberText(resources[key]);
  form.capabilities = { tools: texts(capabilities.tools), network: texts(capabilities.network), shell: texts(capabilities.shell), radur_spawn: flag(capabilities.radur_spawn, false) };
  if (isTable(top.schedule)) {
    const mode = (['periodic', 'proactive', 'continuous'] as const).find((candidate) => candidate in (top.schedule as Table));
    if (mode) {
      const inner = (top.schedule as Table)[mode];
      const own = { periodic: ['cron'], proactive: ['conditions'], continuous: ['check_interval_secs'] }[mode];
      const [known, rest] = split(inner, own);
      form.schedule = {
        mode,
        cron: text(known.cron),
        conditions: texts(known.conditions),
        check_interval_secs: mode === 'continuous' ? numberText(known.check_interval_secs) || '300' : '300',
      };
      extras.schedule = rest;
    }
  }
  const exec = top.exec_policy;
  if (typeof exec === 'string') form.exec_mode = EXEC_ALIASES[exec.toLowerCase()] ?? '';
  else if (isTable(exec)) {
    const [known, rest] = split(exec, ['mode']);
    form.exec_mode = typeof known.mode === 'string' ? (EXEC_ALIASES[known.mode.toLowerCase()] ?? '') : '';
    extras.exec_policy = rest;
  }
  return { ok: true, form, extras };
}

// ---- writing ----------------------------------------------------------------

function putText(target: Table, key: string, value: string) {
  if (value.trim() !== '') target[key] = value.trim();
}
function putList(target: Table, key: string, value: string[]) {
  if (value.length > 0) target[key] = [...value];
}
function putUnsigned(target: Table, key: string, value: string, max?: bigint) {
  const parsed = unsignedText(value, max);
  if (parsed !== null) target[key] = parsed <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(parsed) : parsed;
}
function putDecimal(target: Table, key: string, value: string) {
  const parsed = decimalText(value, true);
  if (parsed !== null) target[key] = parsed;
}

/** The manifest as TOML: the form's keys in a fixed order, each section's unknown keys after its own. */
export function writeManifest(form: ManifestForm, extras: ManifestExtras = emptyExtras()): string {
  const out: Table = {};
  putText(out, 'name', form.name);
  putText(out, 'version', form.version);
  putText(out, 'description', form.description);
  putText(out, 'author', form.author);
  putText(out, 'module', form.module);
  if (!form.enabled) out.enabled = false;
  if (form.priority !== 'Normal') out.priority = form.priority;
  if (form.session_mode !== 'persistent') out.session_mode = form.session_mode;
  if (form.web_search_augmentation !== 'auto') out.web_search_augmentation = form.web_search_augmentation;
  putUnsigned(out, 'max_history_messages', form.max_history_messages);
  if (form.profile) out.profile = form.profile;
  for (const key of ['tags', 'skills', 'mcp_servers', 'tool_allowlist', 'tool_blocklist'] as const) putList(out, key, form[key]);
  if (form.schedule.mode !== 'reactive') {
    const inner: Table =
      form.schedule.mode === 'periodic'
        ? { cron: form.schedule.cron.trim() }
        : form.schedule.mode === 'proactive'
          ? { conditions: [...form.schedule.conditions] }
          : { check_interval_secs: Number(unsignedText(form.schedule.check_interval_secs) ?? 300n) };
    out.schedule = { [form.schedule.mode]: { ...inner, ...extras.schedule } };
  }
  const execRest = Object.keys(extras.exec_policy).length > 0;
  if (form.exec_mode && !execRest) out.exec_policy = form.exec_mode;
  for (const [key, value] of Object.entries(extras.top)) out[key] = value;
  if (execRest) out.exec_policy = { ...(form.exec_mode ? { mode: form.exec_mode } : {}), ...extras.exec_policy };

  const model: Table = {};
  putText(model, 'provider', form.model.provider);
  putText(model, 'model', form.model.model);
  model.system_prompt = form.model.system_prompt;
  putDecimal(model, 'temperature', form.model.temperature);
  putUnsigned(model, 'max_tokens', form.model.max_tokens, U32_MAX);
  putDecimal(model, 'top_p', form.model.top_p);
  putText(model, 'api_key_env', form.model.api_key_env);
  putText(model, 'base_url', form.model.base_url);
  out.model = { ...model, ...extras.model };

  const resources: Table = {};
  putUnsigned(resources, 'max_llm_tokens_per_hour', form.resources.max_llm_tokens_per_hour);
  const calls = integerText(form.resources.max_tool_calls_per_minute);
  if (calls !== null) resources.max_tool_calls_per_minute = calls;
  for (const key of ['max_cost_per_hour_usd', 'max_cost_per_day_usd', 'max_cost_per_month_usd'] as const) putDecimal(resources, key, form.resources[key]);
  if (Object.keys(resources).length + Object.keys(extras.resources).length > 0) out.resources = { ...resources, ...extras.resources };

  const capabilities: Table = {};
  putList(capabilities, 'tools', form.capabilities.tools);
  putList(capabilities, 'network', form.capabilities.network);
  putList(capabilities, 'shell', form.capabilities.shell);
  if (form.capabilities.radur_spawn) capabilities.radur_spawn = true;
  if (Object.keys(capabilities).length + Object.keys(extras.capabilities).length > 0) out.capabilities = { ...capabilities, ...extras.capabilities };

  if (form.fallback_models !== null) {
    out.fallback_models = form.fallback_models
      .filter((row) => row.provider || row.model || row.api_key_env || row.base_url)
      .map((row) => {
        const entry: Table = {};
        for (const key of ['provider', 'model', 'api_key_env', 'base_url'] as const) putText(entry, key, row[key]);
        return entry;
      });
  }
  const written = stringify(out);
  return written.endsWith('\n') ? written : `${written}\n`;
}

// ---- validation -------------------------------------------------------------

/** The ids of the invalid fields, in the order they are checked; empty when the form is valid. */
export function validateForm(form: ManifestForm): string[] {
  const invalid: string[] = [];
  if (form.name.trim() === '') invalid.push('name');
  if (form.schedule.mode === 'periodic' && form.schedule.cron.trim() === '') invalid.push('schedule.cron');
  if (form.schedule.mode === 'continuous' && !((unsignedText(form.schedule.check_interval_secs) ?? 0n) > 0n)) invalid.push('schedule.check_interval_secs');
  const set = (value: string) => value.trim() !== '';
  if (set(form.max_history_messages) && unsignedText(form.max_history_messages) === null) invalid.push('max_history_messages');
  if (set(form.model.max_tokens) && u32Text(form.model.max_tokens) === null) invalid.push('model.max_tokens');
  const ranged: [string, string, number, number][] = [
    ['model.temperature', form.model.temperature, 0, 2],
    ['model.top_p', form.model.top_p, 0, 1],
  ];
  for (const [id, value, min, max] of ranged) {
    if (!set(value)) continue;
    const parsed = decimalText(value);
    if (parsed === null || parsed < min || parsed > max) invalid.push(id);
  }
  if (set(form.resources.max_llm_tokens_per_hour) && unsignedText(form.resources.max_llm_tokens_per_hour) === null) invalid.push('resources.max_llm_tokens_per_hour');
  if (set(form.resources.max_tool_calls_per_minute) && integerText(form.resources.max_tool_calls_per_minute) === null) invalid.push('resources.max_tool_calls_per_minute');
  for (const key of ['max_cost_per_hour_usd', 'max_cost_per_day_usd', 'max_cost_per_month_usd'] as const) {
    if (set(form.resources[key]) && decimalText(form.resources[key], true) === null) invalid.push(`resources.${key}`);
  }
  return invalid;
}

/** The editor section holding a field id. */
export function sectionOfField(id: string): string {
  if (id === 'name') return 'identity';
  if (id.startsWith('schedule.')) return 'scheduling';
  if (id === 'max_history_messages') return 'lifecycle';
  const prefix = id.split('.', 1)[0];
  return ['model', 'resources', 'capabilities'].includes(prefix) ? prefix : 'identity';
}

/** Splits a typed list ("a, b c") into its entries. */
export const listFromText = (value: string) => value.split(/[\s,]+/).filter((entry) => entry !== '');
