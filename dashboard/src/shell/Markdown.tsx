// Markdown of agent replies and system notes. Raw HTML is never rendered, and
// links survive only under the shared safe-link rule.

import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';

/** The address when it may be shown as a link (http, https, mailto, or "//" read as https), else null. */
export function safeLinkHref(href: string | null | undefined): string | null {
  if (!href) return null;
  const trimmed = href.trim();
  if (trimmed.startsWith('//')) {
    try {
      return new URL(`https:${trimmed}`).protocol === 'https:' ? trimmed : null;
    } catch {
      return null;
    }
  }
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? trimmed : null;
}

const components: Components = {
  a: ({ href, children }) => {
    const safe = safeLinkHref(href);
    return safe ? (
      <a href={safe} target="_blank" rel="noopener noreferrer">
        {children}
      </a>
    ) : (
      <span>{children}</span>
    );
  },
  img: ({ src, alt }) => {
    const safe = safeLinkHref(src);
    return safe ? <img src={safe} alt={alt ?? ''} loading="lazy" referrerPolicy="no-referrer" /> : <span>{alt}</span>;
  },
};

export function Markdown({ text }: { text: string }) {
  return (
    <div className="markdown">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components} urlTransform={(url) => url} skipHtml>
        {text}
      </ReactMarkdown>
    </div>
  );
}
