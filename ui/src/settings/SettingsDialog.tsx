// The settings dialog: the list of sections on the left, the selected one on the right. Only
// the selected section is mounted.
import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogTitle } from "@/kit/Dialog";
import { mergeClassNames } from "@/kit/classNames";
import { settingsSections, type SettingsSectionId } from "./sections";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  initialTab?: SettingsSectionId;
}

export function SettingsDialog({ open, onOpenChange, initialTab }: SettingsDialogProps) {
  const [selected, setSelected] = useState<SettingsSectionId>(initialTab ?? "ai");

  useEffect(() => {
    if (open && initialTab) setSelected(initialTab);
  }, [open, initialTab]);

  const section = settingsSections.find((each) => each.id === selected) ?? settingsSections[0];
  const { Content } = section;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent aria-describedby={undefined} className="flex h-[min(560px,85vh)] max-w-2xl gap-0 overflow-hidden p-0">
        <nav
          aria-label="Settings sections"
          className="flex w-44 shrink-0 flex-col gap-0.5 border-r border-sidebar-border bg-sidebar p-2"
        >
          <span className="px-2 pt-1 pb-2 text-[11px] font-semibold tracking-wide text-sidebar-muted-foreground uppercase">
            Settings
          </span>
          {settingsSections.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={id === selected ? "page" : undefined}
              onClick={() => setSelected(id)}
              className={mergeClassNames(
                "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs outline-none " +
                  "focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-3.5 [&_svg]:shrink-0",
                id === selected ? "bg-accent text-foreground" : "text-muted-foreground hover:text-foreground",
              )}
            >
              <Icon aria-hidden="true" />
              {label}
            </button>
          ))}
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <header className="border-b border-border px-5 py-3.5">
            <DialogTitle>{section.label}</DialogTitle>
          </header>
          <div className="min-h-0 flex-1 overflow-y-auto p-5">
            <Content key={section.id} />
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

export default SettingsDialog;
