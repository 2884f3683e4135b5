import { useState } from 'preact/hooks';
import { Plus } from 'lucide-preact';
import { createInvisibleGroup } from '../../groups/membership';
import { AVATAR_PALETTE } from '../../messaging/contacts';
import { openDialog } from '../../state/screen-actions';
import { useSession } from '../common/context';
import { Dialog } from '../common/Dialog';
import { LabeledInput } from '../common/LabeledInput';
import { useAppState } from '../common/use-app-state';

/** Appends ", id" to the member text (or sets it when empty) unless the id is already in it. */
export function addMemberId(text: string, id: string): string {
  const trimmed = text.trim();
  if (trimmed.includes(id)) return text;
  return trimmed === '' ? id : `${trimmed}, ${id}`;
}

/** "Neue unsichtbare Gruppe": name, description, colour and the first members. */
export function NewGroupDialog() {
  const session = useSession();
  const { contacts, busy } = useAppState((s) => ({ contacts: s.contacts, busy: s.groupBusy }));
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [colour, setColour] = useState<string>(AVATAR_PALETTE[0]);
  const [members, setMembers] = useState('');
  const close = () => openDialog(session.state, null);
  const submit = (e: Event) => {
    e.preventDefault();
    if (busy) return;
    void createInvisibleGroup(session.groups, { name, description, colour, memberText: members });
  };
  return (
    <Dialog title="Neue unsichtbare Gruppe" onClose={close}>
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="group-name">Gruppenname (wird ausschließlich Ende-zu-Ende-verschlüsselt übertragen)</label>
          <input
            id="group-name"
            required
            placeholder="z. B. Geheimes Projekt"
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
          />
        </div>
        <LabeledInput
          id="group-description"
          label="Beschreibung (optional, ebenfalls E2EE)"
          placeholder="Kurze interne Beschreibung"
          value={description}
          onValue={setDescription}
        />
        <div class="field">
          <span class="label">Farbe</span>
          <div class="row">
            {AVATAR_PALETTE.map((c) => (
              <button
                key={c}
                type="button"
                class={c === colour ? 'swatch chosen' : 'swatch'}
                style={{ background: c }}
                aria-label={c}
                aria-pressed={c === colour}
                onClick={() => setColour(c)}
              />
            ))}
          </div>
        </div>
        <div class="field">
          <label for="group-members">Erste Mitglieder einladen (Kontakt-IDs, kommagetrennt – optional)</label>
          <textarea
            id="group-members"
            rows={2}
            placeholder="Kontakt-ID 1, Kontakt-ID 2 … (du kannst später auch Einmal-Links teilen)"
            value={members}
            onInput={(e) => setMembers(e.currentTarget.value)}
          />
          <div class="chips">
            {contacts.map((c) => (
              <button key={c.inbox_id} type="button" class="chip" onClick={() => setMembers(addMemberId(members, c.inbox_id))}>
                <Plus size={12} /> {c.display_name}
              </button>
            ))}
          </div>
        </div>
        <button class="btn btn-primary" type="submit" disabled={busy}>
          {busy ? 'MLS-Gruppe wird erstellt…' : 'Unsichtbare Gruppe gründen'}
        </button>
      </form>
    </Dialog>
  );
}
