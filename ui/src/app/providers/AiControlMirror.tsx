// Stand-in for the AI-control mirror and approval prompt; renders its children unchanged.
import type { ReactNode } from "react";

export function AiControlMirror({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
