// Which files the composer accepts as attachments, and the chip record of one.

import type { AttachmentRef } from '../api/endpoints';

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const TEXT_LIKE_TYPES = [
  'application/json',
  'application/xml',
  'application/yaml',
  'application/x-yaml',
  'application/toml',
  'application/x-toml',
  'application/x-ipynb+json',
  'application/javascript',
  'application/x-javascript',
  'application/typescript',
  'application/sql',
  'application/graphql',
];
const TEXT_EXTENSIONS = (
  '.txt .md .markdown .rst .csv .tsv .log .json .yaml .yml .toml .xml .ini .conf .cfg .env .properties .html .htm ' +
  '.css .scss .sass .less .js .jsx .ts .tsx .mjs .cjs .vue .svelte .py .rs .go .java .kt .kts .swift .scala .clj .ex ' +
  '.exs .c .cpp .cc .cxx .h .hpp .hh .m .mm .rb .php .pl .lua .r .jl .dart .zig .nim .sh .bash .zsh .fish .ps1 .sql ' +
  '.graphql .gql .proto .ipynb'
).split(' ');
const OFFICE_TYPES = [
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
];

/** Images, PDF, text and code (by type or name) and office documents. */
export function isAcceptedFile(name: string, type: string): boolean {
  const lowerName = name.toLowerCase();
  return (
    IMAGE_TYPES.includes(type) ||
    type === 'application/pdf' ||
    type.startsWith('text/') ||
    TEXT_LIKE_TYPES.includes(type) ||
    TEXT_EXTENSIONS.some((ext) => lowerName.endsWith(ext)) ||
    OFFICE_TYPES.includes(type)
  );
}

export type AttachmentStatus = 'uploading' | 'ready' | 'error';

export interface ComposerAttachment {
  localId: string;
  filename: string;
  size: number;
  contentType: string;
  previewUrl?: string;
  status: AttachmentStatus;
  errorMessage?: string;
  fileId?: string;
}

export function newAttachmentId(now: number = Date.now()): string {
  return `att-${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

/** The references of the ready attachments, as a chat turn sends them. */
export function readyRefs(attachments: ComposerAttachment[]): AttachmentRef[] {
  return attachments
    .filter((attachment) => attachment.status === 'ready' && attachment.fileId)
    .map((attachment) => ({ file_id: attachment.fileId!, filename: attachment.filename, content_type: attachment.contentType }));
}
