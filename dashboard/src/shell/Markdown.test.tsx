import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Markdown, safeLinkHref } from './Markdown';

afterEach(cleanup);

describe('markdown of agent replies', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['mailto:me@example.com', 'mailto:me@example.com'],
    ['//cdn.example.com/x', '//cdn.example.com/x'],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['/api/uploads/1', null],
  ])('link %s', (href, expected) => {
    expect(safeLinkHref(href)).toBe(expected);
  });

  it('renders formatting, drops raw HTML and unsafe links', () => {
    const { container } = render(
      <Markdown text={'**bold** `code`\n\n<script>alert(1)</script><img src=x onerror=alert(1)>\n\n[bad](javascript:alert(1)) [good](https://example.com)'} />,
    );
    expect(container.querySelector('strong')?.textContent).toBe('bold');
    expect(container.querySelector('code')?.textContent).toBe('code');
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    const links = [...container.querySelectorAll('a')].map((link) => link.getAttribute('href'));
    expect(links).toEqual(['https://example.com']);
    expect(container.textContent).toContain('bad');
  });
});
