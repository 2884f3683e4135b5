import { describe, expect, it } from 'vitest';
import { isOwnDevice, type OwnIdentity, type SenderFacts } from './own-device';

const own: OwnIdentity = {
  profile: { inbox_id: 'me', safety_fingerprint: 'fp-me' },
  linkedDevices: [
    { inbox_id: 'laptop', device_label: 'Laptop', linked_at_ms: 1, safety_fingerprint: 'fp-laptop' },
    { inbox_id: 'phone', device_label: 'Handy', linked_at_ms: 2 },
  ],
};

describe('isOwnDevice', () => {
  it.each<[string, SenderFacts, boolean]>([
    ['this device by fingerprint', { inboxId: 'me', fingerprint: 'fp-me' }, true],
    ['the own inbox id with a foreign key', { inboxId: 'me', fingerprint: 'fp-other' }, false],
    ['a linked device by its fingerprint', { inboxId: 'laptop', fingerprint: 'fp-laptop' }, true],
    ['a linked device id with a foreign key', { inboxId: 'laptop', fingerprint: 'fp-other' }, false],
    ['a linked device without fingerprint, bound', { inboxId: 'phone', fingerprint: 'fp-phone', identityBound: true }, true],
    ['a linked device without fingerprint, not bound', { inboxId: 'phone', fingerprint: 'fp-phone', identityBound: false }, false],
    ['anyone under an identity conflict', { inboxId: 'me', fingerprint: 'fp-me', identityConflict: true }, false],
    ['the own inbox without fingerprint', { inboxId: 'me' }, true],
    ['a linked inbox without fingerprint', { inboxId: 'phone' }, true],
    ['a stranger without fingerprint', { inboxId: 'bob' }, false],
    ['an explicitly given own inbox', { inboxId: 'other-me', ownInboxId: 'other-me' }, true],
  ])('%s → %s', (_name, sender, expected) => {
    expect(isOwnDevice(own, sender)).toBe(expected);
  });
});
