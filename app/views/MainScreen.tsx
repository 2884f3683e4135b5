import { useState } from 'preact/hooks';
import { Upload } from 'lucide-preact';
import { attachmentsOf } from '../attachments';
import { AttachmentLayers } from './Attachments/AttachmentLayers';
import { CallScreen } from '../../calls/CallScreen';
import { Conversation } from './Conversation';
import { ForwardDialog } from './Conversation/ForwardDialog';
import { ViewOnceViewer } from './Conversation/ViewOnceViewer';
import { EmptyState } from './EmptyState';
import { SecurityInspector } from './Inspector';
import { SettingsDialog } from './SettingsDialog';
import { JoinDialog } from './ShellDialogs/JoinDialog';
import { PairingDialog } from './Pairing/PairingDialog';
import { NewChatDialog } from './ShellDialogs/NewChatDialog';
import { NewGroupDialog } from './ShellDialogs/NewGroupDialog';
import { Sidebar } from './Sidebar';
import { GuestChatDialog } from './Guest/GuestChatDialog';
import { GuestLinkDialog } from './Guest/GuestLinkDialog';
import { useAppState } from './common/use-app-state';
import { useSession } from './common/context';

/** The call screen while a call exists; its timer follows the one-second clock. */
function CallLayer() {
  const session = useSession();
  const { call, now } = useAppState((s) => ({ call: s.call, now: s.call ? s.clock : 0 }));
  return call && <CallScreen calls={session.calls} call={call} now={now} />;
}

/** Only dragged files count: dragged text or links are the browser's own business. */
const carriesFiles = (e: DragEvent) => e.dataTransfer?.types.includes('Files') ?? false;

/** The frame of an open session: sidebar, the open chat or the empty state, and the dialogs. */
export function MainScreen() {
  const session = useSession();
  const s = useAppState((s) => ({
    group: s.groups.find((g) => g.group_id === s.activeGroupId),
    openDialog: s.openDialog,
    forwarding: s.forwardSource !== null,
    settingsOpen: s.settingsOpen,
    inspectorOpen: s.inspectorOpen,
    guestChat: s.guestSessions.find((g) => g.id === s.guestChatId),
  }));
  const [dragging, setDragging] = useState(false);
  const { group } = s;
  return (
    <div class={group ? (s.inspectorOpen ? 'main-screen chat-open inspector-open' : 'main-screen chat-open') : 'main-screen'}>
      <Sidebar />
      <main
        class="stage"
        onDragOver={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          if (group) setDragging(true);
        }}
        onDragLeave={(e) => {
          // Moving onto a child (or the overlay) is no leave; leaving the window has no related target.
          const to = e.relatedTarget;
          if (!(to instanceof Node) || !e.currentTarget.contains(to)) setDragging(false);
        }}
        onDrop={(e) => {
          setDragging(false);
          if (!carriesFiles(e)) return;
          e.preventDefault();
          if (group) attachmentsOf(session).stageFiles([...(e.dataTransfer?.files ?? [])]);
        }}
      >
        {group ? <Conversation key={group.group_id} group={group} /> : <EmptyState />}
        {dragging && group && (
          <div class="drop-overlay">
            <Upload size={40} />
            <h2>Medien & Dokumente hier ablegen</h2>
            <p>
              Alle Fotos, Videos & Dokumente (bis 25 MB) werden vor dem Upload lokal mit <strong>XChaCha20-Poly1305</strong> verschlüsselt
              (Bilder standardmäßig ohne EXIF/GPS).
            </p>
          </div>
        )}
      </main>
      {group && s.inspectorOpen && <SecurityInspector key={group.group_id} group={group} />}
      {s.openDialog === 'new_dm' && <NewChatDialog />}
      {s.openDialog === 'new_group' && <NewGroupDialog />}
      {s.openDialog === 'join_link' && <JoinDialog />}
      {s.openDialog === 'guest_link' && <GuestLinkDialog />}
      {s.guestChat && <GuestChatDialog key={s.guestChat.id} guest={s.guestChat} />}
      {s.openDialog === 'pairing' && <PairingDialog />}
      {s.forwarding && <ForwardDialog />}
      <ViewOnceViewer />
      <AttachmentLayers />
      {s.settingsOpen && <SettingsDialog />}
      <CallLayer />
    </div>
  );
}
