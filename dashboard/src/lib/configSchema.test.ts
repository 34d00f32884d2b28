import { describe, expect, it } from 'vitest';
import { type SectionInfo, fieldMatches, matchParts, modelChoicesOf, modelLeavesProvider, fieldSchema, humanLabel, reduceSchema, schemaSections, sectionFieldList, uiHint } from './configSchema';

const schema = {
  properties: {
    log_level: { type: 'string' },
    memory: { anyOf: [{ type: 'null' }, { $ref: '#/definitions/MemoryConfig' }] },
    reload: { allOf: [{ $ref: '#/definitions/ReloadConfig' }] },
    loop: { $ref: '#/definitions/Loop' },
  },
  definitions: {
    MemoryConfig: {
      type: 'object',
      properties: {
        decay_rate: { type: 'number', minimum: 0, maximum: 1 },
        fts_only: { type: ['boolean', 'null'] },
        tags: { type: 'array', items: { type: 'string' } },
        sources: { type: 'array', items: { $ref: '#/definitions/Source' } },
        weights: { type: 'array', items: { type: 'integer' } },
        mode: { anyOf: [{ type: 'null' }, { $ref: '#/definitions/Mode' }] },
        extra: { $ref: '#/definitions/Source' },
      },
    },
    ReloadConfig: { type: 'object', properties: { mode: { type: 'string', enum: ['off', 'restart', 'hot', 'hybrid'] } } },
    Mode: { type: 'string', enum: ['fast', 'slow'] },
    Source: { type: 'object', properties: {} },
    Loop: { $ref: '#/definitions/Loop' },
  },
  'x-ui-options': {
    '/log_level': { select: ['info', { value: 'debug', label: 'Debug' }] },
    '/memory/decay_rate': { min: 0, max: 1, step: 0.01 },
    '/memory/hours': { number_select: ['0', '24'] },
  },
};

const at = (key: string, extra: Partial<SectionInfo> = {}): SectionInfo => ({ key, rootLevel: false, fields: [], structField: key, hotReloadable: false, ...extra });
const names = (section: SectionInfo) => sectionFieldList(schema, section)?.map((field) => field.name);
const fieldOf = (section: string, field: string) => sectionFieldList(schema, at(section))!.find((entry) => entry.name === field)!.property;

describe('configuration schema fields', () => {
  it('lists the fields of an optional or wrapped section reference, and the top-level properties of the root section', () => {
    expect(names(at('memory'))).toEqual(['decay_rate', 'fts_only', 'tags', 'sources', 'weights', 'mode', 'extra']);
    expect(names(at('reload'))).toEqual(['mode']);
    // A root-level section shows the listed names that are top-level properties, in its own order.
    expect(names(at('general', { rootLevel: true, fields: ['loop', 'log_level', 'gone'] }))).toEqual(['loop', 'log_level']);
    expect(names(at('absent'))).toBeUndefined();
    expect(sectionFieldList(null, at('memory'))).toBeNull();
  });

  it('stops on a reference that points at itself', () => {
    expect(reduceSchema(schema, schema.properties.loop)).not.toBeUndefined();
    expect(sectionFieldList(schema, at('loop'))).toBeNull();
  });

  it.each([
    ['memory', 'decay_rate', { kind: 'number', min: 0, max: 1, step: 0.01 }],
    ['memory', 'fts_only', { kind: 'boolean' }],
    ['memory', 'tags', { kind: 'string[]' }],
    ['memory', 'sources', { kind: 'object' }],
    ['memory', 'weights', { kind: 'array' }],
    ['memory', 'mode', { kind: 'select', options: [{ value: 'fast', label: 'fast' }, { value: 'slow', label: 'slow' }] }],
    ['memory', 'extra', { kind: 'object' }],
    ['reload', 'mode', { kind: 'select' }],
  ])('%s.%s is edited as %j', (section, field, expected) => {
    const property = fieldOf(section, field);
    expect(fieldSchema(schema, property, uiHint(schema, section, field, false))).toMatchObject(expected);
  });

  it('puts the UI hint first: choices of strings or objects, and number choices', () => {
    const level = fieldSchema(schema, { type: 'string' }, uiHint(schema, 'general', 'log_level', true));
    expect(level).toMatchObject({ kind: 'select', options: [{ value: 'info', label: 'info' }, { value: 'debug', label: 'Debug' }] });
    expect(fieldSchema(schema, { type: 'integer' }, uiHint(schema, 'memory', 'hours', false)).kind).toBe('number_select');
  });

  it('labels fields with the known abbreviations and finds them by label', () => {
    expect(humanLabel('cache_ttl_secs')).toBe('Cache TTL Secs');
    expect(humanLabel('api_key_env')).toBe('API Key Env Var');
    expect(humanLabel('mdns_enabled')).toBe('mDNS Enabled');
    expect(fieldMatches('cache_ttl_secs', humanLabel('cache_ttl_secs'), 'TTL')).toBe(true);
    expect(fieldMatches('timeout', 'Timeout', 'ttl')).toBe(false);
  });
});

