// Images a workflow step produced, found in its output: inline data images,
// web addresses of image files and the daemon's upload and artefact paths.
// The walk over structured output and the scan of text are bounded.

export const MAX_QUEUED_VALUES = 10_000;
export const MAX_WALK_DEPTH = 32;
export const MAX_FRAGMENT_CHARS = 1_000_000;

const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+(;[a-z0-9=._+-]+)*,[A-Za-z0-9+/_=-]+$/i;
const IMAGE_EXTENSION = /\.(png|jpe?g|gif|webp|svg|avif|bmp|ico)$/i;
const DAEMON_PATH = /^\/api\/(media\/artifacts|uploads)\/[A-Za-z0-9_-]+$/;

export interface ImageRef {
  src: string;
  alt?: string;
}

/** Whether a value is an image reference that may be shown. */
export function isImageRef(value: string): boolean {
  const text = value.trim();
  if (text === '' || text.startsWith('//')) return false;
  if (DATA_IMAGE.test(text)) return true;
  if (/^https?:\/\//i.test(text)) return IMAGE_EXTENSION.test(text.split(/[?#]/, 1)[0]);
  return DAEMON_PATH.test(text);
}

const URL_KEYS = ['url', 'image_url', 'src', 'file_url', 'artifact', 'artifact_path'];

/** Balanced JSON fragments cut out of text; stops at the first opening bracket without a match. */
export function jsonFragments(text: string): string[] {
  const out: string[] = [];
  let index = 0;
  while (index < text.length) {
    const start = text.slice(index).search(/[[{]/);
    if (start < 0) break;
    const from = index + start;
    const open = text[from];
    const close = open === '{' ? '}' : ']';
    let depth = 0;
    let inString = false;
    let end = -1;
    for (let i = from; i < text.length && i - from <= MAX_FRAGMENT_CHARS; i += 1) {
      const char = text[i];
      if (inString) {
        if (char === '\\') i += 1;
        else if (char === '"') inString = false;
      } else if (char === '"') inString = true;
      else if (char === open) depth += 1;
      else if (char === close) {
        depth -= 1;
        if (depth === 0) {
          end = i;
          break;
        }
      }
    }
    if (end < 0) break;
    out.push(text.slice(from, end + 1));
    index = end + 1;
  }
  return out;
}

function walk(root: unknown, found: ImageRef[], seen: Set<string>) {
  const add = (src: string, alt?: string) => {
    const trimmed = src.trim();
    if (!isImageRef(trimmed) || seen.has(trimmed)) return;
    seen.add(trimmed);
    found.push(alt ? { src: trimmed, alt } : { src: trimmed });
  };
  const queue: { value: unknown; depth: number; alt?: string }[] = [{ value: root, depth: 0 }];
  const visited = new Set<object>();
  let queued = 1;
  while (queue.length > 0) {
    const { value, depth, alt } = queue.shift()!;
    if (typeof value === 'string') {
      add(value, alt);
      continue;
    }
    if (typeof value !== 'object' || value === null || visited.has(value) || depth > MAX_WALK_DEPTH) continue;
    visited.add(value);
    const children = Array.isArray(value) ? value : Object.values(value);
    let childAlt = alt;
    if (!Array.isArray(value)) {
      const record = value as Record<string, unknown>;
      const own = [record.alt, record.revised_prompt, record.prompt].find((entry) => typeof entry === 'string' && entry !== '');
      childAlt = (own as string | undefined) ?? alt;
      for (const key of URL_KEYS) if (typeof record[key] === 'string') add(record[key] as string, childAlt);
      if (typeof record.artifact_id === 'string') add(`/api/media/artifacts/${record.artifact_id}`, childAlt);
      if (typeof record.data_base64 === 'string') {
        const mime = typeof record.mime === 'string' && record.mime.startsWith('image/') ? record.mime : 'image/png';
        add(`data:${mime};base64,${record.data_base64}`, childAlt);
      }
    }
    for (const child of children) {
      if (typeof child !== 'object' || child === null) continue;
      if (queued >= MAX_QUEUED_VALUES) break;
      queued += 1;
      queue.push({ value: child, depth: depth + 1, alt: childAlt });
    }
  }
}

const TRAILING = /[)\]}.,;:!?'"]+$/;
const TEXT_REFS = /data:image\/[^\s"'<>]+|https?:\/\/[^\s"'<>]+|\/api\/(?:media\/artifacts|uploads)\/[A-Za-z0-9_-]+/g;

/** The image references of a step output, each once, in the order found. */
export function outputImages(output: unknown): ImageRef[] {
  const found: ImageRef[] = [];
  const seen = new Set<string>();
  if (typeof output !== 'string') {
    walk(output, found, seen);
    return found;
  }
  const trimmed = output.trim();
  let parsedWhole = false;
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      walk(JSON.parse(trimmed), found, seen);
      parsedWhole = true;
    } catch {
      parsedWhole = false;
    }
  }
  if (!parsedWhole) {
    for (const fragment of jsonFragments(output)) {
      try {
        walk(JSON.parse(fragment), found, seen);
      } catch {
        // Not every bracketed run is JSON.
      }
    }
  }
  for (const match of output.matchAll(TEXT_REFS)) {
    const ref = match[0].replace(TRAILING, '');
    if (isImageRef(ref) && !seen.has(ref)) {
      seen.add(ref);
      found.push({ src: ref });
    }
  }
  return found;
}
