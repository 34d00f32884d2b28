// The workflow editor's own template browser: templates found by the
// daemon's search, one chosen with its parameters filled from their
// defaults, and "Use Template" turning it into a workflow that the editor
// then opens.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { instantiateWorkflowTemplate, listWorkflowTemplates } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { Modal } from '../components/Modal';
import { Badge, InlineEmpty, SearchField, readState } from '../components/ui';
import { type WorkflowParam, type WorkflowTemplate, localisedTemplate } from '../lib/workflows';
import { uiStore } from '../shell/preferences';

const SEARCH_SETTLE_MS = 250;

const isNumberParam = (param: WorkflowParam) => ['number', 'integer', 'float'].includes(param.param_type);

/** The text a parameter's input starts with: its default, or empty. */
export function parameterStartText(param: WorkflowParam): string {
  if (param.default === undefined || param.default === null) return '';
  return typeof param.default === 'string' ? param.default : JSON.stringify(param.default);
}

/** The instantiation request: number parameters as numbers (left out when not one), the rest as text; blanks left out. */
export function templateParameterValues(params: WorkflowParam[], texts: Record<string, string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const param of params) {
    const text = (texts[param.name] ?? parameterStartText(param)).trim();
    if (text === '') continue;
    if (isNumberParam(param)) {
      const value = Number(text);
      if (Number.isFinite(value)) out[param.name] = value;
    } else out[param.name] = text;
  }
  return out;
}

export function CanvasTemplateBrowser({ onClose, onInstantiated }: { onClose: () => void; onInstantiated: (workflowId: string) => void }) {
  const { t, i18n } = useTranslation();
  const [search, setSearch] = useState('');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<WorkflowTemplate | null>(null);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const templates = useRead(['workflows', 'templates', 'search', query], async () => (await listWorkflowTemplates(query || undefined)) as unknown as WorkflowTemplate[], 'pageList');
  // The daemon searches once the typing settles, not on every key.
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const onSearch = (text: string) => {
    setSearch(text);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setQuery(text.trim()), SEARCH_SETTLE_MS);
  };
  const use = async () => {
    if (!chosen) return;
    setBusy(true);
    try {
      const made = (await instantiateWorkflowTemplate(chosen.id, templateParameterValues(chosen.parameters ?? [], texts))) as { workflow_id?: string } | null;
      if (!made?.workflow_id) throw new Error(t('canvas.template_instantiate_failed'));
      onInstantiated(made.workflow_id);
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('canvas.template_instantiate_failed')), 'error');
    } finally {
      setBusy(false);
    }
  };
  const list = (templates.data ?? []).filter((template) => typeof template.id === 'string');
  return (
    <Modal isOpen onClose={onClose} title={t('canvas.browse_templates')} testId="canvas-template-browser">
      <SearchField value={search} onChange={onSearch} placeholder={t('workflows.template_search')} testId="canvas-template-search" />
      <div className="row dock-split">
        <div>
          {readState(templates, t('common.error')) ??
            (list.length === 0 ? (
              <InlineEmpty text={t('workflows.template_empty')} />
            ) : (
              <ul className="list small">
                {list.map((template) => (
                  <li key={template.id}>
                    <button
                      type="button"
                      className="wide-button"
                      aria-pressed={chosen?.id === template.id}
                      data-testid="canvas-template"
                      onClick={() => {
                        setChosen(template);
                        setTexts({});
                      }}
                    >
                      {localisedTemplate(template, i18n.language).name}
                    </button>
                  </li>
                ))}
              </ul>
            ))}
        </div>
        {chosen && (
          <div className="grow" data-testid="canvas-template-detail">
            <h3>{localisedTemplate(chosen, i18n.language).name}</h3>
            <p className="small">{localisedTemplate(chosen, i18n.language).description}</p>
            <div className="row wrap small">
              <Badge>{chosen.category || t('workflows.template_uncategorized')}</Badge>
              {(chosen.tags ?? []).map((tag) => (
                <span key={tag} className="chip small">
                  {tag}
                </span>
              ))}
            </div>
            {(chosen.parameters ?? []).length > 0 && (
              <fieldset>
                <legend>{t('canvas.template_parameters')}</legend>
                {(chosen.parameters ?? []).map((param) => (
                  <label key={param.name} className="field">
                    <span>
                      {param.name}
                      {param.required ? ' *' : ''}
                    </span>
                    <input
                      type={isNumberParam(param) ? 'number' : 'text'}
                      value={texts[param.name] ?? parameterStartText(param)}
                      onChange={(event) => setTexts((current) => ({ ...current, [param.name]: event.target.value }))}
                    />
                    {param.description && <small className="muted">{param.description}</small>}
                  </label>
                ))}
              </fieldset>
            )}
            <div className="row end">
              <button type="button" className="primary" disabled={busy} onClick={() => void use()} data-testid="canvas-template-use">
                {t('workflows.template_use')}
              </button>
            </div>
          </div>
        )}
      </div>
    </Modal>
  );
}
