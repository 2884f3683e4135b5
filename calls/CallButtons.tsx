import { Phone, Video } from 'lucide-preact';
import type { CallChat, CallController } from './call-controller';

/** Phone and video buttons of a chat header: a direct chat calls its partner, a group starts a group call. */
export function CallButtons({ calls, chat, busy }: { calls: CallController; chat: CallChat; busy: boolean }) {
  const titles = chat.is_direct
    ? ['E2EE Sprachanruf starten (DTLS-SRTP + MLS)', 'E2EE Videoanruf / Bildschirmfreigabe starten']
    : ['E2EE Gruppen-Sprachanruf starten (bis 6 Teilnehmer)', 'E2EE Gruppen-Videoanruf starten (bis 6 Teilnehmer)'];
  return (
    <>
      <button class="icon-btn" type="button" title={titles[0]} disabled={busy} onClick={() => void calls.startCall(chat, false)}>
        <Phone size={18} />
      </button>
      <button class="icon-btn" type="button" title={titles[1]} disabled={busy} onClick={() => void calls.startCall(chat, true)}>
        <Video size={18} />
      </button>
    </>
  );
}
