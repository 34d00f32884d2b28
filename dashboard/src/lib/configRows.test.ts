import { describe, expect, it } from 'vitest';
import {
  type MapRow,
  auxChainOf,
  chainSuggestions,
  checkChain,
  duplicateKeys,
  knownProviders,
  leaveRowValue,
  mapOfRows,
  mapRowsOf,
  structDefaults,
  structItemTitle,
  typeRowValue,
} from './configRows';

const row = (key: string, value: string, committed = value): MapRow => ({ id: 0, key, value, committed });

describe('map rows', () => {
  it('start from the table in its order and write back the trimmed non-empty keys', () => {
    const rows = mapRowsOf({ ollama: 'http://lan:11434/v1', groq: 'https://g' });
    expect(rows.map((entry) => [entry.key, entry.value])).toEqual([
      ['ollama', 'http://lan:11434/v1'],
      ['groq', 'https://g'],
    ]);
    expect(new Set(rows.map((entry) => entry.id)).size).toBe(2);
    expect(mapOfRows([row(' ollama ', 'u'), row('  ', 'dropped'), row('', 'dropped too')], false)).toEqual({ ollama: 'u' });
    expect(mapRowsOf(['not', 'a', 'table'])).toEqual([]);
    expect(mapRowsOf(null)).toEqual([]);
  });

  it.each([
    // typed text, number map?, shown text, committed text
    ['45', true, '45', '45'],
    ['2.5', true, '2.5', '2.5'],
    ['abc', true, 'abc', '30'],
    ['', true, '', '30'],
    ['Infinity', true, 'Infinity', '30'],
    ['abc', false, 'abc', 'abc'],
    ['', false, '', ''],
  ] as const)('typing %j into a %s map row shows %j and commits %j', (text, numbers, shown, committed) => {
    const typed = typeRowValue(row('openai', '30'), text, numbers);
    expect([typed.value, typed.committed]).toEqual([shown, committed]);
  });

  it('gives a number row back its last number when the field is left holding something else, and never writes the text', () => {
    const typed = typeRowValue(row('openai', '30'), 'abc', true);
    expect(mapOfRows([typed], true)).toEqual({ openai: 30 });
    expect(leaveRowValue(typed, true).value).toBe('30');
    expect(leaveRowValue(typeRowValue(row('openai', '30'), '12', true), true).value).toBe('12');
    // A new row with no number yet is left out rather than written as zero.
    expect(mapOfRows([row('new', '', '')], true)).toEqual({});
    expect(leaveRowValue(row('k', 'free text', 'old'), false).value).toBe('free text');
  });

  it('flags a key used twice, ignoring blanks around it, and no empty key', () => {
    expect([...duplicateKeys([row('a', '1'), row(' a', '2'), row('b', '3'), row('', '4'), row(' ', '5')])]).toEqual(['a']);
    expect(duplicateKeys([row('a', '1'), row('A', '2')]).size).toBe(0);
  });
});

describe('list items', () => {
  it.each([
    [{ name: 'primary', id: 'x' }, 0, 'primary'],
    [{ name: '  ', id: 'x' }, 0, 'x'],
    [{ provider: 'ollama', model: 'llama' }, 1, 'ollama'],
    [{ channel_type: 'telegram' }, 0, 'telegram'],
    [{ url: 'https://hook' }, 0, 'https://hook'],
    [{ model: 'no name' }, 2, '#3'],
    ['not a record', 0, '#1'],
  ])('%j at %i is headed %j', (item, index, title) => {
    expect(structItemTitle(item, index)).toBe(title);
  });

  it('makes a new item from the defaults, then empty values by type, nullable ones null', () => {
    const schema = {
      definitions: {
        Fallback: {
          type: 'object',
          properties: {
            provider: { type: 'string' },
            api_key_env: { type: 'string', default: '' },
            base_url: { type: ['string', 'null'] },
            retries: { type: 'integer' },
            weight: { type: 'number', default: 0.5 },
            enabled: { type: 'boolean' },
            tags: { type: 'array', items: { type: 'string' } },
            extra: { type: 'object' },
            mode: { anyOf: [{ $ref: '#/definitions/Mode' }, { type: 'null' }] },
            kind: { $ref: '#/definitions/Mode' },
          },
        },
        Mode: { type: 'string', enum: ['a', 'b'] },
      },
    };
    expect(structDefaults(schema, { $ref: '#/definitions/Fallback' })).toEqual({
      provider: '',
      api_key_env: '',
      base_url: null,
      retries: 0,
      weight: 0.5,
      enabled: false,
      tags: [],
      extra: {},
      mode: null,
      kind: '',
    });
    expect(structDefaults(schema, { $ref: '#/definitions/Missing' })).toEqual({});
  });
});

describe('auxiliary chains', () => {
  const providers = [{ id: 'openai' }, { id: 'groq' }, { name: 'no id' }];
  const models = [
    { id: 'gpt-4o-mini', provider: 'openai' },
    { id: 'llama3', provider: 'ollama' },
    { id: 'llama3', provider: 'ollama' },
    { id: 'orphan' },
  ];

  it('reads a task\'s chain from the configuration, empty when unset or not a list', () => {
    const config = { llm: { auxiliary: { title: ['openai:gpt-4o-mini', 7, 'groq:llama'], fold: 'not a list' } } };
    expect(auxChainOf(config, 'title')).toEqual(['openai:gpt-4o-mini', 'groq:llama']);
    expect(auxChainOf(config, 'fold')).toEqual([]);
    expect(auxChainOf({}, 'title')).toEqual([]);
  });

  it('knows the providers of both lists and suggests each model once as provider:id', () => {
    expect([...knownProviders(providers, models)].sort()).toEqual(['groq', 'ollama', 'openai']);
    expect(chainSuggestions(models)).toEqual(['openai:gpt-4o-mini', 'ollama:llama3']);
  });

  it.each([
    [[' openai:gpt-4o-mini ', '', '  ', 'ollama:llama3'], ['openai'], { bad: ['ollama:llama3'], known: ['openai'] }],
    [['openai:gpt-4o-mini', 'ollama:llama3'], ['openai', 'ollama'], { chain: ['openai:gpt-4o-mini', 'ollama:llama3'] }],
    [['gpt-4o', 'typo:model:tag'], ['zeta', 'openai'], { bad: ['gpt-4o', 'typo:model:tag'], known: ['openai', 'zeta'] }],
    [['anything:goes', ''], [], { chain: ['anything:goes'] }],
    [['', ' '], ['openai'], { chain: [] }],
  ])('rows %j with providers %j save as %j', (rows, known, result) => {
    expect(checkChain(rows, new Set(known))).toEqual(result);
  });
});
