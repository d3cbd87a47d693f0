// The settings on/off control: a small pill with a sliding thumb.
import { mergeClassNames } from "@/kit/classNames";

export interface SettingsSwitchProps {
  checked: boolean;
  disabled?: boolean;
  onCheckedChange(checked: boolean): void;
  "aria-label": string;
}

export function SettingsSwitch({ checked, disabled, onCheckedChange, "aria-label": label }: SettingsSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
      className={mergeClassNames(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors outline-none " +
          "focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-40",
        checked ? "bg-primary" : "bg-muted",
      )}
    >
      <span
        aria-hidden="true"
        className={mergeClassNames(
          "absolute left-0.5 size-4 rounded-full bg-white shadow transition-transform",
          checked && "translate-x-4",
        )}
      />
    </button>
  );
}
