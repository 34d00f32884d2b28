import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../api/cachePolicy';
import en from '../i18n/locales/en';
import { uiStore } from '../shell/preferences';
import { AgentToolsEditor } from './AgentToolsEditor';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** A daemon of the agent "a": its tool settings, a three-tool catalogue and a manifest whose version grows with each read. */
function daemon(settings: Record<string, unknown>, put: () => Response = () => new Response('{}', { status: 200 }), tools: () => Response = () => new Response(JSON.stringify(settings))) {
  const sent: Sent[] = [];
  let manifestReads = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? 'GET';
      const path = String(url).split('?')[0];
      sent.push({ method, path, body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined });
      if (path === '/api/tools') return new Response(JSON.stringify({ tools: [{ name: 'file_read' }, { name: 'file_write' }, { name: 'shell_exec' }] }));
      if (path === '/api/agents/a/manifest') {
        manifestReads += 1;
        return new Response('name = "a"\n', { headers: { ETag: `"v${manifestReads}"` } });
      }
      if (path === '/api/agents/a/tools') return method === 'PUT' ? put() : tools();
      return new Response('{}');
    }),
  );
  return sent;
}

function open() {
  const onClose = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <AgentToolsEditor agentId="a" name="writer" onClose={onClose} />
    </QueryClientProvider>,
  );
  return onClose;
}

const lastToast = () => uiStore().getState().toasts.at(-1);
const chipsOf = (testId: string) => Array.from(screen.getByTestId(testId).querySelectorAll('.chip > span')).map((chip) => chip.textContent);

function typeInto(testId: string, text: string) {
  const field = screen.getByTestId(testId).querySelector('input')!;
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key: 'Enter' });
}

describe('agent tools editor', () => {
  it('counts the lists against the catalogue, reports a tool in both lists, and saves with the blocklist winning under the version read at opening', async () => {
    const sent = daemon({ capabilities_tools: ['file_read', 'shell_exec'], tool_allowlist: ['file_read'], tool_blocklist: [], disabled: false });
    const onClose = open();
    expect((await screen.findByTestId('agent-tools-counts')).textContent).toBe('2 declared · 3 tools available · 1 allowed · 0 blocked');
    expect(screen.queryByTestId('agent-tools-conflicts')).toBeNull();
    // A catalogue tool picked from the offered options, and a pattern typed as free text.
    const allow = screen.getByTestId('agent-tools-allow').querySelector('input')!;
    fireEvent.focus(allow);
    fireEvent.change(allow, { target: { value: 'SHELL' } });
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['shell_exec']);
    fireEvent.mouseDown(screen.getByRole('option'));
    // The list closes once a choice is made, so it never stands over the fields below.
    expect(screen.queryAllByRole('option')).toEqual([]);
    typeInto('agent-tools-allow', 'mcp_*');
    typeInto('agent-tools-block', 'shell_exec');
    expect(chipsOf('agent-tools-allow')).toEqual(['file_read', 'shell_exec', 'mcp_*']);
    expect(screen.getByTestId('agent-tools-conflicts').textContent).toBe(
      '1 tools are in both lists. Blocklist wins and those tools will be removed from the allowlist when you save.',
    );
    expect(screen.getByTestId('agent-tools-counts').textContent).toBe('2 declared · 3 tools available · 3 allowed · 1 blocked');
    await waitFor(() => expect(sent.some((request) => request.path === '/api/agents/a/manifest')).toBe(true));
    fireEvent.click(screen.getByTestId('agent-tools-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(sent.find((request) => request.method === 'PUT')?.body).toEqual({
      capabilities_tools: ['file_read', 'shell_exec'],
      tool_allowlist: ['file_read', 'mcp_*'],
      tool_blocklist: ['shell_exec'],
      expected_version: 'v1',
    });
    expect(lastToast()).toMatchObject({ type: 'success', message: 'Tools updated. Conflicts were resolved in favor of the blocklist.' });
  });

  it('re-reads the manifest after a refused save, so the next save carries the newer version', async () => {
    const sent = daemon({ capabilities_tools: [], tool_allowlist: [], tool_blocklist: [], disabled: false }, () =>
      new Response(JSON.stringify({ error: 'Stale manifest', code: 'conflict' }), { status: 409 }),
    );
    const onClose = open();
    await screen.findByTestId('agent-tools-counts');
    await waitFor(() => expect(sent.filter((request) => request.path === '/api/agents/a/manifest')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('agent-tools-save'));
    await waitFor(() => expect(sent.filter((request) => request.path === '/api/agents/a/manifest')).toHaveLength(2));
    expect(lastToast()?.type).toBe('error');
    expect(lastToast()?.message).toContain('Stale manifest');
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByTestId('agent-tools-save')));
    await waitFor(() => expect(sent.filter((request) => request.method === 'PUT')).toHaveLength(2));
    expect(sent.filter((request) => request.method === 'PUT').map((request) => (request.body as { expected_version?: string }).expected_version)).toEqual(['v1', 'v2']);
  });

  it('blocks every list of an agent whose tools are off, and says so', async () => {
    daemon({ capabilities_tools: ['file_read'], tool_allowlist: [], tool_blocklist: [], disabled: true });
    open();
    expect(await screen.findByText(/Tools are disabled for this agent/)).toBeTruthy();
    for (const testId of ['agent-tools-declared', 'agent-tools-allow', 'agent-tools-block']) {
      expect(screen.getByTestId(testId).querySelector('input')!.disabled, testId).toBe(true);
    }
    expect((screen.getByTestId('agent-tools-save') as HTMLButtonElement).disabled).toBe(true);
  });

  it('says the tools could not be loaded when the settings read fails', async () => {
    daemon({}, undefined, () => new Response(JSON.stringify({ error: 'boom' }), { status: 404 }));
    open();
    expect(await screen.findByText('Failed to load tools')).toBeTruthy();
  });
});
