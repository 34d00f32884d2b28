import { describe, expect, it } from 'vitest';
import { announcedApproval, riskClass, secondsLeft, withApproval } from './approvals';

describe('approvals of the running turn', () => {
  const now = new Date('2026-01-01T00:00:00Z');
  const announced = announcedApproval('agent', { id: 'x', toolName: 'shell', description: 'd', action: 'a' }, now);

  it('shows an announced approval at once with a 300-second countdown that ends at 0', () => {
    expect(announced).toMatchObject({ id: 'x', radur_id: 'agent', status: 'pending', timeout_secs: 300 });
    expect(secondsLeft(announced, now.getTime())).toBe(300);
    expect(secondsLeft(announced, now.getTime() + 299_500)).toBe(0);
    expect(secondsLeft(announced, now.getTime() + 400_000)).toBe(0);
  });

  it('has no countdown without a start time or a positive timeout', () => {
    expect(secondsLeft({ id: 'y', timeout_secs: 60 }, 0)).toBeNull();
    expect(secondsLeft({ id: 'y', created_at: now.toISOString(), timeout_secs: 0 }, 0)).toBeNull();
  });

  it('adds an approval once and colours unknown risk levels as low', () => {
    const once = withApproval(undefined, announced);
    expect(withApproval(once, { ...announced, description: 'other' })).toBe(once);
    expect(riskClass('critical')).toBe('risk-critical');
    expect(riskClass('weird')).toBe('risk-low');
  });
});
