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

/** A percentage split has a whole percent for each variant, so at most this many. */
export const MAX_EXPERIMENT_VARIANTS = 100;

/** floor(100 / n) each, one more for the first (100 mod n): the split always sums to 100. */
export function trafficSplit(variantCount: number): number[] {
  if (variantCount > MAX_EXPERIMENT_VARIANTS) throw new Error(`variantCount (${variantCount}) cannot exceed ${MAX_EXPERIMENT_VARIANTS}`);
  const base = Math.floor(100 / variantCount);
  return Array.from({ length: variantCount }, (_, index) => base + (index < 100 % variantCount ? 1 : 0));
}

/** The first variant is the control; the others are "Variant B", "C" and so on by position. */
export function variantName(index: number, control: string): string {
  if (index === 0) return control;
  // Past Z the letters go on in pairs, as spreadsheet columns do.
  let name = '';
  for (let n = index; n >= 0; n = Math.floor(n / 26) - 1) name = String.fromCharCode(65 + (n % 26)) + name;
  return `Variant ${name}`;
}

export interface ExperimentVersion {
  id: string;
  version?: number;
}

/** The experiment to create from the chosen versions, in the order they were chosen. */
export function experimentBody(name: string, chosen: ExperimentVersion[], control: string) {
  return {
    name: name.trim(),
    status: 'draft',
    traffic_split: trafficSplit(chosen.length),
    success_criteria: { require_user_helpful: true, require_no_tool_errors: true, require_non_empty: true },
    variants: chosen.map((version, index) => ({ name: variantName(index, control), prompt_version_id: version.id, description: `v${version.version ?? ''}` })),
  };
}
