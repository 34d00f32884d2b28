// Uploading a file to an agent: the type the body is sent as, the file name
// header made safe for HTTP, and the request itself.

import { DEADLINE_MS, commonHeaders, fetchWithDeadline, readOk } from './client';

const TEXT = 'text/plain';

/** Types for files the browser gives no type, by lower-cased extension. */
export const UPLOAD_TYPES: Record<string, string> = {
  ...Object.fromEntries(
    ['.txt', '.log', '.ini', '.conf', '.cfg', '.env', '.properties', '.rst', '.proto', '.vue', '.svelte', '.ps1'].map((ext) => [ext, TEXT]),
  ),
  '.md': 'text/markdown',
  '.markdown': 'text/markdown',
  '.csv': 'text/csv',
  '.tsv': 'text/tab-separated-values',
  '.html': 'text/html',
  '.htm': 'text/html',
  '.css': 'text/css',
  '.scss': 'text/css',
  '.sass': 'text/css',
  '.less': 'text/css',
  '.json': 'application/json',
  '.ipynb': 'application/x-ipynb+json',
  '.yaml': 'application/yaml',
  '.yml': 'application/yaml',
  '.toml': 'application/toml',
  '.xml': 'application/xml',
  '.js': 'application/javascript',
  '.mjs': 'application/javascript',
  '.cjs': 'application/javascript',
  '.jsx': 'application/javascript',
  '.ts': 'application/typescript',
  '.tsx': 'application/typescript',
  '.sql': 'application/sql',
  '.graphql': 'application/graphql',
  '.gql': 'application/graphql',
  '.pdf': 'application/pdf',
  '.doc': 'application/msword',
  '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  '.xls': 'application/vnd.ms-excel',
  '.xlsx': 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  '.ppt': 'application/vnd.ms-powerpoint',
  '.pptx': 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  '.odt': 'application/vnd.oasis.opendocument.text',
  '.ods': 'application/vnd.oasis.opendocument.spreadsheet',
  '.odp': 'application/vnd.oasis.opendocument.presentation',
  '.rtf': 'application/rtf',
  '.epub': 'application/epub+zip',
  '.py': 'text/x-python',
  '.rs': 'text/x-rust',
  '.go': 'text/x-go',
  '.sh': 'text/x-shellscript',
  '.bash': 'text/x-shellscript',
  '.zsh': 'text/x-shellscript',
  '.fish': 'text/x-shellscript',
};

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
};

/** The file's own type, else the type of its extension, else "application/octet-stream". */
export function uploadType(name: string, browserType: string): string {
  return browserType || UPLOAD_TYPES[extensionOf(name)] || 'application/octet-stream';
}

/** The name with everything outside printable ASCII, and double quotes, replaced by "_". */
export function safeFilenameHeader(name: string): string {
  return name.replace(/[^\x20-\x7e]|"/gu, '_');
}

export interface UploadAnswer {
  file_id: string;
  content_type?: string;
  [key: string]: unknown;
}

/** Uploads one file to an agent; a failed answer throws the client's `ApiError`. */
export async function uploadFile(agentId: string, file: File): Promise<UploadAnswer> {
  const headers = commonHeaders({
    'Content-Type': uploadType(file.name, file.type),
    'X-Filename': safeFilenameHeader(file.name),
  });
  const response = await fetchWithDeadline(
    `/api/agents/${encodeURIComponent(agentId)}/upload`,
    { method: 'POST', headers, body: file },
    DEADLINE_MS.long,
  );
  return readOk<UploadAnswer>(response);
}
