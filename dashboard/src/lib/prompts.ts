// Binding a prompt version to an agent: the agent's live prompt is set
// first, then the version activated; a failed activation puts the previous
// prompt back so the agent never runs a prompt its active version does not
// name without that being reported.

export class PromptBindRollbackError extends Error {
  constructor(
    readonly activationError: unknown,
    readonly rollbackError: unknown,
  ) {
    super('Prompt activation failed and the previous live prompt could not be restored');
    this.name = 'PromptBindRollbackError';
  }
}

export interface BindSteps {
  setPrompt: (prompt: string) => Promise<unknown>;
  activate: () => Promise<unknown>;
}

export async function bindPromptVersion(steps: BindSteps, nextPrompt: string, previousPrompt: string): Promise<void> {
  await steps.setPrompt(nextPrompt);
  try {
    await steps.activate();
  } catch (activationError) {
    try {
      await steps.setPrompt(previousPrompt);
    } catch (rollbackError) {
      throw new PromptBindRollbackError(activationError, rollbackError);
    }
    throw activationError;
  }
}
