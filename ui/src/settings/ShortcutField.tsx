// A read-only field that records the key combination pressed in it.
import { Input } from "@/kit/Input";
import { recordShortcut } from "@/screenshots/shortcut";

export interface ShortcutFieldProps {
  value: string;
  className?: string;
  onRecord: (shortcut: string) => void;
  onFocusChange: (focused: boolean) => void;
}

export function ShortcutField({ value, className, onRecord, onFocusChange }: ShortcutFieldProps) {
  return (
    <Input
      readOnly
      aria-label="Keyboard shortcut"
      className={className}
      placeholder="Click and press a combination…"
      value={value}
      onFocus={() => onFocusChange(true)}
      onBlur={() => onFocusChange(false)}
      onKeyDown={(event) => {
        event.preventDefault();
        event.stopPropagation();
        const recorded = recordShortcut(event);
        if (recorded) onRecord(recorded);
      }}
    />
  );
}
