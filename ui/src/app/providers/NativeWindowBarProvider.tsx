// Stand-in for the native-window-bar preference provider; renders its children unchanged.
import type { ReactNode } from "react";

export function NativeWindowBarProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
