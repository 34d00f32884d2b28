// The workflow template marketplace of the workflows page: templates by
// category and search, each opened in the editor as a graph or turned into a
// workflow at once when it needs no parameters.

import { useMemo, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { instantiateWorkflowTemplate, listWorkflowTemplates } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { Badge, EmptyState, SearchField, readState } from '../components/ui';
import { TEMPLATE_HANDOFF_KEY, type WorkflowTemplate, cardParameters, localisedTemplate, templateCategories, templateGraph, visibleTemplates } from '../lib/workflows';

const MAX_TAGS = 5;
const TEMPLATES_FRESH_MS = 5 * 60_000;

export function WorkflowMarketplace() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const templates = useRead(['workflows', 'templates'], async () => (await listWorkflowTemplates()) as unknown as WorkflowTemplate[], 'pageList', { staleTime: TEMPLATES_FRESH_MS });
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const all = useMemo(() => (templates.data ?? []).filter((template) => typeof template.id === 'string'), [templates.data]);
  const shown = visibleTemplates(all, search, category, i18n.language);

  const openGraph = (template: WorkflowTemplate, workflowId?: string) => {
    const { name, description } = localisedTemplate(template, i18n.language);
    window.sessionStorage.setItem(TEMPLATE_HANDOFF_KEY, JSON.stringify({ ...templateGraph(template), name, description, workflowId }));
    window.sessionStorage.removeItem('canvasNodes');
    void navigate({ to: '/canvas', search: { t: Date.now() } } as never);
  };

  const use = async (template: WorkflowTemplate) => {
    if ((template.parameters ?? []).some((param) => param.required)) {
      openGraph(template);
      return;
    }
    setBusy(template.id);
    try {
      const made = (await instantiateWorkflowTemplate(template.id, {})) as { workflow_id?: string; id?: string } | null;
      const id = made?.workflow_id ?? made?.id;
      if (id) void navigate({ to: '/canvas', search: { wf: id, t: Date.now() } } as never);
      else openGraph(template);
    } catch {
      openGraph(template);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div data-testid="workflow-marketplace">
      <div className="toolbar">
        <SearchField value={search} onChange={setSearch} placeholder={t('workflows.template_search')} testId="template-search" />
      </div>
      <div className="row wrap" role="group" aria-label={t('workflows.template_categories')}>
        {templateCategories(all).map(({ category: id, count }) => (
          <button key={id ?? ''} type="button" className="chip" aria-pressed={category === id} onClick={() => setCategory(id)}>
            {id === null ? t('workflows.template_all') : id} <Badge>{count}</Badge>
          </button>
        ))}
      </div>
      {readState(templates, t('common.error')) ??
        (shown.length === 0 ? (
          <EmptyState title={t('workflows.template_empty')} />
        ) : (
          <div className="board">
            {shown.map((template) => {
              const { name, description } = localisedTemplate(template, i18n.language);
              const { shown: params, more } = cardParameters(template);
              return (
                <article key={template.id} className="card" data-testid="workflow-template" data-template-id={template.id}>
                  <div className="row wrap small">
                    <Badge>{template.category || t('workflows.template_uncategorized')}</Badge>
                    <span className="muted">{t('workflows.steps_count', { count: (template.steps ?? []).length })}</span>
                  </div>
                  <h3>{name}</h3>
                  <code className="small muted">{template.id}</code>
                  <p className="small">{description}</p>
                  {params.length > 0 && (
                    <p className="small muted">
                      {params.map((param) => `${param.name}${param.required ? '*' : ''}`).join(', ')}
                      {more > 0 && ` +${more}`}
                    </p>
                  )}
                  <div className="row wrap">
                    {(template.tags ?? []).slice(0, MAX_TAGS).map((tag) => (
                      <span key={tag} className="chip small">
                        {tag}
                      </span>
                    ))}
                  </div>
                  <div className="row end">
                    <button type="button" onClick={() => openGraph(template)}>
                      {t('workflows.template_preview')}
                    </button>
                    <button type="button" className="primary" disabled={busy !== null} onClick={() => void use(template)} data-testid="workflow-template-use">
                      {t('workflows.template_use')}
                    </button>
                  </div>
                </article>
              );
            })}
          </div>
        ))}
    </div>
  );
}
