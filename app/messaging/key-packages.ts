import type { RelayClient } from '../../relay/rest-client';
import type { CryptoClient } from '../crypto/client';

/**
 * Puts `count` new one-time key packages of this identity and a new last-resort one on the relay,
 * always with the proof that ties the inbox to the identity's key: a relay that requires it takes
 * nothing without, and on one that does not, the proof still keeps any other token from taking the
 * inbox over. Every publication goes through here. Answers how many packages the relay now holds.
 */
export function publishKeyPackages(relay: RelayClient, client: CryptoClient, count: number): Promise<number> {
  const { inbox_id, inbox_auth } = client.profile();
  return relay.publishKeyPackages(
    inbox_id,
    inbox_auth,
    client.generateKeyPackages(count),
    client.generateLastResortKeyPackage(),
    client.inboxBindingProof(),
  );
}
