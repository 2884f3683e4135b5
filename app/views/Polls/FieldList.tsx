import { Plus, X } from 'lucide-preact';

interface Props {
  /** Names the fields: "Option" gives "Option 1", "Option 2" … */
  noun: string;
  values: string[];
  /** Fields that must be filled; also the fewest fields kept. */
  required: number;
  max: number;
  removeTitle: string;
  addLabel: string;
  onInput: (index: number, value: string) => void;
  onRemove: (index: number) => void;
  onAdd: () => void;
}

/** A growing list of one-line fields, each removable while more than the required ones remain. */
export function FieldList({ noun, values, required, max, removeTitle, addLabel, onInput, onRemove, onAdd }: Props) {
  return (
    <>
      {values.map((value, i) => (
        <div class="record-field" key={i}>
          <input
            required={i < required}
            placeholder={`${noun} ${i + 1}`}
            aria-label={`${noun} ${i + 1}`}
            value={value}
            onInput={(e) => onInput(i, e.currentTarget.value)}
          />
          {values.length > required && (
            <button class="icon-btn small" type="button" title={removeTitle} onClick={() => onRemove(i)}>
              <X size={14} />
            </button>
          )}
        </div>
      ))}
      {values.length < max && (
        <button class="btn record-add" type="button" onClick={onAdd}>
          <Plus size={14} /> {addLabel}
        </button>
      )}
    </>
  );
}