describe('sections as the schema lays them out', () => {
  const layout = {
    properties: {
      provider_urls: { type: 'object', additionalProperties: { type: 'string' } },
      provider_request_timeout_secs: { type: 'object', additionalProperties: { type: 'integer' } },
      fallback_providers: { type: 'array', items: { $ref: '#/definitions/Fallback' } },
      rules: { type: 'array', items: { type: 'object', properties: { name: { type: 'string' } } } },
      tags: { type: 'array', items: { type: 'string' } },
      channels: { allOf: [{ $ref: '#/definitions/Raw' }] },
      default_model: { allOf: [{ $ref: '#/definitions/Model' }] },
      llm: { $ref: '#/definitions/Llm' },
      a2a: { anyOf: [{ type: 'null' }, { $ref: '#/definitions/Model' }] },
    },
    definitions: {
      Fallback: { type: 'object', properties: { provider: { type: 'string' } } },
      Raw: { type: 'object', properties: {}, additionalProperties: {} },
      // Fields of its own beside extra keys it also admits.
      Model: {
        type: 'object',
        additionalProperties: {},
        properties: { api_key_env: { type: 'string' }, context_window: { type: 'integer' }, model: { type: 'string' }, base_url: { type: 'string' }, provider: { type: 'string' } },
      },
      Llm: { type: 'object', properties: { auxiliary: { type: 'object', additionalProperties: { type: 'array' } } } },
    },
    'x-sections': [{ key: 'general', root_level: true, fields: ['tags'] }, { key: 'default_model', struct_field: 'default_model', hot_reloadable: true }, { key: 'renamed', struct_field: 'a2a' }, 'junk', { key: 7 }],
  };
  const fields = (key: string, structField = key) => sectionFieldList(layout, at(key, { structField }))?.map((field) => [field.name, field.whole ?? null]);

  it.each([
    ['provider_urls', [['provider_urls', 'string_map']]],
    ['provider_request_timeout_secs', [['provider_request_timeout_secs', 'number_map']]],
    ['fallback_providers', [['fallback_providers', 'struct_list']]],
    ['rules', [['rules', 'struct_list']]],
    // A list of strings is no list of records; a table that types nothing is edited by what it holds.
    ['tags', undefined],
    ['channels', undefined],
    // The provider and model come first; the extra keys the record admits do not make it a map.
    ['default_model', [['provider', null], ['model', null], ['api_key_env', null], ['base_url', null], ['context_window', null]]],
    // The chains have an editor of their own, so the section has no fields, which is not "undescribed".
    ['llm', []],
  ])('%s is edited as %j', (key, expected) => {
    expect(fields(key)).toEqual(expected);
  });

  it('follows the struct field and an optional reference, and keeps the item schema of a list', () => {
    expect(fields('renamed', 'a2a')?.map(([name]) => name)).toContain('context_window');
    expect(sectionFieldList(layout, at('fallback_providers'))?.[0].item).toEqual({ $ref: '#/definitions/Fallback' });
  });

  it('reads the section list, skipping entries without a key', () => {
    expect(schemaSections(layout)).toEqual([
      { key: 'general', rootLevel: true, fields: ['tags'], structField: 'general', hotReloadable: false },
      { key: 'default_model', rootLevel: false, fields: [], structField: 'default_model', hotReloadable: true },
      { key: 'renamed', rootLevel: false, fields: [], structField: 'a2a', hotReloadable: false },
    ]);
    expect(schemaSections({})).toEqual([]);
  });
});

describe('search marks and model choices', () => {
  it.each([
    ['Cache TTL Secs', 'ttl', ['Cache ', 'TTL', ' Secs']],
    ['Cache TTL Secs', '  cache ', ['', 'Cache', ' TTL Secs']],
    ['Timeout', 'ttl', null],
    ['Timeout', '', null],
  ])('%j searched for %j is marked as %j', (text, query, parts) => {
    expect(matchParts(text, query)).toEqual(parts);
  });

  const models = [
    { value: 'gpt-4o-mini', label: 'GPT', provider: 'openai' },
    { value: 'llama3', label: 'Llama', provider: 'ollama' },
    { value: 'bare', label: 'Bare' },
  ];
  it.each([
    ['openai', 'gpt-4o-mini', ['gpt-4o-mini'], false],
    ['ollama', 'gpt-4o-mini', ['llama3'], true],
    ['groq', 'llama3', [], true],
    ['groq', '', [], false],
    ['', 'bare', ['gpt-4o-mini', 'llama3', 'bare'], false],
  ])('provider %j with model %j offers %j and clears it: %s', (provider, model, offered, clears) => {
    expect(modelChoicesOf(models, provider).map((choice) => choice.value)).toEqual(offered);
    expect(modelLeavesProvider(models, provider, model)).toBe(clears);
  });
});
