// The workflow editor: nodes from the library placed on a grid, joined by
// connections, each agent-bound node becoming one workflow step. It opens a
// saved workflow (search parameter `wf`) or the unsaved draft, saves,
// runs, dry-runs and exports the workflow.

import { type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { Link, useNavigate, useSearch } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { type RunAnswer, automationKeys, dryRunWorkflow, getWorkflow, runWorkflow } from '../api/automation';
import { errorDisplay } from '../api/client';
import { createWorkflow, saveWorkflowAsTemplate, updateWorkflow } from '../api/endpoints';
import { useAgentList } from '../api/hooks';
import { Modal } from '../components/Modal';
import { Badge, PageHeader } from '../components/ui';
import { CanvasTemplateBrowser } from './CanvasTemplates';
import { downloadBytes } from '../lib/format';
import {
  type GraphEdge,
  type GraphNode,
  type NodeData,
  DEFAULT_STEP_TIMEOUT_SECS,
  NODE_KINDS,
  NODE_WIDTH,
  boundCount,
  connect,
  type History,
  autoLayout,
  graphToSteps,
  recordSnapshot,
  redo,
  undo,
  importGraph,
  kindOf,
  newNode,
  removeNode,
  resultText,
  snap,
  workflowToGraph,
  TEMPLATE_HANDOFF_KEY,
  readTemplateHandoff,
} from '../lib/workflows';
import { uiStore } from '../shell/preferences';

const DRAFT_KEY = 'canvasDraft';
const NODE_HEIGHT = 72;
const STEP_MODES = ['sequential', 'fan_out', 'collect', 'conditional', 'loop'];
const ERROR_MODES = ['fail', 'skip', 'retry'];

interface Graph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

function readDraft(): (Graph & { workflowName?: string; workflowDescription?: string }) | null {
  const text = window.sessionStorage.getItem(DRAFT_KEY);
  if (!text) return null;
  try {
    const draft = JSON.parse(text) as Graph & { workflowName?: string; workflowDescription?: string };
    if (Array.isArray(draft.nodes) && Array.isArray(draft.edges)) return draft;
  } catch {
    // A draft that does not parse is dropped below.
  }
  window.sessionStorage.removeItem(DRAFT_KEY);
  return null;
}

function NodePanel({ node, nodes, onSave, onDelete, onClose }: { node: GraphNode; nodes: GraphNode[]; onSave: (data: NodeData) => void; onDelete: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const agents = useAgentList();
  const [data, setData] = useState<NodeData>({
    ...node.data,
    radurSource: node.data.radurSource ?? (node.data.radurType ? 'type' : node.data.radurName && !node.data.radurId ? 'name' : 'instance'),
  });
  const set = (patch: Partial<NodeData>) => setData((current) => ({ ...current, ...patch }));
  const rows = agents.data?.items ?? [];
  const bound = (data.radurSource === 'instance' && data.radurId) || (data.radurSource === 'name' && data.radurName?.trim()) || (data.radurSource === 'type' && data.radurType?.trim());
  const others = nodes.filter((other) => other.id !== node.id && kindOf(other.data.nodeType).bindable);
  const save = () => {
    const out: NodeData = { ...data };
    // Only the binding of the chosen source is kept.
    if (out.radurSource !== 'instance') delete out.radurId;
    if (out.radurSource !== 'type') delete out.radurType;
    if (out.radurSource === 'instance') out.radurName = rows.find((row) => row.id === out.radurId)?.name;
    if (out.stepMode !== 'conditional') delete out.condition;
    if (out.stepMode !== 'loop') {
      delete out.until;
      delete out.maxIterations;
    }
    if (out.errorMode !== 'retry') delete out.maxRetries;
    if (!out.outputVar) delete out.outputVar;
    if (!out.dependsOn || out.dependsOn.length === 0) delete out.dependsOn;
    out.requiredSkills = [...new Set((out.requiredSkills ?? []).map((skill) => skill.trim()).filter((skill) => skill !== ''))];
    onSave(out);
  };
  return (
    <Modal isOpen onClose={onClose} title={data.label || node.id} variant="drawer-right" testId="canvas-node-panel">
      <div className="stack">
        <label>
          {t('canvas.label')}
          <input value={data.label ?? ''} onChange={(event) => set({ label: event.target.value })} data-testid="node-label" />
        </label>
        <label>
          {t('canvas.description')}
          <input value={data.description ?? ''} onChange={(event) => set({ description: event.target.value })} />
        </label>
        <label>
          {t('canvas.radur_source')}
          <select value={data.radurSource} onChange={(event) => set({ radurSource: event.target.value as NodeData['radurSource'] })} data-testid="node-source">
            <option value="instance">{t('canvas.source_instance')}</option>
            <option value="name">{t('canvas.source_name')}</option>
            <option value="type">{t('canvas.source_type')}</option>
          </select>
        </label>
        {data.radurSource === 'instance' && (
          <select aria-label={t('canvas.source_instance')} value={data.radurId ?? ''} onChange={(event) => set({ radurId: event.target.value })} data-testid="node-agent">
            <option value="">{t('canvas.no_radur')}</option>
            {rows.map((row) => (
              <option key={row.id} value={row.id}>
                {row.name}
                {row.state && row.state !== 'Running' ? ` (${row.state})` : ''}
              </option>
            ))}
          </select>
        )}
        {data.radurSource === 'name' && (
          <label>
            <input list="canvas-agent-names" value={data.radurName ?? ''} onChange={(event) => set({ radurName: event.target.value })} data-testid="node-agent-name" />
            <datalist id="canvas-agent-names">
              {rows.map((row) => (
                <option key={row.id} value={row.name} />
              ))}
            </datalist>
            <small className="muted">{t('canvas.name_hint')}</small>
          </label>
        )}
        {data.radurSource === 'type' && (
          <label>
            <input value={data.radurType ?? ''} onChange={(event) => set({ radurType: event.target.value })} />
            <small className="muted">{t('canvas.type_hint')}</small>
          </label>
        )}
        <label>
          {t('canvas.session')}
          <select value={data.sessionMode ?? ''} onChange={(event) => set({ sessionMode: (event.target.value || undefined) as NodeData['sessionMode'] })}>
            <option value="">{t('canvas.session_default')}</option>
            <option value="persistent">{t('canvas.session_persistent')}</option>
            <option value="new">{t('canvas.session_new')}</option>
          </select>
        </label>
        <label>
          {t('canvas.skills')}
          <input value={(data.requiredSkills ?? []).join(', ')} onChange={(event) => set({ requiredSkills: event.target.value.split(',') })} />
          <small className="muted">{t('canvas.skills_hint')}</small>
        </label>
        {bound && (
          <>
            <label>
              {t('canvas.prompt')}
              <textarea rows={4} value={data.prompt ?? data.description ?? ''} onChange={(event) => set({ prompt: event.target.value })} data-testid="node-prompt" />
            </label>
            <label>
              {t('canvas.mode')}
              <select value={data.stepMode ?? 'sequential'} onChange={(event) => set({ stepMode: event.target.value })}>
                {STEP_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {t(`canvas.mode_${mode}`)}
                  </option>
                ))}
              </select>
            </label>
            {data.stepMode === 'conditional' && (
              <label>
                {t('canvas.condition')}
                <input value={data.condition ?? ''} onChange={(event) => set({ condition: event.target.value })} />
              </label>
            )}
            {data.stepMode === 'loop' && (
              <>
                <label>
                  {t('canvas.until')}
                  <input value={data.until ?? ''} onChange={(event) => set({ until: event.target.value })} />
                </label>
                <label>
                  {t('canvas.max_iterations')}
                  <input type="number" min={1} max={100} value={data.maxIterations ?? 5} onChange={(event) => set({ maxIterations: Number(event.target.value) })} />
                </label>
              </>
            )}
            <label>
              {t('canvas.error_mode')}
              <select value={data.errorMode ?? 'fail'} onChange={(event) => set({ errorMode: event.target.value })}>
                {ERROR_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {t(`canvas.error_${mode}`)}
                  </option>
                ))}
              </select>
            </label>
            {data.errorMode === 'retry' && (
              <label>
                {t('canvas.max_retries')}
                <input type="number" min={1} max={10} value={data.maxRetries ?? 3} onChange={(event) => set({ maxRetries: Number(event.target.value) })} />
              </label>
            )}
            <label>
              {t('canvas.timeout')}
              <input type="number" min={10} max={3600} value={data.timeoutSecs ?? DEFAULT_STEP_TIMEOUT_SECS} onChange={(event) => set({ timeoutSecs: Number(event.target.value) })} />
            </label>
            <label>
              {t('canvas.output_var')}
              <input value={data.outputVar ?? ''} onChange={(event) => set({ outputVar: event.target.value })} />
            </label>
            {others.length > 0 && (
              <fieldset>
                <legend>{t('canvas.depends_on')}</legend>
                {others.map((other) => (
                  <label key={other.id} className="row">
                    <input
                      type="checkbox"
                      checked={(data.dependsOn ?? []).includes(other.id)}
                      onChange={(event) =>
                        set({ dependsOn: event.target.checked ? [...(data.dependsOn ?? []), other.id] : (data.dependsOn ?? []).filter((entry) => entry !== other.id) })
                      }
                    />
                    {other.data.label || other.id}
                  </label>
                ))}
              </fieldset>
            )}
          </>
        )}
        <div className="row end">
          <button type="button" className="danger" onClick={onDelete} data-testid="node-delete">
            {t('common.delete')}
          </button>
          <button type="button" className="primary" onClick={save} data-testid="node-save">
            {t('common.save')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function CanvasPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const navigate = useNavigate();
  const search = useSearch({ strict: false }) as { wf?: string; t?: number };
  const [graph, setGraph] = useState<Graph>({ nodes: [], edges: [] });
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [linkFrom, setLinkFrom] = useState<string | null>(null);
  const [running, setRunning] = useState<'run' | 'dry' | null>(null);
  const [runInputText, setRunInputText] = useState('');
  const [popover, setPopover] = useState<'run' | 'dry' | null>(null);
  const [result, setResult] = useState<RunAnswer | null>(null);
  const [error, setError] = useState('');
  const [browsing, setBrowsing] = useState(false);
  const drag = useRef<{ id: string; dx: number; dy: number; before: Graph; moved: boolean } | null>(null);
  const [history, setHistory] = useState<History<Graph>>({ past: [], future: [] });
  // Every structural change keeps the graph before it for undo.
  const change = (next: (current: Graph) => Graph) => {
    setHistory((h) => recordSnapshot(h, graph));
    setGraph(next);
  };
  const step = (direction: 'undo' | 'redo') => {
    const moved = (direction === 'undo' ? undo : redo)(history, graph);
    if (!moved) return;
    setHistory(moved.history);
    setGraph(moved.value);
  };
  const board = useRef<HTMLDivElement>(null);
  const loadedFor = useRef('');

  // Load once for each pair of `t` and `wf`: the saved workflow, else the draft.
  useEffect(() => {
    const key = `${search.t ?? ''}|${search.wf ?? ''}`;
    if (loadedFor.current === key) return;
    loadedFor.current = key;
    // A graph handed over from the workflows page (a template) comes first, once.
    const handed = window.sessionStorage.getItem(TEMPLATE_HANDOFF_KEY);
    if (handed !== null) {
      window.sessionStorage.removeItem(TEMPLATE_HANDOFF_KEY);
      const template = readTemplateHandoff(handed);
      if (template) {
        setGraph({ nodes: template.nodes, edges: template.edges });
        setName(template.name);
        setDescription(template.description);
        setOpenId(template.workflowId ?? null);
        return;
      }
      setError(t('canvas.template_load_failed'));
    }
    if (search.wf) {
      const id = search.wf;
      getWorkflow(id)
        .then((detail) => {
          setGraph(workflowToGraph(detail));
          setName(detail.name ?? '');
          setDescription(detail.description ?? '');
          setOpenId(id);
        })
        .catch((failure) => {
          setError(errorDisplay(failure, t('canvas.load_failed')));
          setGraph({ nodes: [], edges: [] });
          setOpenId(null);
        });
      return;
    }
    const draft = readDraft();
    setOpenId(null);
    setGraph(draft ? { nodes: draft.nodes, edges: draft.edges } : { nodes: [], edges: [] });
    setName(draft?.workflowName ?? '');
    setDescription(draft?.workflowDescription ?? '');
  }, [search.t, search.wf, t]);

  // An unsaved graph is kept as the draft; an open workflow has none.
  useEffect(() => {
    if (openId || search.wf) {
      window.sessionStorage.removeItem(DRAFT_KEY);
      return;
    }
    if (graph.nodes.length === 0 && graph.edges.length === 0 && !name.trim() && !description.trim()) window.sessionStorage.removeItem(DRAFT_KEY);
    else window.sessionStorage.setItem(DRAFT_KEY, JSON.stringify({ ...graph, workflowName: name, workflowDescription: description }));
  }, [graph, name, description, openId, search.wf]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'z') {
        event.preventDefault();
        step(event.shiftKey ? 'redo' : 'undo');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const steps = boundCount(graph.nodes);
  const save = async (implicit = false): Promise<string | null> => {
    const trimmed = name.trim() || (implicit ? 'Untitled Workflow' : '');
    if (!trimmed) {
      setError(t('canvas.name_required'));
      return null;
    }
    const stepList = graphToSteps(graph.nodes);
    if (stepList.length === 0) {
      setError(t('canvas.no_steps'));
      return null;
    }
    const body = { name: trimmed, description, steps: stepList, layout: graph };
    try {
      let id = openId;
      if (id) await updateWorkflow(id, body);
      else {
        const answer = (await createWorkflow(body)) as { id?: unknown };
        if (typeof answer.id !== 'string') throw new Error(t('canvas.create_failed'));
        id = answer.id;
      }
      setOpenId(id);
      window.sessionStorage.removeItem(DRAFT_KEY);
      loadedFor.current = `${search.t ?? ''}|${id}`;
      void navigate({ to: '/canvas', search: { wf: id, t: search.t }, replace: true } as never);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
      uiStore().addToast(t('canvas.saved'), 'success');
      return id;
    } catch (failure) {
      setError(errorDisplay(failure, t('common.error')));
      return null;
    }
  };
  const saveAsTemplate = async () => {
    setError('');
    if (!openId) {
      setError(t('canvas.save_first_template'));
      return;
    }
    try {
      await saveWorkflowAsTemplate(openId);
      void client.invalidateQueries({ queryKey: ['workflows', 'templates'] });
      uiStore().addToast(t('canvas.saved_as_template'), 'success');
    } catch (failure) {
      setError(errorDisplay(failure, t('common.error')));
    }
  };
  const start = async (mode: 'run' | 'dry') => {
    setError('');
    let id = openId;
    if (mode === 'run' && !id && graph.nodes.length > 0) id = await save(true);
    if (!id) {
      if (mode === 'dry') setError(t('canvas.no_steps'));
      return;
    }
    setRunning(mode);
    try {
      setResult(mode === 'run' ? await runWorkflow(id, runInputText) : ((await dryRunWorkflow(id, runInputText)) as RunAnswer));
      setPopover(null);
    } catch (failure) {
      setError(errorDisplay(failure, t('workflows.run_failed')));
    } finally {
      setRunning(null);
      void client.invalidateQueries({ queryKey: automationKeys.workflows });
    }
  };
  const clear = () => {
    setGraph({ nodes: [], edges: [] });
    setName('');
    setDescription('');
    setOpenId(null);
    setResult(null);
    // The graph in hand is what the bare route shows; it is not loaded again.
    loadedFor.current = '|';
    void navigate({ to: '/canvas', search: {}, replace: true } as never);
  };
  const exportGraph = () => {
    downloadBytes(JSON.stringify({ ...graph, name, description }, null, 2), `${name.trim() || 'workflow'}.json`, 'application/json');
    uiStore().addToast(t('canvas.exported'), 'success');
  };
  const importFile = async (file: File | undefined) => {
    if (!file) return;
    let graphFile: ReturnType<typeof importGraph> = null;
    try {
      graphFile = importGraph(JSON.parse(await file.text()));
    } catch {
      graphFile = null;
    }
    if (!graphFile) {
      setError(t('canvas.invalid_file'));
      return;
    }
    setError('');
    change(() => ({ nodes: graphFile!.nodes, edges: graphFile!.edges }));
    setName(graphFile.name ?? '');
    setDescription(graphFile.description ?? '');
    // An imported graph is a new workflow: saving creates it.
    setOpenId(null);
    // The graph in hand is what the bare route shows; it is not loaded again.
    loadedFor.current = '|';
    void navigate({ to: '/canvas', search: {}, replace: true } as never);
    uiStore().addToast(t('canvas.imported'), 'success');
  };
  const addNode = (nodeType: string) => {
    const kind = kindOf(nodeType);
    const node = newNode(kind, { label: t(`canvas.node_types.${nodeType}.label`), description: t(`canvas.node_types.${nodeType}.description`) }, graph.nodes);
    setGraph((current) => ({ ...current, nodes: [...current.nodes, node] }));
  };
  const onPointerDown = (event: ReactPointerEvent, node: GraphNode) => {
    const box = board.current?.getBoundingClientRect();
    if (!box) return;
    drag.current = { id: node.id, dx: event.clientX - box.left - node.position.x, dy: event.clientY - box.top - node.position.y, before: graph, moved: false };
    (event.target as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const box = board.current?.getBoundingClientRect();
    const moving = drag.current;
    if (!box || !moving) return;
    const x = Math.max(0, snap(event.clientX - box.left - moving.dx));
    const y = Math.max(0, snap(event.clientY - box.top - moving.dy));
    moving.moved = true;
    setGraph((current) => ({ ...current, nodes: current.nodes.map((node) => (node.id === moving.id ? { ...node, position: { x, y } } : node)) }));
  };
  const centre = (id: string) => {
    const node = graph.nodes.find((entry) => entry.id === id);
    return node ? { x: node.position.x + NODE_WIDTH / 2, y: node.position.y + NODE_HEIGHT / 2 } : null;
  };
  const editingNode = graph.nodes.find((node) => node.id === editing) ?? null;
  const width = Math.max(1200, ...graph.nodes.map((node) => node.position.x + NODE_WIDTH + 80));
  const height = Math.max(420, ...graph.nodes.map((node) => node.position.y + NODE_HEIGHT + 80));
  return (
    <section className="page" data-testid="canvas-page">
      <PageHeader
        title={t('canvas.title')}
        subtitle={t('canvas.subtitle')}
        badge={<Badge>{t('canvas.steps_count', { count: steps })}</Badge>}
        actions={
          <Link to="/workflows" className="button">
            {t('canvas.back')}
          </Link>
        }
      />
      <div className="toolbar wrap">
        <input placeholder={t('canvas.workflow_name')} aria-label={t('canvas.workflow_name')} value={name} onChange={(event) => setName(event.target.value)} data-testid="canvas-name" />
        <input placeholder={t('canvas.description')} aria-label={t('canvas.description')} value={description} onChange={(event) => setDescription(event.target.value)} />
        <button type="button" className="primary" disabled={!name.trim() || graph.nodes.length === 0} onClick={() => void save()} data-testid="canvas-save">
          {t('common.save')}
        </button>
        <button type="button" onClick={() => void saveAsTemplate()} data-testid="canvas-save-template">
          {t('canvas.save_as_template')}
        </button>
        <button type="button" onClick={() => setBrowsing(true)} data-testid="canvas-browse-templates">
          {t('canvas.browse_templates')}
        </button>
        <button type="button" disabled={running !== null || (!openId && steps === 0)} onClick={() => setPopover('run')} data-testid="canvas-run">
          {t('canvas.run')}
        </button>
        <button type="button" disabled={running !== null} onClick={() => setPopover('dry')} data-testid="canvas-dry-run">
          {t('workflows.dry_run')}
        </button>
        <button type="button" disabled={history.past.length === 0} onClick={() => step('undo')} data-testid="canvas-undo">
          {t('canvas.undo')}
        </button>
        <button type="button" disabled={history.future.length === 0} onClick={() => step('redo')}>
          {t('canvas.redo')}
        </button>
        <button type="button" onClick={() => change((current) => ({ ...current, nodes: autoLayout(current.nodes, current.edges) }))} data-testid="canvas-layout">
          {t('canvas.auto_layout')}
        </button>
        <button type="button" onClick={exportGraph}>
          {t('canvas.export')}
        </button>
        <label className="button">
          {t('canvas.import')}
          <input
            type="file"
            accept=".json,application/json"
            hidden
            onChange={(event) => {
              void importFile(event.target.files?.[0]);
              event.target.value = '';
            }}
            data-testid="canvas-import"
          />
        </label>
        <button type="button" onClick={clear}>
          {t('canvas.new')}
        </button>
      </div>
      {browsing && (
        <CanvasTemplateBrowser
          onClose={() => setBrowsing(false)}
          onInstantiated={(id) => {
            setBrowsing(false);
            void client.invalidateQueries({ queryKey: ['workflows'] });
            void navigate({ to: '/canvas', search: { wf: id, t: Date.now() } } as never);
          }}
        />
      )}
      {error && (
        <p className="form-error" role="alert" data-testid="canvas-error">
          {error}{' '}
          <button type="button" className="link" onClick={() => setError('')}>
            ×
          </button>
        </p>
      )}
      <div className="row wrap" data-testid="canvas-library">
        {(['triggers', 'logic', 'actions'] as const).map((group) => (
          <div key={group} className="row wrap">
            <strong className="small">{t(`canvas.group_${group}`)}</strong>
            {NODE_KINDS.filter((kind) => kind.group === group).map((kind) => (
              <button key={kind.nodeType} type="button" onClick={() => addNode(kind.nodeType)} data-testid={`canvas-add-${kind.nodeType}`} title={t(`canvas.node_types.${kind.nodeType}.description`)}>
                <span style={{ color: kind.color }}>{kind.icon}</span> {t(`canvas.node_types.${kind.nodeType}.label`)}
              </button>
            ))}
          </div>
        ))}
      </div>
      {linkFrom && <p className="small muted">{t('canvas.connect_hint')}</p>}
      <div className="canvas-board" ref={board} style={{ position: 'relative', overflow: 'auto', minHeight: 420 }} onPointerMove={onPointerMove} onPointerUp={() => {
          // The end of a drag keeps the graph from before it.
          const ended = drag.current;
          if (ended?.moved) setHistory((h) => recordSnapshot(h, ended.before));
          drag.current = null;
        }} data-testid="canvas-board">
        <svg width={width} height={height} style={{ position: 'absolute', inset: 0 }} aria-hidden>
          {graph.edges
            .filter((edge) => edge.hidden !== true)
            .map((edge) => {
              const from = centre(edge.source);
              const to = centre(edge.target);
              if (!from || !to) return null;
              return (
                <line
                  key={edge.id}
                  x1={from.x + NODE_WIDTH / 2}
                  y1={from.y}
                  x2={to.x - NODE_WIDTH / 2}
                  y2={to.y}
                  stroke="currentColor"
                  strokeDasharray={(edge.style?.strokeDasharray as string | undefined) ?? undefined}
                  strokeWidth={running === 'run' ? 3 : 1.5}
                  style={{ pointerEvents: 'stroke', cursor: 'pointer' }}
                  onClick={() => change((current) => ({ ...current, edges: current.edges.filter((entry) => entry.id !== edge.id) }))}
                >
                  <title>{t('canvas.delete_connection')}</title>
                </line>
              );
            })}
        </svg>
        {graph.nodes
          .filter((node) => node.hidden !== true && node.type !== 'groupNode')
          .map((node) => {
            const kind = kindOf(node.data.nodeType);
            const binding = node.data.radurName || node.data.radurType || node.data.radurId;
            return (
              <div
                key={node.id}
                className={`card canvas-node${running === 'run' && binding ? ' running' : ''}`}
                style={{ position: 'absolute', left: node.position.x, top: node.position.y, width: NODE_WIDTH, minHeight: NODE_HEIGHT, borderLeft: `4px solid ${kind.color}`, touchAction: 'none' }}
                data-testid="canvas-node"
                data-node-id={node.id}
                onPointerDown={(event) => onPointerDown(event, node)}
                onDoubleClick={() => setEditing(node.id)}
              >
                <div className="row">
                  {kind.nodeType !== 'start' && (
                    <button type="button" className="small" aria-label={t('canvas.connect_in')} onClick={() => (linkFrom ? (change((current) => ({ ...current, edges: connect(current.edges, linkFrom, node.id) })), setLinkFrom(null)) : undefined)} data-testid="node-in">
                      ◀
                    </button>
                  )}
                  <button type="button" className="link grow" onClick={() => setEditing(node.id)} data-testid="node-open">
                    <strong>{node.data.label || node.id}</strong>
                  </button>
                  {kind.nodeType !== 'end' && (
                    <button type="button" className="small" aria-pressed={linkFrom === node.id} aria-label={t('canvas.connect_out')} onClick={() => setLinkFrom(linkFrom === node.id ? null : node.id)} data-testid="node-out">
                      ▶
                    </button>
                  )}
                </div>
                <p className="small muted">{binding ? binding : kind.bindable ? t('canvas.assign_hint') : node.data.description}</p>
              </div>
            );
          })}
      </div>
      {result && (
        <div className="card stack" data-testid="canvas-result">
          <strong>{t('workflows.run_result')}</strong>
          {result.run_id && <code className="small">{result.run_id.slice(0, 8)}…</code>}
          <pre className="small">{resultText(result)}</pre>
        </div>
      )}
      {popover && (
        <Modal isOpen onClose={() => setPopover(null)} title={popover === 'run' ? t('canvas.run') : t('workflows.dry_run')} testId="canvas-run-popover">
          <p className="small muted">{popover === 'run' ? t('canvas.run_hint', { input: '{{input}}' }) : t('canvas.dry_hint')}</p>
          <textarea
            rows={4}
            placeholder={t('canvas.run_placeholder')}
            value={runInputText}
            onChange={(event) => setRunInputText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) void start(popover);
            }}
            data-testid="canvas-run-input"
          />
          <div className="row end">
            <button type="button" className="primary" disabled={running !== null} onClick={() => void start(popover)} data-testid="canvas-run-go">
              {popover === 'run' ? t('canvas.run') : t('canvas.validate')}
            </button>
          </div>
        </Modal>
      )}
      {editingNode && (
        <NodePanel
          key={editingNode.id}
          node={editingNode}
          nodes={graph.nodes}
          onClose={() => setEditing(null)}
          onDelete={() => {
            change((current) => removeNode(current, editingNode.id));
            setEditing(null);
          }}
          onSave={(data) => {
            setGraph((current) => ({ ...current, nodes: current.nodes.map((node) => (node.id === editingNode.id ? { ...node, data } : node)) }));
            setEditing(null);
          }}
        />
      )}
    </section>
  );
}

