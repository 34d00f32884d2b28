// A file change drawn as lines marked "+", "−" or a blank, with its counts;
// used by the work dock and the transcript's tool cards.

import { useTranslation } from 'react-i18next';
import { InlineEmpty } from '../components/ui';
import type { DiffLine } from '../lib/views';
import type { FileChange } from './fileChanges';

/** A file change as lines marked "+", "−" or a blank, with its counts. */
export function DiffView({ change, title }: { change: FileChange; title?: string }) {
  const { t } = useTranslation();
  const marks: Record<DiffLine['kind'], string> = { add: '+', remove: '−', context: ' ' };
  const changed = change.added > 0 || change.removed > 0;
  return (
    <div className="diff" data-testid="file-diff">
      <div className="row small">
        <strong className="grow">{title ?? t('chat.diff_title')}</strong>
        <span className="diff-add">{t('chat.diff_added', { count: change.added })}</span>
        <span className="diff-remove">{t('chat.diff_removed', { count: change.removed })}</span>
      </div>
      {changed ? (
        <pre className="diff-lines">
          {change.lines.map((line, index) => (
            <div key={index} className={`diff-line diff-${line.kind}`}>
              <span aria-hidden>{marks[line.kind]}</span>
              {line.kind !== 'context' && <span className="sr-only">{line.kind === 'add' ? t('chat.diff_line_added') : t('chat.diff_line_removed')}</span>}
              {line.text}
            </div>
          ))}
        </pre>
      ) : (
        <InlineEmpty text={t('chat.diff_no_changes')} />
      )}
    </div>
  );
}
