// Tells the user that the saved store could not be read and offers to read it again.
import { useState } from "react";
import { RotateCw } from "lucide-react";
import { Button } from "@/kit/Button";

export function StoreLoadBanner({ error, onRetry }: { error: string; onRetry: () => Promise<void> }) {
  const [retrying, setRetrying] = useState(false);
  const retry = async () => {
    setRetrying(true);
    try {
      await onRetry();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div
      role="alert"
      // Below the title bar, whose buttons are the only way to move or close the frameless window.
      className="fixed inset-x-0 top-10 z-40 flex items-center gap-3 border-b border-destructive/40 bg-card px-4 py-2 text-sm"
    >
      <div className="min-w-0 flex-1">
        <div className="font-medium text-destructive">Saved workspaces could not be loaded</div>
        <div className="truncate text-xs text-muted-foreground">
          {error} — changes made now will not be saved.
        </div>
      </div>
      <Button size="sm" variant="outline" disabled={retrying} onClick={retry}>
        <RotateCw />
        Retry
      </Button>
    </div>
  );
}
