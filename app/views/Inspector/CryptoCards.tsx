import { CheckCircle2, Eye, KeyRound, RefreshCw, Send, Shield } from 'lucide-preact';
import { rotateGroupKeys } from '../../groups/membership';
import { toggleVerified } from '../../groups/settings';
import { shortId } from '../../messaging/ids';
import { sendCoverDummy } from '../../messaging/outgoing';
import { useSession } from '../common/context';
import { SafetyNumber } from '../common/Mosaic';
import type { CardProps } from './GroupCards';

/** Cipher suite, epoch and mailbox, the group safety number with its verification, key rotation. */
export function CryptoCard({ group, s }: CardProps) {
  const session = useSession();
  const { verified } = s;
  return (
    <section class="inspector-card">
      <h3>
        <KeyRound size={14} /> Kryptografie & Verifizierung
      </h3>
      <dl class="kv">
        <dt>Protokoll & Ciphersuite</dt>
        <dd class="cyan">{group.ciphersuite}</dd>
        <dt>Epoche / Blind-Mailbox-ID (rotiert bei Wechsel)</dt>
        <dd data-testid="inspector-epoch">
          Epoche #{group.epoch} · {shortId(group.mailbox.mailbox_id)}
        </dd>
        <dt>60-stellige Sicherheitsnummer & Mosaik</dt>
        <dd>
          <SafetyNumber value={group.safety_number} testId="group-safety-number" />
        </dd>
      </dl>
      <div class="row">
        <button class={verified ? 'btn small success' : 'btn small'} type="button" onClick={() => toggleVerified(session.groups, group)}>
          {verified ? (
            <>
              <CheckCircle2 size={14} /> Verifiziert
            </>
          ) : (
            <>
              <Shield size={14} /> Verifizieren
            </>
          )}
        </button>
        <button class="btn small" type="button" onClick={() => void rotateGroupKeys(session.groups, group.group_id)}>
          <RefreshCw size={14} /> Key rotieren
        </button>
      </div>
    </section>
  );
}

/** The last packet of the chat as the relay saw it. */
export function WireCard({ s }: Pick<CardProps, 's'>) {
  const session = useSession();
  const { wire } = s;
  return (
    <section class="inspector-card" data-testid="wire-card">
      <h3>
        <Eye size={14} /> Was der Relay-Server gesehen hat
      </h3>
      {wire ? (
        <>
          <p class="wire-line">
            {wire.label || 'MLS Paket'} ({wire.direction}, E{wire.epoch}):
            {wire.raw_bytes !== undefined && wire.padded_bytes !== undefined && (
              <>
                {' '}
                <strong>{wire.raw_bytes} B</strong> → Padding <strong>{wire.padded_bytes} B</strong> → Wire{' '}
                <strong>{wire.ciphertext_bytes} B</strong>
              </>
            )}
          </p>
          <code class="wire-preview">{wire.ciphertext_preview}</code>
          <p class="success small-text">✓ Kein Gruppenname · ✓ Kein Absender · ✓ Kein Klartext · ✓ Gepaddete Blockgröße</p>
        </>
      ) : (
        <p class="hint">Sende eine Nachricht oder ein Cover-Traffic-Dummy, um das gepaddete Chiffrat zu prüfen.</p>
      )}
      <button class="btn small full" type="button" onClick={() => void sendCoverDummy(session.messenger)}>
        <Send size={14} /> Cover-Traffic Dummy senden
      </button>
    </section>
  );
}
