// One settings row: title and description on the left, the control on the right.
import type { ReactNode } from "react";

export function SettingsRow({
  title,
  description,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between gap-4 p-3">
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        {description && <span className="text-[11px] text-muted-foreground">{description}</span>}
      </div>
      {children}
    </div>
  );
}
