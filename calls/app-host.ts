import type { Messenger } from '../app/messaging/messenger';
import { sendPayload } from '../app/messaging/outgoing';
import { audioOutput } from '../app/platform/message-tone';
import type { CallHost } from './call-controller';
import { playRingTone } from './ring-tone';

/** The calls inside the messenger: signals travel through the chat's MLS group like any payload. */
export function messengerCallHost(m: Messenger): CallHost {
  const { host } = m;
  return {
    getCall: () => m.state.get().call,
    updateCall: (change) => m.state.update((s) => ({ call: change(s.call) })),
    ownInboxId: () => m.state.get().profile?.inbox_id ?? null,
    sendSignal: async (groupId, payload, label) => {
      await sendPayload(m, groupId, payload, label);
    },
    postSignal: async (groupId, payload) => {
      const client = m.state.get().client;
      if (!client) return;
      const { mailbox, ciphertext_b64 } = client.encryptPayload(groupId, payload);
      await host.relay.sendToMailbox(mailbox.mailbox_id, mailbox.auth_token, ciphertext_b64);
    },
    fetchRtcConfig: () => host.relay.fetchRtcConfig(),
    showToast: (text) => host.showToast(text),
    mayRing: (groupId) => {
      const s = m.state.get();
      return s.soundEnabled && !s.mutedGroupIds.includes(groupId);
    },
    playRing: () => playRingTone(audioOutput),
    timers: host.timers,
  };
}
