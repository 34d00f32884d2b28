import { describe, expect, it } from 'vitest';
import { MAX_INLINE_IMAGE_CHARS, imageBody, imageSource, musicBody, providersFor, speechBody, videoBody } from './media';

describe('media generation requests', () => {
  it.each([
    [9, 4],
    [0, 1],
    [2.4, 2],
  ])('an image count of %d is sent as %d', (count, sent) => {
    expect(imageBody({ prompt: ' a cat ', provider: '', model: '', count, aspect_ratio: '' })).toEqual({ prompt: 'a cat', count: sent });
  });

  it.each([
    [10, 4],
    [0.1, 0.25],
    [1.5, 1.5],
    [Number.NaN, 1],
  ])('a speed of %d is sent as %d', (speed, sent) => {
    expect(speechBody({ text: 'hi', provider: 'p', model: '', voice: 'alloy', format: 'mp3', speed }).speed).toBe(sent);
  });

  it('sends only filled fields and always the instrumental switch', () => {
    expect(musicBody({ prompt: '', lyrics: 'la la', provider: '', model: '', instrumental: false })).toEqual({ lyrics: 'la la', instrumental: false });
    expect(videoBody({ prompt: 'waves', provider: '', model: ' m1 ' })).toEqual({ prompt: 'waves', model: 'm1' });
  });

  it('offers only configured providers with the capability', () => {
    const providers = [
      { name: 'a', configured: true, capabilities: ['image_generation'] },
      { name: 'b', configured: false, capabilities: ['image_generation'] },
      { name: 'c', configured: true, capabilities: ['text_to_speech'] },
    ];
    expect(providersFor(providers, 'image').map((p) => p.name)).toEqual(['a']);
    expect(providersFor(providers, 'music')).toEqual([]);
  });
});

describe('showing a generated image', () => {
  it.each([
    [{ url: '/api/media/artifacts/abc-1' }, { kind: 'protected', path: '/api/media/artifacts/abc-1' }],
    [{ url: '/api/uploads/f_1?x=1' }, { kind: 'protected', path: '/api/uploads/f_1' }],
    [{ url: 'https://cdn.example.com/a.png' }, { kind: 'url', url: 'https://cdn.example.com/a.png' }],
    [{ url: 'javascript:alert(1)' }, { kind: 'unavailable' }],
    [{ url: 'javascript:alert(1)', data_base64: ' QUJD ' }, { kind: 'inline', src: 'data:image/png;base64,QUJD' }],
    [{ data_base64: 'A'.repeat(MAX_INLINE_IMAGE_CHARS + 1) }, { kind: 'too_large' }],
    [{}, { kind: 'unavailable' }],
  ])('%j is drawn as %j', (image, source) => {
    expect(imageSource(image)).toEqual(source);
  });
});
