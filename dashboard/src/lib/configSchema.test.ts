import { describe, expect, it } from 'vitest';
import { fieldMatches, fieldSchema, humanLabel, reduceSchema, sectionFields, uiHint } from './configSchema';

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

describe('configuration schema fields', () => {
  it('lists the fields of an optional or wrapped section reference, and the top-level properties of the root section', () => {
    expect([...sectionFields(schema, 'memory', false).keys()]).toEqual(['decay_rate', 'fts_only', 'tags', 'sources', 'weights', 'mode', 'extra']);
    expect([...sectionFields(schema, 'reload', false).keys()]).toEqual(['mode']);
    expect([...sectionFields(schema, 'general', true).keys()]).toEqual(['log_level', 'memory', 'reload', 'loop']);
    expect(sectionFields(schema, 'absent', false).size).toBe(0);
    expect(sectionFields(null, 'memory', false).size).toBe(0);
  });

  it('stops on a reference that points at itself', () => {
    expect(reduceSchema(schema, schema.properties.loop)).not.toBeUndefined();
    expect(sectionFields(schema, 'loop', false).size).toBe(0);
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
    const property = sectionFields(schema, section, false).get(field)!;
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
