// Follows the "ai-control-state-changed" event while mounted; the latest handler always runs.
import { useEffect, useRef } from "react";
import { subscribe } from "@/ipc";

/** The event's payload as sent; every field must be checked before use. */
export interface StateChange {
  area?: unknown;
  spaceId?: unknown;
  paneId?: unknown;
  title?: unknown;
  command?: unknown;
  data?: unknown;
}

export function useStateChanges(handler: (change: StateChange) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(
    () =>
      subscribe<StateChange | null>("ai-control-state-changed", (change) => {
        if (change && typeof change === "object") latest.current(change);
      }),
    [],
  );
}
