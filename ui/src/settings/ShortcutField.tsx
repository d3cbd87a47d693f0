// A read-only field that records the key combination pressed in it, and the hint shown while it
// has the focus.
import type { ReactNode } from "react";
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
        // Tab and Shift+Tab leave the field, as they leave any other: a keyboard user could
        // not get out of it otherwise.
        if (event.key === "Tab" && !event.ctrlKey && !event.metaKey && !event.altKey) return;
        event.preventDefault();
        event.stopPropagation();
        const recorded = recordShortcut(event);
        if (recorded) onRecord(recorded);
      }}
    />
  );
}

/** The field's hint. Its line is kept while hidden: the pointer press on a button below (Save)
 * takes the focus from the field, and a line vanishing then would move the button away from
 * under the pointer before its release, losing the click. */
export function ShortcutHint({ shown, children }: { shown: boolean; children: ReactNode }) {
  return (
    <span aria-hidden={!shown} className="text-[11px] text-muted-foreground" style={shown ? undefined : { visibility: "hidden" }}>
      {children}
    </span>
  );
}
