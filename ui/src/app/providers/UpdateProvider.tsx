// Stand-in for the update-checker provider; renders its children unchanged.
import type { ReactNode } from "react";

export function UpdateProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
