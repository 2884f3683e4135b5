import { useState } from 'preact/hooks';
import { coreErrorText } from '../../../crypto-core/js';
import { Bell, BellOff, Flame, ImagePlus, Link2, Pencil, ShieldCheck, UserCheck } from 'lucide-preact';
import { createInviteLink, revokeInviteLinks } from '../../groups/invites';
import { currentSettings, saveGroupSettings } from '../../groups/settings';
import { TIMER_OPTIONS } from '../../messaging/format';
import { squarePicture } from '../../platform/square-picture';
import { toggleMute } from '../../settings/preferences';
import type { AppState } from '../../state/app-state';
import type { ChatMessage, GroupSummary, WireRecord } from '../../state/records';
import { useSession } from '../common/context';
import { FilePickButton } from '../common/FilePickButton';

/** What the inspector's cards read of the state, for the chat they show. */
export interface InspectorView {
  muted: boolean;
  openInvites: number;
  verified: boolean;
  wire: WireRecord | undefined;
  galleryTab: AppState['galleryTab'];
  messages: ChatMessage[];
  linkedDevices: AppState['linkedDevices'];
  contacts: AppState['contacts'];
  busy: boolean;
}

export interface CardProps {
  group: GroupSummary;
  s: InspectorView;
}

/** Notifications, the disappearing timer, and for groups their picture, name and description. */
export function SettingsCard({ group, s }: CardProps) {
  const session = useSession();
  const id = group.group_id;
  const { muted } = s;
  const isGroup = !group.is_direct && !group.is_saved_notes;
  const save = (change: Partial<ReturnType<typeof currentSettings>> & { picture?: string | null }) =>
    saveGroupSettings(session.groups, id, { ...currentSettings(group), ...change });
  const pickPicture = async (file: File) => {
    try {
      if (await save({ picture: await squarePicture(file) })) session.shell.showToast('Verschlüsseltes Gruppenbild gespeichert');
    } catch (error) {
      session.shell.showToast(`Gruppenbild fehlgeschlagen: ${coreErrorText(error)}`);
    }
  };
  return (
    <section class="inspector-card">
      <h3>
        <Bell size={14} /> Benachrichtigungen (dieser Chat)
      </h3>
      <button class="btn full" type="button" onClick={() => toggleMute(session, id, group.name)}>
        {muted ? (
          <>
            <BellOff size={16} class="muted" /> Stummgeschaltet (Klick zum Aktivieren)
          </>
        ) : (
          <>
            <Bell size={16} class="success" /> Benachrichtigungen aktiv (Stummschalten)
          </>
        )}
      </button>
      <h3>
        <Flame size={14} /> Verschwindende Nachrichten
      </h3>
      <div class="timer-options">
        {TIMER_OPTIONS.map(([secs, label]) => (
          <button
            key={secs}
            type="button"
            class={group.disappearing_ttl_secs === secs ? 'btn small warning-outline' : 'btn small'}
            aria-pressed={group.disappearing_ttl_secs === secs}
            onClick={() => void save({ ttlSecs: secs })}
          >
            {label}
          </button>
        ))}
      </div>
      {isGroup && (
        <>
          <div class="row">
            <FilePickButton class="btn small" accept="image/*" onFile={(file) => void pickPicture(file)}>
              <ImagePlus size={14} /> Gruppenbild (E2EE)
            </FilePickButton>
            {group.avatar_data_url && (
              <button class="btn small btn-danger" type="button" onClick={() => void save({ picture: null })}>
                Entfernen
              </button>
            )}
          </div>
          <NameForm group={group} />
        </>
      )}
    </section>
  );
}

function NameForm({ group }: { group: GroupSummary }) {
  const session = useSession();
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(group.name);
  const [description, setDescription] = useState(group.description);
  if (!editing) {
    return (
      <button
        class="btn small full"
        type="button"
        onClick={() => {
          setName(group.name);
          setDescription(group.description);
          setEditing(true);
        }}
      >
        <Pencil size={14} /> Gruppenname & Info verschlüsselt ändern
      </button>
    );
  }
  const submit = async (e: Event) => {
    e.preventDefault();
    const saved = await saveGroupSettings(session.groups, group.group_id, { ...currentSettings(group), name, description });
    if (saved) setEditing(false);
  };
  return (
    <form class="form compact" onSubmit={(e) => void submit(e)}>
      <input required placeholder="Gruppenname" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      <input placeholder="Beschreibung" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      <div class="row">
        <button class="btn small btn-primary" type="submit">
          Speichern
        </button>
        <button class="btn small" type="button" onClick={() => setEditing(false)}>
          Abbrechen
        </button>
      </div>
    </form>
  );
}

/** One-time invite links, with or without the admin's approval. */
export function InviteCard({ group, s }: CardProps) {
  const session = useSession();
  const open = s.openInvites;
  return (
    <section class="inspector-card">
      <h3>
        <Link2 size={14} /> Zire-Knowledge Einmal-Link
      </h3>
      <p class="hint">
        Der 256-Bit XChaCha20-Einladungsschlüssel liegt nur im <code>#Fragment</code> und erreicht niemals den Server.
      </p>
      <div class="row">
        <button class="btn small" type="button" onClick={() => void createInviteLink(session.groups, group.group_id, true)}>
          <ShieldCheck size={14} /> Mit Freigabe
        </button>
        <button class="btn small" type="button" onClick={() => void createInviteLink(session.groups, group.group_id, false)}>
          <UserCheck size={14} /> Direkt-Beitritt
        </button>
      </div>
      {open > 0 && (
        <div class="row">
          <span data-testid="open-invites">{open} aktiver Einmal-Link</span>
          <button class="btn small btn-danger" type="button" onClick={() => revokeInviteLinks(session.groups, group.group_id)}>
            Widerrufen
          </button>
        </div>
      )}
    </section>
  );
}
