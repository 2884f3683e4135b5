import { coreErrorText } from '../../crypto-core/js';
import { RelayUnreachableError } from '../../relay/rest-client';
import { MLS_IMPLEMENTATION } from '../version';
import type { Session } from '../session/session';

/** Stores the relay address, tests it, and reconnects an open session. */
export async function saveAndTestRelay(session: Session, input: string): Promise<void> {
  const { state } = session;
  const { endpoint, relay } = session.deps;
  try {
    const address = endpoint.setAddress(input);
    state.update({ relayAddressInput: address, relayStatus: 'Prüfe Verbindung…' });
    const health = await relay.checkRelayHealth(address);
    const storage = typeof health.storage === 'string' ? health.storage : 'RAM-Only';
    const protocol = typeof health.protocol === 'string' ? health.protocol : MLS_IMPLEMENTATION;
    state.update({ relayStatus: `✓ Verbunden: ${storage} · ${protocol}` });
    const { client } = state.get();
    if (client) void session.relayLink.connectRelay(client);
    session.shell.showToast('Relay-Server-URL gespeichert & verbunden');
  } catch (error) {
    const why = error instanceof RelayUnreachableError ? 'keine Antwort unter dieser Adresse' : coreErrorText(error);
    state.update({ relayStatus: `✗ Nicht erreichbar (${why})` });
  }
}
