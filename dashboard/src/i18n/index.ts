// The interface-text library set up with the two packs, and the choice of the
// initial language: the "lng" query parameter, the language cookie, then the
// stored language key (local, then session storage). The browser's own
// language is never consulted; anything but English or Russian reads as Russian.

import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { LANGUAGE_KEY } from '../api/client';
import en from './locales/en';
import ru from './locales/ru';

export const SUPPORTED_LANGUAGES = ['en', 'ru'] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const FALLBACK_LANGUAGE: Language = 'ru';
export const LANGUAGE_COOKIE = 'i18next';

export const LANGUAGE_LABELS: { code: Language; label: string; sub: string }[] = [
  { code: 'en', label: 'English', sub: 'en-US' },
  { code: 'ru', label: 'Русский', sub: 'ru-RU' },
];

/** Reduces a language tag to a supported primary subtag, or null. */
export function normalizeLanguage(tag: string | null | undefined): Language | null {
  if (!tag) return null;
  const primary = tag.split(/[-_]/, 1)[0].toLowerCase();
  return (SUPPORTED_LANGUAGES as readonly string[]).includes(primary) ? (primary as Language) : null;
}

function readStorage(storage: () => Storage): string | null {
  try {
    return storage().getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

function readCookie(cookies: string): string | null {
  for (const part of cookies.split(';')) {
    const [name, ...rest] = part.trim().split('=');
    if (name === LANGUAGE_COOKIE) return decodeURIComponent(rest.join('='));
  }
  return null;
}

/** The first language found in the query, cookie, local and session storage, reduced and checked. */
export function detectLanguage(search: string, cookies: string): Language {
  const found =
    new URLSearchParams(search).get('lng') ||
    readCookie(cookies) ||
    readStorage(() => window.localStorage) ||
    readStorage(() => window.sessionStorage);
  return normalizeLanguage(found) ?? FALLBACK_LANGUAGE;
}

function rememberLanguage(language: string): void {
  try {
    window.localStorage.setItem(LANGUAGE_KEY, language);
  } catch {
    // Without storage the choice lasts for this page only.
  }
}

/** Initialises the library once; resolves when texts can be shown. */
export async function initI18n(instance: I18n = i18next): Promise<I18n> {
  const language = detectLanguage(window.location.search, document.cookie);
  await instance.use(initReactI18next).init({
    resources: { en: { translation: en }, ru: { translation: ru } },
    lng: language,
    fallbackLng: false,
    supportedLngs: [...SUPPORTED_LANGUAGES],
    interpolation: { escapeValue: false },
    returnNull: false,
  });
  rememberLanguage(language);
  instance.on('languageChanged', (changed) => rememberLanguage(changed));
  return instance;
}

export default i18next;
