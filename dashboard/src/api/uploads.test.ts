import { afterEach, describe, expect, it, vi } from 'vitest';
import { isAcceptedFile, readyRefs } from '../chat/attachments';
import { safeFilenameHeader, uploadFile, uploadType } from './uploads';

afterEach(() => vi.unstubAllGlobals());

describe('uploads', () => {
  it('replaces quotes and characters outside printable ASCII in the file name header', () => {
    expect(safeFilenameHeader('отчёт "final"\r\n.pdf')).toBe('_____ _final___.pdf');
    expect(safeFilenameHeader('plain-name_1.txt')).toBe('plain-name_1.txt');
  });

  it('sends a file without a browser type with the type of its extension', async () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(JSON.stringify({ file_id: 'f1' }), { status: 201 }));
    vi.stubGlobal('fetch', fetchMock);
    const answer = await uploadFile('agent/1', new File(['name = "x"'], 'Radur.TOML'));
    expect(answer.file_id).toBe('f1');
    const [url, init] = fetchMock.mock.calls[0];
    const headers = new Headers(init.headers);
    expect(url).toBe('/api/agents/agent%2F1/upload');
    expect(headers.get('Content-Type')).toBe('application/toml');
    expect(headers.get('X-Filename')).toBe('Radur.TOML');
    expect(headers.get('X-Corvexa-Surface')).toBe('dashboard');
    expect(uploadType('blob', '')).toBe('application/octet-stream');
    expect(uploadType('a.png', 'image/png')).toBe('image/png');
  });

  it('rejects a failed upload with the API error', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ error: { code: 'too_large', message: 'Too big' } }), { status: 413 })));
    await expect(uploadFile('a', new File(['x'], 'a.txt'))).rejects.toMatchObject({ status: 413, code: 'too_large' });
  });
});

describe('attachments', () => {
  it.each([
    ['photo.png', 'image/png', true],
    ['doc.pdf', 'application/pdf', true],
    ['notes', 'text/plain', true],
    ['main.RS', '', true],
    ['sheet.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', true],
    ['movie.mp4', 'video/mp4', false],
    ['tool.exe', 'application/x-msdownload', false],
  ])('%s (%s) accepted: %s', (name, type, accepted) => {
    expect(isAcceptedFile(name, type)).toBe(accepted);
  });

  it('sends only ready attachments', () => {
    expect(
      readyRefs([
        { localId: '1', filename: 'a.txt', size: 1, contentType: 'text/plain', status: 'ready', fileId: 'f1' },
        { localId: '2', filename: 'b.txt', size: 1, contentType: 'text/plain', status: 'uploading' },
        { localId: '3', filename: 'c.exe', size: 1, contentType: 'x', status: 'error', errorMessage: 'no' },
      ]),
    ).toEqual([{ file_id: 'f1', filename: 'a.txt', content_type: 'text/plain' }]);
  });
});
