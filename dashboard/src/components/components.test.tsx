import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog, Modal, topmostDialog } from './Modal';
import { initials } from './ui';

function Stack() {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  return (
    <>
      <Modal isOpen={outer} onClose={() => setOuter(false)} title="Outer">
        outer body
      </Modal>
      <Modal isOpen={inner} onClose={() => setInner(false)} title="Inner">
        inner body
      </Modal>
    </>
  );
}

afterEach(cleanup);

describe('dialogs', () => {
  it('closes only the topmost dialog on Escape and unlocks scrolling after the last', () => {
    render(<Stack />);
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByText('inner body')).toBeNull();
    expect(screen.getByText('outer body')).toBeTruthy();
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByText('outer body')).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });

  it('picks the highest z-index, the latest among equals', () => {
    expect(topmostDialog([{ id: 1, zIndex: 150 }, { id: 2, zIndex: 50 }])).toBe(1);
    expect(topmostDialog([{ id: 1, zIndex: 50 }, { id: 2, zIndex: 50 }])).toBe(2);
    expect(topmostDialog([])).toBeNull();
  });

  it('stays open when the confirmed action fails and can be confirmed again', async () => {
    const onClose = vi.fn();
    const onConfirm = vi.fn().mockRejectedValueOnce(new Error('no')).mockResolvedValueOnce(undefined);
    render(<ConfirmDialog isOpen title="Delete" message="Sure?" onConfirm={onConfirm} onClose={onClose} />);
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByTestId('confirm-dialog-confirm') as HTMLButtonElement).disabled).toBe(false);
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    expect(onConfirm).toHaveBeenCalledTimes(2);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['default', 1],
    ['destructive', 0],
  ] as const)('Enter confirms a %s dialog %i times', async (tone, times) => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog isOpen tone={tone} title="Delete" message="Sure?" onConfirm={onConfirm} onClose={() => {}} />);
    await act(async () => fireEvent.keyDown(screen.getByText('Sure?'), { key: 'Enter' }));
    expect(onConfirm).toHaveBeenCalledTimes(times);
  });
});

describe('avatar initials', () => {
  it.each([
    ['ada lovelace', 'AL'],
    ['  grace  ', 'G'],
    ['one two three', 'OT'],
    ['', '?'],
  ])('%j gives %j', (name, expected) => expect(initials(name)).toBe(expected));
});

describe('TOML viewer', () => {
  it('refuses to save when the document changed outside the editor until editing is reopened', async () => {
    const { TomlViewer } = await import('./TomlViewer');
    const onSave = vi.fn().mockResolvedValue(undefined);
    const view = (toml: string) => <TomlViewer isOpen onClose={() => {}} title="m" toml={toml} onSave={onSave} />;
    const { rerender } = render(view('name = "a"\n'));
    fireEvent.click(screen.getByText('toml.edit'));
    fireEvent.change(screen.getByTestId('toml-edit'), { target: { value: 'name = "b"\n' } });
    rerender(view('name = "c"\n'));
    const save = screen.getByText('common.save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await act(async () => fireEvent.click(save));
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('common.cancel'));
    fireEvent.click(screen.getByText('toml.edit'));
    fireEvent.change(screen.getByTestId('toml-edit'), { target: { value: 'name = "d"\n' } });
    await act(async () => fireEvent.click(screen.getByText('common.save')));
    expect(onSave).toHaveBeenCalledWith('name = "d"\n');
  });
});

describe('TOML viewer downloads', () => {
  it('names each download by its tab and releases a download not yet released when the dialog closes', async () => {
    const { TomlViewer } = await import('./TomlViewer');
    const created: string[] = [];
    const revoked: string[] = [];
    vi.stubGlobal('URL', { ...URL, createObjectURL: () => `blob:${created.push('x')}`, revokeObjectURL: (url: string) => revoked.push(url) });
    const saved: [string, string][] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved.push([this.download, this.href]);
    });
    const onClose = vi.fn();
    render(<TomlViewer isOpen onClose={onClose} title="t" toml={'a = 1\n'} markdown="# A" fileName="Agent.TOML" />);
    fireEvent.click(screen.getByText('toml.download'));
    fireEvent.click(screen.getByText('Markdown'));
    fireEvent.click(screen.getByText('toml.download'));
    expect(saved).toEqual([
      ['Agent.TOML', 'blob:1'],
      ['Agent.md', 'blob:2'],
    ]);
    expect(revoked).toEqual([]);
    fireEvent.click(screen.getByLabelText('common.close'));
    expect(onClose).toHaveBeenCalled();
    expect(revoked.sort()).toEqual(['blob:1', 'blob:2']);
    click.mockRestore();
    vi.unstubAllGlobals();
  });

  it('says it is loading until the text comes, and shows an error in its place', async () => {
    const { TomlViewer } = await import('./TomlViewer');
    const { rerender } = render(<TomlViewer isOpen onClose={() => {}} title="t" />);
    expect(screen.getByText('toml.loading')).toBeTruthy();
    rerender(<TomlViewer isOpen onClose={() => {}} title="t" error="Failed to load config.toml" />);
    expect(screen.getByText('Failed to load config.toml')).toBeTruthy();
    expect(screen.queryByText('toml.loading')).toBeNull();
  });
});

describe('sparkline', () => {
  it('scales values into the box and draws equal values flat', async () => {
    const { sparkPath } = await import('./Sparkline');
    expect(sparkPath([], 100, 20)).toBe('');
    expect(sparkPath([0, 10], 100, 20)).toBe('M0.0,20.0 L100.0,0.0');
    expect(sparkPath([3, 3, 3], 100, 20)).toBe('M0.0,10.0 L50.0,10.0 L100.0,10.0');
  });
});

describe('sparkline of one day', () => {
  it('draws a level line across the box', async () => {
    const { sparkPath } = await import('./Sparkline');
    expect(sparkPath([5], 100, 20)).toBe('M0.0,10.0 L100.0,10.0');
  });
});
