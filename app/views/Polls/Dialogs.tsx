import type { ComponentChildren } from 'preact';
import { ChartBar, ListChecks, Send } from 'lucide-preact';
import { CHECKLIST_MAX_DIALOG_ITEMS } from '../../polls/checklist';
import { withEntry, withoutEntry, type PollDialogs } from '../../polls/dialog-state';
import { createChecklist, createPoll, updateDialogs } from '../../polls/operations';
import { POLL_MAX_OPTIONS, POLL_MIN_OPTIONS } from '../../polls/poll';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { useAppState } from '../common/use-app-state';
import { FieldList } from './FieldList';
import './polls.css';

type ListKey = 'options' | 'items';

/** Edits of a field list of the dialog state, each computed from its current value. */
function listEdits(change: (c: (d: PollDialogs) => Partial<PollDialogs>) => void, key: ListKey) {
  return {
    onInput: (i: number, v: string) => change((d) => ({ [key]: withEntry(d[key], i, v) })),
    onRemove: (i: number) => change((d) => ({ [key]: withoutEntry(d[key], i) })),
    onAdd: () => change((d) => ({ [key]: [...d[key], ''] })),
  };
}

/** The attachment menu's entries that open the two dialogs; `done` closes the menu. */
export function PollMenuEntries({ done }: { done: () => void }) {
  const session = useSession();
  const open = (which: PollDialogs['open']) => {
    done();
    updateDialogs(session.messenger, () => ({ open: which }));
  };
  return (
    <>
      <button type="button" role="menuitem" onClick={() => open('poll')}>
        <ChartBar size={16} /> Verschlüsselte Umfrage erstellen
      </button>
      <button type="button" role="menuitem" onClick={() => open('checklist')}>
        <ListChecks size={16} /> Checkliste / Einkaufsliste (E2EE)
      </button>
    </>
  );
}

interface FormProps {
  title: string;
  onClose: () => void;
  onSubmit: () => Promise<void>;
  sending: boolean;
  submitLabel: string;
  /** The required first field: its id, label, placeholder and value. */
  head: { id: string; label: string; placeholder: string; value: string; onInput: (value: string) => void };
  listLabel: string;
  children: ComponentChildren;
}

/** The frame both dialogs share: a required first field, a list of fields, a send button. */
function RecordForm({ title, onClose, onSubmit, sending, submitLabel, head, listLabel, children }: FormProps) {
  return (
    <Dialog title={title} onClose={onClose}>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          void onSubmit();
        }}
      >
        <div class="field">
          <label for={head.id}>{head.label}</label>
          <input
            id={head.id}
            required
            placeholder={head.placeholder}
            value={head.value}
            onInput={(e) => head.onInput(e.currentTarget.value)}
          />
        </div>
        <div class="field">
          <span class="label">{listLabel}</span>
          {children}
        </div>
        <button class="btn btn-primary" type="submit" disabled={sending}>
          <Send size={16} /> {submitLabel}
        </button>
      </form>
    </Dialog>
  );
}

/** The poll or checklist dialog of the open chat, while one is open. */
export function PollDialogsHost({ groupId }: { groupId: string }) {
  const session = useSession();
  const d = useAppState((s) => s.pollDialogs);
  const m = session.messenger;
  const change = (c: (d: PollDialogs) => Partial<PollDialogs>) => updateDialogs(m, c);
  const close = () => change(() => ({ open: null }));
  if (d.open === 'poll') {
    return (
      <RecordForm
        title=" Verschlüsselte Umfrage"
        onClose={close}
        onSubmit={() => createPoll(m, groupId, d.question, d.options, d.allowMultiple)}
        sending={d.sending}
        submitLabel="Umfrage verschlüsselt senden"
        head={{
          id: 'poll-question',
          label: 'Frage (100 % Ende-zu-Ende-verschlüsselt)',
          placeholder: 'z. B. Wann treffen wir uns am Wochenende?',
          value: d.question,
          onInput: (question) => change(() => ({ question })),
        }}
        listLabel="Antwortoptionen (2–6)"
      >
        <FieldList
          noun="Option"
          values={d.options}
          required={POLL_MIN_OPTIONS}
          max={POLL_MAX_OPTIONS}
          removeTitle="Option entfernen"
          addLabel="Weitere Option hinzufügen"
          {...listEdits(change, 'options')}
        />
        <label class="record-check">
          <input type="checkbox" checked={d.allowMultiple} onChange={(e) => change(() => ({ allowMultiple: e.currentTarget.checked }))} />
          Mehrfachauswahl erlauben
        </label>
      </RecordForm>
    );
  }
  if (d.open === 'checklist') {
    return (
      <RecordForm
        title=" Verschlüsselte Checkliste"
        onClose={close}
        onSubmit={() => createChecklist(m, groupId, d.title, d.items)}
        sending={d.sending}
        submitLabel="Checkliste verschlüsselt senden"
        head={{
          id: 'checklist-title',
          label: 'Titel (z. B. Einkaufsliste, Aufgaben, Packliste)',
          placeholder: 'z. B. Wochenende Einkauf',
          value: d.title,
          onInput: (title) => change(() => ({ title })),
        }}
        listLabel="Punkte (jeder im Chat kann später live abhaken & ergänzen)"
      >
        <FieldList
          noun="Punkt"
          values={d.items}
          required={1}
          max={CHECKLIST_MAX_DIALOG_ITEMS}
          removeTitle="Punkt entfernen"
          addLabel="Weiteren Punkt hinzufügen"
          {...listEdits(change, 'items')}
        />
      </RecordForm>
    );
  }
  return null;
}
