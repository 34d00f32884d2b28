import { describe, expect, it } from 'vitest';
import { PromptBindRollbackError, bindPromptVersion, experimentBody, trafficSplit, variantName } from './prompts';

function agent(failActivate: boolean, failRollback: boolean) {
  const writes: string[] = [];
  return {
    writes,
    steps: {
      setPrompt: async (prompt: string) => {
        if (failRollback && writes.length > 0) throw new Error('rollback refused');
        writes.push(prompt);
      },
      activate: async () => {
        if (failActivate) throw new Error('activation refused');
      },
    },
  };
}

describe('binding a prompt version', () => {
  it('sets the prompt and activates the version', async () => {
    const fake = agent(false, false);
    await bindPromptVersion(fake.steps, 'new', 'old');
    expect(fake.writes).toEqual(['new']);
  });

  it('puts the previous prompt back when activation fails and reports the activation error', async () => {
    const fake = agent(true, false);
    await expect(bindPromptVersion(fake.steps, 'new', 'old')).rejects.toThrow('activation refused');
    expect(fake.writes).toEqual(['new', 'old']);
  });

  it('reports both causes when the rollback fails too', async () => {
    const fake = agent(true, true);
    const failure = await bindPromptVersion(fake.steps, 'new', 'old').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(PromptBindRollbackError);
    expect((failure as PromptBindRollbackError).activationError).toEqual(new Error('activation refused'));
    expect((failure as PromptBindRollbackError).rollbackError).toEqual(new Error('rollback refused'));
  });
});

describe('prompt experiments', () => {
  it('splits traffic into whole percentages that sum to 100', () => {
    expect(trafficSplit(3)).toEqual([34, 33, 33]);
    expect(trafficSplit(7)).toEqual([15, 15, 14, 14, 14, 14, 14]);
    expect(trafficSplit(100).every((share) => share === 1)).toBe(true);
    expect(() => trafficSplit(101)).toThrow('variantCount (101) cannot exceed 100');
  });

  it('names variants by position after the control and keeps the chosen order', () => {
    expect([0, 1, 2, 25, 26].map((index) => variantName(index, 'Control'))).toEqual(['Control', 'Variant B', 'Variant C', 'Variant Z', 'Variant AA']);
    expect(experimentBody(' exp ', [{ id: 'v3', version: 3 }, { id: 'v1', version: 1 }], 'Control')).toEqual({
      name: 'exp',
      status: 'draft',
      traffic_split: [50, 50],
      success_criteria: { require_user_helpful: true, require_no_tool_errors: true, require_non_empty: true },
      variants: [
        { name: 'Control', prompt_version_id: 'v3', description: 'v3' },
        { name: 'Variant B', prompt_version_id: 'v1', description: 'v1' },
      ],
    });
  });
});
