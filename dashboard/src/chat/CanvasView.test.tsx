import { cleanup, render } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import en from '../i18n/locales/en';
import { CanvasView } from './CanvasView';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});

afterEach(cleanup);

describe('live canvas', () => {
  it('draws the agent HTML in a frame that runs scripts only in an opaque origin and sends no referrer', () => {
    const html = '<h1>Sales</h1><script>parent.document.title = "owned"</script>';
    const { container } = render(<CanvasView canvas={{ canvas_id: 'c1', html, title: '' }} />);
    const frame = container.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts'); // never with allow-same-origin
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('srcdoc')).toBe(html);
    expect(frame.getAttribute('title')).toBe('Canvas');
  });

  it('says so when the canvas has no HTML', () => {
    const { container } = render(<CanvasView canvas={{ canvas_id: 'c2', html: '', title: 'Plan' }} />);
    expect(container.querySelector('iframe')).toBeNull();
    expect(container.textContent).toContain("This canvas couldn't be displayed");
    expect(container.textContent).toContain('Plan');
  });
});
