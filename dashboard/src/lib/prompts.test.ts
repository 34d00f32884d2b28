import { describe, expect, it } from 'vitest';
import { PromptBindRollbackError, bindPromptVersion } from './prompts';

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
