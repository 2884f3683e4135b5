import { pinDigits } from './digits';
import { useFocusOnMount } from './use-focus-on-mount';

interface Props {
  id: string;
  value: string;
  placeholder: string;
  onChange: (digits: string) => void;
  class?: string;
  autoFocus?: boolean;
}

/** A hidden PIN input that keeps digits only (at most six), also in the field itself. */
export function PinField({ id, value, placeholder, onChange, class: className, autoFocus = false }: Props) {
  const field = useFocusOnMount<HTMLInputElement>(autoFocus);
  return (
    <input
      ref={field}
      id={id}
      class={className}
      type="password"
      inputMode="numeric"
      autoComplete="off"
      placeholder={placeholder}
      value={value}
      onInput={(e) => {
        const digits = pinDigits(e.currentTarget.value);
        e.currentTarget.value = digits;
        onChange(digits);
      }}
    />
  );
}
