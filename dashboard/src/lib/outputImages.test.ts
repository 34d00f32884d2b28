import { describe, expect, it } from 'vitest';
import { MAX_WALK_DEPTH, isImageRef, jsonFragments, outputImages } from './outputImages';

describe('image references in step output', () => {
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['https://cdn.example.com/cat.png?size=2', true],
    ['https://cdn.example.com/page.html', false],
    ['/api/media/artifacts/abc_1', true],
    ['/api/uploads/f-9', true],
    ['/api/uploads/../secret', false],
    ['//evil.example.com/a.png', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd.png', false],
    ['data:text/html;base64,PGI+', false],
    ['', false],
  ])('%s is an image: %s', (value, image) => {
    expect(isImageRef(value)).toBe(image);
  });

  it('walks structured output with alternative texts, artefact ids and inline data', () => {
    const output = JSON.stringify({
      revised_prompt: 'a red fox',
      images: [{ url: 'https://x.example.com/fox.webp' }, { artifact_id: 'art1' }, { data_base64: 'QUJD', mime: 'image/jpeg' }, { url: 'https://x.example.com/fox.webp' }],
    });
    expect(outputImages(output)).toEqual([
      { src: 'https://x.example.com/fox.webp', alt: 'a red fox' },
      { src: '/api/media/artifacts/art1', alt: 'a red fox' },
      { src: 'data:image/jpeg;base64,QUJD', alt: 'a red fox' },
    ]);
  });

  it('finds JSON fragments and addresses inside prose, without trailing punctuation', () => {
    const output = 'Done: {"image_url": "https://a.example.com/1.png"} and see https://b.example.com/2.gif). Also /api/uploads/u_1.';
    expect(outputImages(output).map((ref) => ref.src)).toEqual(['https://a.example.com/1.png', 'https://b.example.com/2.gif', '/api/uploads/u_1']);
  });

  it('cuts balanced fragments, skipping brackets inside strings, and stops at an unmatched one', () => {
    expect(jsonFragments('a {"k": "}"} b [1, [2]] c { open')).toEqual(['{"k": "}"}', '[1, [2]]']);
  });

  it('does not walk deeper than the bound', () => {
    let nested: unknown = { url: 'https://deep.example.com/x.png' };
    for (let i = 0; i <= MAX_WALK_DEPTH + 1; i += 1) nested = { child: nested };
    expect(outputImages(nested)).toEqual([]);
  });
});
