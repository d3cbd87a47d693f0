// Tells the user that the saved store could not be read, or that changes could not be written,
// and offers to try again.
import { useState } from "react";
import { RotateCw } from "lucide-react";
import { Button } from "@/kit/Button";

function StoreBanner({ title, detail, onRetry }: { title: string; detail: string; onRetry: () => Promise<void> | void }) {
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
        <div className="font-medium text-destructive">{title}</div>
        <div className="truncate text-xs text-muted-foreground">{detail}</div>
      </div>
      <Button size="sm" variant="outline" disabled={retrying} onClick={retry}>
        <RotateCw />
        Retry
      </Button>
    </div>
  );
}

export function StoreLoadBanner({ error, onRetry }: { error: string; onRetry: () => Promise<void> }) {
  return (
    <StoreBanner
      title="Saved workspaces could not be loaded"
      detail={`${error} — changes made now will not be saved.`}
      onRetry={onRetry}
    />
  );
}

export function StoreSaveBanner({ error, keys, onRetry }: { error: string; keys: number; onRetry: () => void }) {
  const changes = keys === 1 ? "1 change" : `${keys} changes`;
  return (
    <StoreBanner
      title="Changes could not be saved"
      detail={`${error} — ${changes} kept in this window only until a retry succeeds.`}
      onRetry={onRetry}
    />
  );
}
