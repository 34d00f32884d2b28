// A searchable choice of several texts: the chosen ones as removable chips,
// a search field that offers the known options not yet chosen, and any typed
// text taken as it is (tool names and patterns the catalogue does not list).

import { useId, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';

/** At most this many matching options are listed at once; typing narrows them. */
export const MAX_LISTED_OPTIONS = 50;

/** The options not yet chosen whose text contains the query in any case, at most `limit` of them. */
export function matchingOptions(options: readonly string[], chosen: readonly string[], query: string, limit = MAX_LISTED_OPTIONS): string[] {
  const taken = new Set(chosen);
  const needle = query.trim().toLowerCase();
  const out: string[] = [];
  for (const option of new Set(options)) {
    if (out.length >= limit) break;
    if (!taken.has(option) && option.toLowerCase().includes(needle)) out.push(option);
  }
  return out;
}

/** `values` with the trimmed `text` added at the end; unchanged when it is empty or already there. */
export function addChoice(values: readonly string[], text: string): string[] {
  const value = text.trim();
  return value === '' || values.includes(value) ? [...values] : [...values, value];
}

interface MultiSelectProps {
  label: string;
  values: string[];
  options: readonly string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
  disabled?: boolean;
  testId?: string;
}

export function MultiSelect({ label, values, options, onChange, placeholder, disabled = false, testId }: MultiSelectProps) {
  const { t } = useTranslation();
  const listId = useId();
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const matches = open && !disabled ? matchingOptions(options, values, query) : [];
  const choose = (text: string) => {
    onChange(addChoice(values, text));
    setQuery('');
    setActive(0);
    // Closed until the next key, so the list never covers what comes next.
    setOpen(false);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setOpen(true);
      if (matches.length > 0) setActive((at) => (at + (event.key === 'ArrowDown' ? 1 : matches.length - 1)) % matches.length);
    } else if (event.key === 'Enter') {
      if (event.nativeEvent.isComposing) return;
      event.preventDefault();
      // A highlighted option wins; otherwise the typed text is taken as it is.
      choose(matches[active] ?? query);
    } else if (event.key === 'Escape' && open) {
      event.stopPropagation();
      setOpen(false);
    } else if (event.key === 'Backspace' && query === '' && values.length > 0) {
      onChange(values.slice(0, -1));
    }
  };
  return (
    <div className="multi-select" data-testid={testId}>
      <span className="multi-select-label">{label}</span>
      <ul className="chips" aria-label={label}>
        {values.map((value) => (
          <li key={value} className="chip">
            <span>{value}</span>
            <button type="button" disabled={disabled} aria-label={`${t('common.delete')} ${value}`} onClick={() => onChange(values.filter((other) => other !== value))}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <div className="multi-select-field">
        <input
          type="text"
          role="combobox"
          aria-label={label}
          aria-expanded={matches.length > 0}
          aria-controls={listId}
          aria-activedescendant={matches.length > 0 ? `${listId}-${active}` : undefined}
          placeholder={placeholder}
          disabled={disabled}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setActive(0);
            setOpen(true);
          }}
          onClick={() => setOpen(true)}
          onBlur={() => setOpen(false)}
          onKeyDown={onKey}
        />
        {matches.length > 0 && (
          <ul className="multi-select-options" role="listbox" id={listId} aria-label={label}>
            {matches.map((option, index) => (
              <li
                key={option}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={index === active}
                // Chosen on mouse down so the field's blur does not close the list first.
                onMouseDown={(event) => {
                  event.preventDefault();
                  choose(option);
                }}
              >
                {option}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
