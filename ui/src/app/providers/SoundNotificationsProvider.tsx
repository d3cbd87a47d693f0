// Stand-in for the sound-notification preference provider; renders its children unchanged.
import type { ReactNode } from "react";

export function SoundNotificationsProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
