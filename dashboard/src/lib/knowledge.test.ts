import { describe, expect, it } from 'vitest';
import {
  BASE_NAME_MAX,
  DOCUMENT_NAME_MAX,
  documentRefusal,
  knowledgeSize,
  matchingBases,
  sharingBody,
  sharingOf,
  toggleShared,
  toggleWritable,
  validKnowledgeName,
} from './knowledge';

describe('knowledge base names', () => {
  it.each([
    ['handbook', true],
    ['Справочник отдела продаж', true],
    ['日本語 のノート', true],
    ['a'.repeat(64), true],
    ['a'.repeat(65), false],
    ['😀'.repeat(64), true],
    ['', false],
    ['.hidden', false],
    ['trailing.', false],
    ['a/b', false],
    ['a\\b', false],
    [' padded', false],
    ['padded ', false],
    ['zero\u200bwidth', false],
    ['bidi\u202eswap', false],
    ['tag\u{E0041}', false],
    ['soft\u00adhyphen', false],
    ['bell\u0007', false],
    ['COM1', false],
    ['com1.txt', false],
    ['Lpt9.notes', false],
    ['con', false],
    ['console', true],
    ['com10', true],
  ])('%j may name a base: %s', (name, ok) => expect(validKnowledgeName(name, BASE_NAME_MAX)).toBe(ok));

  it('counts code points, not UTF-16 units, against the document limit', () => {
    expect(validKnowledgeName('𝒜'.repeat(DOCUMENT_NAME_MAX), DOCUMENT_NAME_MAX)).toBe(true);
    expect(validKnowledgeName('𝒜'.repeat(DOCUMENT_NAME_MAX + 1), DOCUMENT_NAME_MAX)).toBe(false);
  });

  it('refuses a document above 4 MiB before upload and takes one of exactly 4 MiB', () => {
    expect(documentRefusal({ name: 'a.pdf', size: 4_194_305 })).toBe('size');
    expect(documentRefusal({ name: 'a.pdf', size: 4_194_304 })).toBeNull();
    expect(documentRefusal({ name: 'nul.pdf', size: 1 })).toBe('name');
  });
});

describe('knowledge sizes, search and sharing', () => {
  it.each([
    [0, '0 B'],
    [1_023, '1023 B'],
    [1_024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [4_194_304, '4.0 MB'],
  ])('%d bytes read %j', (bytes, text) => expect(knowledgeSize(bytes)).toBe(text));

  it('finds bases by their name or a holder\'s agent name', () => {
    const bases = [
      { name: 'Handbook', agents: [{ radur_id: '1', radur_name: 'Writer' }] },
      { name: 'specs', agents: [] },
    ];
    expect(matchingBases(bases, '  hand ').map((base) => base.name)).toEqual(['Handbook']);
    expect(matchingBases(bases, 'WRIT').map((base) => base.name)).toEqual(['Handbook']);
    expect(matchingBases(bases, '')).toHaveLength(2);
  });

  it('starts from the holders, and unchecking an agent drops it with its read-write choice', () => {
    let sharing = sharingOf([
      { radur_id: 'a', mode: 'rw' },
      { radur_id: 'b', mode: 'r' },
    ]);
    sharing = toggleShared(sharing, 'a', false);
    sharing = toggleShared(sharing, 'a', true);
    sharing = toggleWritable(sharing, 'c', true);
    sharing = toggleShared(sharing, 'd', true);
    sharing = toggleWritable(sharing, 'd', true);
    expect(sharingBody(sharing)).toEqual([
      { radur_id: 'b', mode: 'r' },
      { radur_id: 'a', mode: 'r' },
      { radur_id: 'd', mode: 'rw' },
    ]);
  });
});
