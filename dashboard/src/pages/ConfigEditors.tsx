// The configuration page's editors for whole tables and lists (key and value
// rows; one JSON text per list item) and for the auxiliary model chains,
// which are written one task at a time.

import { useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { listModels, listProviders, setConfigValue } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge } from '../components/ui';
import { Modal } from '../components/Modal';
import {
  type MapRow,
  auxChainOf,
  chainSuggestions,
  checkChain,
  duplicateKeys,
  emptyMapRow,
  knownProviders,
  leaveRowValue,
  mapOfRows,
  mapRowsOf,
  structDefaults,
  structItemTitle,
  typeRowValue,
} from '../lib/configRows';
import { uiStore } from '../shell/preferences';

/** Rows of keys and values for a table of strings or of numbers; every change hands the whole table on. */
export function MapEditor({ value, numbers, locked, label, onChange }: { value: unknown; numbers: boolean; locked: boolean; label: string; onChange: (map: Record<string, string | number>) => void }) {
  const { t } = useTranslation();
  const [rows, setRows] = useState<MapRow[]>(() => mapRowsOf(value));
  // The table last handed on; a value from outside that differs (a discard, a save read back) restarts the rows.
  const sent = useRef(JSON.stringify(mapOfRows(rows, numbers)));
  useEffect(() => {
    const incoming = JSON.stringify(value ?? {});
    if (incoming !== sent.current) {
      const next = mapRowsOf(value);
      setRows(next);
      sent.current = JSON.stringify(mapOfRows(next, numbers));
    }
  }, [value, numbers]);
  const update = (next: MapRow[]) => {
    setRows(next);
    const map = mapOfRows(next, numbers);
    const text = JSON.stringify(map);
    if (text !== sent.current) {
      sent.current = text;
      onChange(map);
    }
  };
  const twice = duplicateKeys(rows);
  const change = (id: number, patch: (row: MapRow) => MapRow) => update(rows.map((row) => (row.id === id ? patch(row) : row)));
  return (
    <div className="stack" data-testid="config-map" aria-label={label}>
      {rows.map((row) => (
        <div key={row.id} className="row" data-testid="config-map-row">
          <input
            type="text"
            disabled={locked}
            value={row.key}
            aria-label={t('config.map_key')}
            placeholder={t('config.map_key')}
            aria-invalid={twice.has(row.key.trim())}
            onChange={(event) => change(row.id, (current) => ({ ...current, key: event.target.value }))}
            data-testid="config-map-key"
          />
          <input
            type={numbers ? 'number' : 'text'}
            disabled={locked}
            value={row.value}
            aria-label={t('config.map_value')}
            placeholder={t('config.map_value')}
            onChange={(event) => change(row.id, (current) => typeRowValue(current, event.target.value, numbers))}
            onBlur={() => change(row.id, (current) => leaveRowValue(current, numbers))}
            data-testid="config-map-value"
          />
          {twice.has(row.key.trim()) && (
            <small className="form-error" data-testid="config-map-duplicate">
              {t('config.duplicate_key')}
            </small>
          )}
          {!locked && (
            <button type="button" onClick={() => update(rows.filter((other) => other.id !== row.id))} data-testid="config-map-remove">
              {t('config.remove')}
            </button>
          )}
        </div>
      ))}
      {!locked && (
        <div className="row">
          <button type="button" onClick={() => setRows([...rows, emptyMapRow()])} data-testid="config-map-add">
            {t('config.add')}
          </button>
        </div>
      )}
    </div>
  );
}

const itemText = (item: unknown) => JSON.stringify(item, null, 2);

/** One collapsible JSON editor per list item; a text that does not parse leaves its item as it was. */
export function StructListEditor({ value, schema, item, locked, onChange }: { value: unknown; schema: unknown; item: unknown; locked: boolean; onChange: (list: unknown[]) => void }) {
  const { t } = useTranslation();
  const items = Array.isArray(value) ? value : [];
  const [texts, setTexts] = useState<string[]>(() => items.map(itemText));
  const sent = useRef(JSON.stringify(items));
  useEffect(() => {
    const incoming = JSON.stringify(Array.isArray(value) ? value : []);
    if (incoming !== sent.current) {
      sent.current = incoming;
      setTexts((Array.isArray(value) ? value : []).map(itemText));
    }
  }, [value]);
  const hand = (list: unknown[], nextTexts: string[]) => {
    setTexts(nextTexts);
    const text = JSON.stringify(list);
    if (text !== sent.current) {
      sent.current = text;
      onChange(list);
    }
  };
  const edit = (index: number, text: string) => {
    const nextTexts = texts.map((old, at) => (at === index ? text : old));
    try {
      const parsed = JSON.parse(text) as unknown;
      hand(items.map((old, at) => (at === index ? parsed : old)), nextTexts);
    } catch {
      setTexts(nextTexts);
    }
  };
  return (
    <div className="stack" data-testid="config-list">
      {items.map((entry, index) => {
        const text = texts[index] ?? itemText(entry);
        return (
          <details key={index} className="config-list-item" data-testid="config-list-item">
            <summary>{structItemTitle(entry, index)}</summary>
            <textarea
              rows={Math.min(20, Math.max(4, text.split('\n').length))}
              spellCheck={false}
              disabled={locked}
              value={text}
              onChange={(event) => edit(index, event.target.value)}
              onBlur={() => setTexts(texts.map((old, at) => (at === index ? itemText(items[index]) : old)))}
              aria-label={structItemTitle(entry, index)}
            />
            {!locked && (
              <button
                type="button"
                onClick={() =>
                  hand(
                    items.filter((_, at) => at !== index),
                    texts.filter((_, at) => at !== index),
                  )
                }
                data-testid="config-list-remove"
              >
                {t('config.remove')}
              </button>
            )}
          </details>
        );
      })}
      {!locked && (
        <div className="row">
          <button
            type="button"
            onClick={() => {
              const added = structDefaults(schema, item);
              hand([...items, added], [...texts, itemText(added)]);
            }}
            data-testid="config-list-add"
          >
            {t('config.add')}
          </button>
        </div>
      )}
    </div>
  );
}

