import { fingerprintMosaic, MOSAIC_TOOLTIP } from '../../../crypto-core/js';

/** The 5 × 5 colour mosaic of a safety number, for comparing two screens at a glance. */
export function Mosaic({ safetyNumber }: { safetyNumber: string }) {
  return (
    <div class="mosaic" title={MOSAIC_TOOLTIP} role="img" aria-label={MOSAIC_TOOLTIP} data-testid="mosaic">
      {fingerprintMosaic(safetyNumber).flatMap((row, r) =>
        row.map((colour, c) => <span key={`${r}-${c}`} style={{ background: colour }} />),
      )}
    </div>
  );
}

/** A safety number beside its mosaic. */
export function SafetyNumber({ value, testId }: { value: string; testId?: string }) {
  return (
    <div class="safety-number">
      <Mosaic safetyNumber={value} />
      <code class="success" data-testid={testId}>
        {value}
      </code>
    </div>
  );
}
