import { DEFAULT_RELAY_URL } from '../../../relay/endpoint';
import { saveAndTestRelay } from '../../settings/relay-setting';
import { editRelayAddress } from '../../state/screen-actions';
import { useSession } from './context';
import { useAppState } from './use-app-state';

/** The relay address field with its test; `buttonText` differs between start screen and settings. */
export function RelaySetting({ buttonText }: { buttonText: string }) {
  const session = useSession();
  const s = useAppState((s) => ({ relayAddressInput: s.relayAddressInput, relayStatus: s.relayStatus }));
  const ok = s.relayStatus.startsWith('✓');
  return (
    <div class="field">
      <label for="relay-url">
        Relay-Server-URL{' '}
        <span class="muted">{session.deps.endpoint.isNativeShell ? '(Desktop-App Modus)' : '(optional – Standard: dieser Server)'}</span>
      </label>
      <div class="row">
        <input
          id="relay-url"
          type="url"
          value={s.relayAddressInput}
          placeholder={DEFAULT_RELAY_URL}
          onInput={(e) => editRelayAddress(session.state, e.currentTarget.value)}
        />
        <button class="btn" type="button" onClick={() => void saveAndTestRelay(session, s.relayAddressInput)}>
          {buttonText}
        </button>
      </div>
      {s.relayStatus && (
        <p class="relay-status" style={{ color: ok ? 'var(--success)' : 'var(--danger)' }} data-testid="relay-status">
          {s.relayStatus}
        </p>
      )}
    </div>
  );
}
