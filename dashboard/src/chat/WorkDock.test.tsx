import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import en from '../i18n/locales/en';
import { DOCK_HEIGHT_KEY, DOCK_TAB_KEY, WorkDock } from './WorkDock';
import type { ChatEntry } from './transcript';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});
beforeEach(() => window.localStorage.clear());
afterEach(cleanup);

const write = (id: string, path: string, content: string, is_error = false): ChatEntry => ({
  id,
  role: 'assistant',
  content: 'done',
  timestamp: new Date(0),
  tools: [{ name: 'file_write', input: { path, content }, result: is_error ? 'denied' : 'ok', is_error, running: false, expanded: false, _call_id: `c-${id}` }],
});

describe('work dock', () => {
  it('reviews the chosen entry\'s files by keys and resizes within its bounds, keeping the height', () => {
    window.localStorage.setItem(DOCK_TAB_KEY, 'diff');
    const transcript = [write('e1', 'a.txt', 'one\ntwo\n'), write('e2', 'b.txt', 'x'), write('e3', 'c.txt', 'refused', true)];
    render(<WorkDock agentId="a" sessionId="s" liveCanvas={null} transcript={transcript} open openedBy={1} request={{ tab: 'diff', entryId: 'e1', nonce: 1 }} />);
    expect(screen.getByText('Select a file to see its changes')).toBeTruthy();
    const files = screen.getAllByRole('option');
    expect(files.map((file) => file.textContent)).toEqual(['a.txt +2 −0']);
    fireEvent.keyDown(files[0], { key: 'ArrowDown' });
    expect(screen.getByTestId('file-diff').textContent).toContain('2 added');
    const handle = screen.getByTestId('chat-dock-handle');
    fireEvent.keyDown(handle, { key: 'End' });
    // jsdom's window is 768 px tall: the dock may take 60% of it, rounded down to a multiple of 4.
    expect(handle.getAttribute('aria-valuenow')).toBe('460');
    fireEvent.keyDown(handle, { key: 'ArrowDown' });
    expect(window.localStorage.getItem(DOCK_HEIGHT_KEY)).toBe('436');
    fireEvent.keyDown(handle, { key: 'Home' });
    expect(handle.getAttribute('aria-valuenow')).toBe('160');
  });

  it('shows the latest entry with changes when none is chosen, and no change for a refused write', () => {
    window.localStorage.setItem(DOCK_TAB_KEY, 'diff');
    const { rerender } = render(<WorkDock agentId="a" sessionId="s" liveCanvas={null} transcript={[write('e1', 'a.txt', 'x'), write('e2', 'b.txt', 'y')]} open openedBy={0} request={null} />);
    expect(screen.getAllByRole('option').map((file) => file.textContent)).toEqual(['b.txt +1 −0']);
    rerender(<WorkDock agentId="a" sessionId="s" liveCanvas={null} transcript={[write('e3', 'c.txt', 'z', true)]} open openedBy={0} request={null} />);
    expect(screen.getByText('No file changes in this turn')).toBeTruthy();
  });

  it('lists every presented canvas as a chip, shows the last until one is chosen, and adds the live frame of a streaming turn', () => {
    window.localStorage.setItem(DOCK_TAB_KEY, 'canvas');
    const present = (callId: string, title: string, result: string): ChatEntry['tools'] => [
      { name: 'canvas_present', input: { html: `<p>${title}</p>`, title }, result, is_error: false, running: false, expanded: false, _call_id: callId },
    ];
    const transcript: ChatEntry[] = [
      { id: 'e1', role: 'assistant', content: '', timestamp: new Date(0), tools: present('c1', 'Chart', '{"canvas_id":"k1"}') },
      { id: 'e2', role: 'assistant', content: '', timestamp: new Date(0), tools: present('c2', 'Ignored', 'not json') },
      { id: 'e3', role: 'assistant', content: '', timestamp: new Date(0), tools: present('c3', '', '{"canvas_id":"k3","title":"From result"}') },
    ];
    const { rerender } = render(<WorkDock agentId="a" sessionId="s" liveCanvas={null} transcript={transcript} open openedBy={0} request={null} />);
    expect(screen.getAllByTestId('dock-canvas-chip').map((chip) => chip.textContent)).toEqual(['Chart', 'From result']);
    expect(screen.getByTestId('chat-canvas').getAttribute('data-canvas-id')).toBe('k3');
    fireEvent.click(screen.getAllByTestId('dock-canvas-chip')[0]);
    expect(screen.getByTestId('chat-canvas').getAttribute('data-canvas-id')).toBe('k1');
    const streaming: ChatEntry = { id: 'e4', role: 'assistant', content: '', timestamp: new Date(0), isStreaming: true };
    rerender(<WorkDock agentId="a" sessionId="s" liveCanvas={{ canvas_id: 'live', html: '<b>x</b>', title: 'Live' }} transcript={[...transcript, streaming]} open openedBy={0} request={null} />);
    expect(screen.getAllByTestId('dock-canvas-chip').map((chip) => chip.textContent)).toEqual(['Chart', 'From result', 'Live']);
  });

  it('says so when the conversation has no canvas', () => {
    window.localStorage.setItem(DOCK_TAB_KEY, 'canvas');
    render(<WorkDock agentId="a" sessionId="s" liveCanvas={null} transcript={[]} open openedBy={0} request={null} />);
    expect(screen.getByText('No canvas yet')).toBeTruthy();
  });
});
