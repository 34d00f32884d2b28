// Switching the interface language: the text library switches first, and only
// on success does the preference record follow. Cached reads are marked stale
// by the boot sequence's language-change listener.

import i18next from 'i18next';
import { uiStore } from './preferences';

export async function changeLanguage(language: string): Promise<boolean> {
  try {
    await i18next.changeLanguage(language);
    uiStore().setLanguageValue(language);
    return true;
  } catch (error) {
    console.error('Failed to change language:', error);
    return false;
  }
}

/** Applies the language of the stored preference record when it differs from the current one. */
export async function restorePersistedLanguage(search: string = window.location.search): Promise<void> {
  // A language named in the address wins over the remembered one, and becomes the remembered one.
  if (new URLSearchParams(search).has('lng')) {
    uiStore().setLanguageValue(i18next.language);
    return;
  }
  const stored = uiStore().getState().language;
  if (!stored || stored === i18next.language) return;
  try {
    await i18next.changeLanguage(stored);
  } catch (error) {
    console.error('Failed to restore persisted language:', error);
  }
}
