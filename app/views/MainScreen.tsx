import { useState } from 'preact/hooks';
import { Upload } from 'lucide-preact';
import { CallScreen } from '../../calls/CallScreen';
import { useSession } from './context';
import { Conversation } from './Conversation';
import { ForwardDialog } from './Conversation/ForwardDialog';
import { ViewOnceViewer } from './Conversation/ViewOnceViewer';
import { EmptyState } from './EmptyState';
import { SettingsDialog } from './SettingsDialog';
import { JoinDialog } from './ShellDialogs/JoinDialog';
import { NewChatDialog } from './ShellDialogs/NewChatDialog';
import { NewGroupDialog } from './ShellDialogs/NewGroupDialog';
import { Sidebar } from './Sidebar';
import { useAppState } from './use-app-state';

/** The frame of an open session: sidebar, the open chat or the empty state, and the dialogs. */
export function MainScreen() {
  const session = useSession();
  const s = useAppState(session.state);
  const [dragging, setDragging] = useState(false);
  const group = s.groups.find((g) => g.group_id === s.activeGroupId);
  return (
    <div class={group ? 'main-screen chat-open' : 'main-screen'}>
      <Sidebar />
      <main
        class="stage"
        onDragOver={(e) => {
          e.preventDefault();
          if (group) setDragging(true);
        }}
        onDragLeave={(e) => {
          if (e.target === e.currentTarget) setDragging(false);
        }}
        onDrop={(e) => {
          e.preventDefault();
          setDragging(false);
        }}
      >
        {group ? <Conversation key={group.group_id} group={group} /> : <EmptyState />}
        {dragging && group && (
          <div class="drop-overlay">
            <Upload size={40} />
            <h2>Medien & Dokumente hier ablegen</h2>
            <p>
              Alle Fotos, Videos & Dokumente (bis 25 MB) werden vor dem Upload lokal mit <strong>XChaCha20-Poly1305</strong> verschlüsselt (Bilder
              standardmäßig ohne EXIF/GPS).
            </p>
          </div>
        )}
      </main>
      {s.openDialog === 'new_dm' && <NewChatDialog />}
      {s.openDialog === 'new_group' && <NewGroupDialog />}
      {s.openDialog === 'join_link' && <JoinDialog />}
      {s.forwardSource && <ForwardDialog />}
      <ViewOnceViewer />
      {s.settingsOpen && <SettingsDialog />}
      {s.call && <CallScreen calls={session.calls} call={s.call} now={s.clock} />}
    </div>
  );
}
