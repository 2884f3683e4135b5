import { ChartBar, ListChecks, Send } from 'lucide-preact';
import { CHECKLIST_MAX_DIALOG_ITEMS } from '../../polls/checklist';
import { withEntry, withoutEntry, type PollDialogs } from '../../polls/dialog-state';
import { createChecklist, createPoll, updateDialogs } from '../../polls/operations';
import { POLL_MAX_OPTIONS, POLL_MIN_OPTIONS } from '../../polls/poll';
import { useSession } from '../context';
import { Dialog } from '../Dialog';
import { useAppState } from '../use-app-state';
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

/** The poll or checklist dialog of the open chat, while one is open. */
export function PollDialogsHost({ groupId }: { groupId: string }) {
  const session = useSession();
  const d = useAppState(session.state).pollDialogs;
  const m = session.messenger;
  const change = (c: (d: PollDialogs) => Partial<PollDialogs>) => updateDialogs(m, c);
  const close = () => change(() => ({ open: null }));
  const submit = (e: Event, send: () => Promise<void>) => {
    e.preventDefault();
    void send();
  };
  if (d.open === 'poll') {
    return (
      <Dialog title=" Verschlüsselte Umfrage" onClose={close}>
        <form class="form" onSubmit={(e) => submit(e, () => createPoll(m, groupId, d.question, d.options, d.allowMultiple))}>
          <div class="field">
            <label for="poll-question">Frage (100 % Ende-zu-Ende-verschlüsselt)</label>
            <input
              id="poll-question"
              required
              placeholder="z. B. Wann treffen wir uns am Wochenende?"
              value={d.question}
              onInput={(e) => change(() => ({ question: e.currentTarget.value }))}
            />
          </div>
          <div class="field">
            <span class="label">Antwortoptionen (2–6)</span>
            <FieldList
              noun="Option"
              values={d.options}
              required={POLL_MIN_OPTIONS}
              max={POLL_MAX_OPTIONS}
              removeTitle="Option entfernen"
              addLabel="Weitere Option hinzufügen"
              {...listEdits(change, 'options')}
            />
          </div>
          <label class="record-check">
            <input type="checkbox" checked={d.allowMultiple} onChange={(e) => change(() => ({ allowMultiple: e.currentTarget.checked }))} />
            Mehrfachauswahl erlauben
          </label>
          <button class="btn btn-primary" type="submit" disabled={d.sending}>
            <Send size={16} /> Umfrage verschlüsselt senden
          </button>
        </form>
      </Dialog>
    );
  }
  if (d.open === 'checklist') {
    return (
      <Dialog title=" Verschlüsselte Checkliste" onClose={close}>
        <form class="form" onSubmit={(e) => submit(e, () => createChecklist(m, groupId, d.title, d.items))}>
          <div class="field">
            <label for="checklist-title">Titel (z. B. Einkaufsliste, Aufgaben, Packliste)</label>
            <input
              id="checklist-title"
              required
              placeholder="z. B. Wochenende Einkauf"
              value={d.title}
              onInput={(e) => change(() => ({ title: e.currentTarget.value }))}
            />
          </div>
          <div class="field">
            <span class="label">Punkte (jeder im Chat kann später live abhaken & ergänzen)</span>
            <FieldList
              noun="Punkt"
              values={d.items}
              required={1}
              max={CHECKLIST_MAX_DIALOG_ITEMS}
              removeTitle="Punkt entfernen"
              addLabel="Weiteren Punkt hinzufügen"
              {...listEdits(change, 'items')}
            />
          </div>
          <button class="btn btn-primary" type="submit" disabled={d.sending}>
            <Send size={16} /> Checkliste verschlüsselt senden
          </button>
        </form>
      </Dialog>
    );
  }
  return null;
}
