import { DEFAULT_RELAY_URL } from '../../relay/endpoint';
import { saveAndTestRelay } from '../session/relay-setting';
import { useSession } from './context';
import { useAppState } from './use-app-state';

/** The relay address field with its test; `buttonText` differs between start screen and settings. */
export function RelaySetting({ buttonText }: { buttonText: string }) {
  const session = useSession();
  const s = useAppState(session.state);
  const ok = s.relayStatus.startsWith('✓');
  return (
    <div class="field">
      <label for="relay-url">
        Relay-Server-URL{' '}
        <span class="muted">
          {session.deps.endpoint.isNativeShell ? '(Desktop-App Modus)' : '(optional – Standard: dieser Server)'}
        </span>
      </label>
      <div class="row">
        <input
          id="relay-url"
          type="url"
          value={s.relayAddressInput}
          placeholder={DEFAULT_RELAY_URL}
          onInput={(e) => session.state.update({ relayAddressInput: e.currentTarget.value })}
        />
        <button class="btn" type="button" onClick={() => void saveAndTestRelay(session)}>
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
