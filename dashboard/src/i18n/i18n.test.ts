import i18next from 'i18next';
import { beforeEach, describe, expect, it } from 'vitest';
import { detectLanguage, normalizeLanguage } from '.';
import en from './locales/en';
import ru from './locales/ru';

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;
const PLURAL_FORMS = { en: ['one', 'other'], ru: ['few', 'many', 'one', 'other'] } as const;

function flatten(pack: object, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(pack)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'object' && value !== null) for (const [k, v] of flatten(value, path)) out.set(k, v);
    else out.set(path, String(value));
  }
  return out;
}

/** Base key -> sorted plural forms (empty for a plain key). */
function byBase(texts: Map<string, string>): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const key of texts.keys()) {
    if (key === '_lang') continue;
    const match = PLURAL_SUFFIX.exec(key);
    const base = match ? key.slice(0, match.index) : key;
    const forms = out.get(base) ?? [];
    if (match) forms.push(match[1]);
    out.set(base, forms.sort());
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();

describe('interface text packs', () => {
  const enTexts = flatten(en);
  const ruTexts = flatten(ru);
  const enKeys = byBase(enTexts);
  const ruKeys = byBase(ruTexts);

  it('name their own language', () => {
    expect([en._lang, ru._lang]).toEqual(['en', 'ru']);
  });

  it('have the same keys, each plural key with every form of its language', () => {
    expect([...ruKeys.keys()].sort()).toEqual([...enKeys.keys()].sort());
    for (const [base, forms] of enKeys) {
      if (forms.length === 0 && ruKeys.get(base)!.length === 0) continue;
      expect({ base, forms }).toEqual({ base, forms: [...PLURAL_FORMS.en] });
      expect({ base, forms: ruKeys.get(base) }).toEqual({ base, forms: [...PLURAL_FORMS.ru] });
    }
  });

  it('use the same placeholders in both languages and no empty text', () => {
    for (const [key, text] of enTexts) {
      expect(text.trim(), key).not.toBe('');
      const base = key.replace(PLURAL_SUFFIX, '');
      const ruText = ruTexts.get(key) ?? ruTexts.get(`${base}_other`)!;
      expect({ key, names: placeholders(ruText) }).toEqual({ key, names: placeholders(text) });
    }
  });

  it('hold every key the interface looks up by name', () => {
    const sources = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.*', '!./locales/**'], {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    const used = new Set<string>();
    for (const source of Object.values(sources)) {
      for (const match of source.matchAll(/\bt\(\s*['"`]([A-Za-z0-9_]+\.[A-Za-z0-9_.]+)['"`]/g)) used.add(match[1]);
    }
    expect(used.size).toBeGreaterThan(50);
    const missing = [...used].filter((key) => !enKeys.has(key) || !ruKeys.has(key));
    expect(missing).toEqual([]);
  });

  it('choose Russian plural forms by count', async () => {
    const instance = i18next.createInstance();
    await instance.init({ resources: { ru: { translation: ru }, en: { translation: en } }, lng: 'ru' });
    expect([1, 2, 5, 21].map((count) => instance.t('agents.children_count', { count }))).toEqual([
      '1 потомок',
      '2 потомка',
      '5 потомков',
      '21 потомок',
    ]);
    await instance.changeLanguage('en');
    expect([1, 2].map((count) => instance.t('agents.children_count', { count }))).toEqual(['1 child', '2 children']);
  });
});

describe('initial language', () => {
  beforeEach(() => {
    window.localStorage.clear();
    window.sessionStorage.clear();
  });

  it.each([
    ['nothing stored', '', '', null, 'ru'],
    ['British English in the query', '?lng=EN_gb', '', 'ru', 'en'],
    ['the cookie before storage', '', 'i18next=en-US', 'ru', 'en'],
    ['stored language', '', '', 'en', 'en'],
    ['unsupported language', '?lng=de', '', null, 'ru'],
  ])('%s', (_name, search, cookie, stored, expected) => {
    if (stored) window.localStorage.setItem('i18nextLng', stored);
    expect(detectLanguage(search, cookie)).toBe(expected);
  });

  it('reduces tags to their primary subtag', () => {
    expect(normalizeLanguage('ru-RU')).toBe('ru');
    expect(normalizeLanguage('fr')).toBeNull();
  });
});
