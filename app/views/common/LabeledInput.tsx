interface Props {
  id: string;
  label: string;
  value: string;
  placeholder: string;
  type?: 'text' | 'password';
  autoComplete?: string;
  onValue: (value: string) => void;
}

/** A labelled one-line input bound to a text of the state. */
export function LabeledInput({ id, label, value, placeholder, type = 'text', autoComplete = 'off', onValue }: Props) {
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input
        id={id}
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        onInput={(e) => onValue(e.currentTarget.value)}
      />
    </div>
  );
}
