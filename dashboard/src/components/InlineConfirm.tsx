// A delete button that arms on the first click and acts on "Confirm";
// "Cancel" disarms. The page keeps which one is armed so that only one is.

import { useTranslation } from 'react-i18next';

export function InlineConfirm({ armed, onArm, onDisarm, onConfirm, testId }: { armed: boolean; onArm: () => void; onDisarm: () => void; onConfirm: () => void; testId: string }) {
  const { t } = useTranslation();
  if (!armed)
    return (
      <button type="button" className="danger" onClick={onArm} data-testid={testId}>
        {t('common.delete')}
      </button>
    );
  return (
    <>
      <button type="button" className="danger" onClick={onConfirm} data-testid={`${testId}-confirm`}>
        {t('common.confirm')}
      </button>
      <button type="button" onClick={onDisarm}>
        {t('common.cancel')}
      </button>
    </>
  );
}

/** The options of a choice list of named records. */
export function ChoiceOptions({ choices }: { choices: { id: string; name: string }[] }) {
  return (
    <>
      {choices.map((choice) => (
        <option key={choice.id} value={choice.id}>
          {choice.name}
        </option>
      ))}
    </>
  );
}