interface ModelEntry {
  id?: string;
  provider?: string;
}

/** The chain of one task in rows, plus an empty one; saved as one write of the task's list. */
function ChainDialog({ task, title, chain, onClose }: { task: string; title: string; chain: string[]; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const providers = useRead(queryKeys.providers.lists(), listProviders, 'providers');
  const models = useRead(queryKeys.models.list(), async () => ((await listModels()) as { models?: ModelEntry[] }).models ?? [], 'models');
  const [rows, setRows] = useState<string[]>([...chain, '']);
  const [saving, setSaving] = useState(false);
  const suggestions = chainSuggestions(models.data ?? []);
  const listId = `aux-models-${task}`;
  const save = async () => {
    const checked = checkChain(rows, knownProviders(providers.data ?? [], models.data ?? []));
    if ('bad' in checked) {
      uiStore().addToast(t('config.aux_unknown_provider', { bad: checked.bad.join(', '), known: checked.known.join(', ') }), 'error');
      return;
    }
    setSaving(true);
    try {
      await setConfigValue(`llm.auxiliary.${task}`, checked.chain);
      uiStore().addToast(t('config.saved'), 'success');
      void client.invalidateQueries({ queryKey: ['config'] });
      onClose();
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('config.aux_save_failed')), 'error');
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={title} testId="config-aux-dialog">
      <div className="stack">
        <datalist id={listId}>
          {suggestions.map((entry) => (
            <option key={entry} value={entry} />
          ))}
        </datalist>
        {rows.map((row, index) => (
          <div key={index} className="row">
            <input
              type="text"
              className="grow"
              list={listId}
              placeholder="provider:model"
              value={row}
              onChange={(event) => setRows(rows.map((old, at) => (at === index ? event.target.value : old)))}
              aria-label={`${title} ${index + 1}`}
              data-testid="config-aux-row"
            />
            <button type="button" aria-label={t('config.remove')} onClick={() => setRows(rows.filter((_, at) => at !== index))}>
              ×
            </button>
          </div>
        ))}
        <div className="row">
          <button type="button" onClick={() => setRows([...rows, ''])} data-testid="config-aux-add">
            {t('config.aux_add_model')}
          </button>
          <span className="grow" />
          <button type="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={saving} onClick={() => void save()} data-testid="config-aux-save">
            {t('common.save')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** Which model each internal side task uses: one row per task the daemon names. */
export function AuxChainsEditor({ tasks, config, locked }: { tasks: string[]; config: unknown; locked: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<string | null>(null);
  const label = (task: string) => t(`config.auxiliary_task_${task}`, { defaultValue: task.replace(/_/g, ' ') });
  return (
    <div className="card stack" data-testid="config-aux">
      <div className="row wrap">
        <strong>{t('config.aux_title')}</strong>
        <Badge variant="success">{t('config.hot_reload')}</Badge>
      </div>
      <small className="muted">{t('config.aux_help')}</small>
      {tasks.map((task) => {
        const chain = auxChainOf(config, task);
        return (
          <div key={task} className="row" data-testid="config-aux-task" data-task={task}>
            <span className="grow">{label(task)}</span>
            <code className="small" data-testid="config-aux-chain">
              {chain.length > 0 ? chain.join(' → ') : t('config.aux_primary')}
            </code>
            {!locked && (
              <button type="button" onClick={() => setOpen(task)} data-testid="config-aux-edit">
                {t('config.aux_edit')}
              </button>
            )}
          </div>
        );
      })}
      {open !== null && <ChainDialog task={open} title={label(open)} chain={auxChainOf(config, open)} onClose={() => setOpen(null)} />}
    </div>
  );
}
