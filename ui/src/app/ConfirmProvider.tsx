// One shared confirm dialog for the whole page; useConfirm asks it a yes-or-no question.
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { Button } from "@/kit/Button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/kit/Dialog";

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

export type Confirm = (options: ConfirmOptions) => Promise<boolean>;

const ConfirmContext = createContext<Confirm | null>(null);

export function ConfirmProvider({ children }: { children?: ReactNode }) {
  const [request, setRequest] = useState<ConfirmOptions | null>(null);
  const resolveRef = useRef<((answer: boolean) => void) | null>(null);

  const answer = useCallback((value: boolean) => {
    const resolve = resolveRef.current;
    resolveRef.current = null;
    setRequest(null);
    resolve?.(value);
  }, []);

  const confirm = useCallback<Confirm>((options) => {
    // A newer question replaces an open one, which counts as declined.
    resolveRef.current?.(false);
    return new Promise<boolean>((resolve) => {
      resolveRef.current = resolve;
      setRequest(options);
    });
  }, []);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      {request && (
        <Dialog open onOpenChange={(open) => !open && answer(false)}>
          <DialogContent
            className="max-w-sm"
            {...(request.description === undefined ? { "aria-describedby": undefined } : {})}
          >
            <DialogHeader>
              <DialogTitle>{request.title}</DialogTitle>
              {request.description !== undefined && <DialogDescription>{request.description}</DialogDescription>}
            </DialogHeader>
            <div className="flex justify-end gap-2">
              <Button variant="outline" size="sm" onClick={() => answer(false)}>
                {request.cancelLabel ?? "Cancel"}
              </Button>
              <Button variant={request.destructive ? "destructive" : "default"} size="sm" onClick={() => answer(true)}>
                {request.confirmLabel ?? "Confirm"}
              </Button>
            </div>
          </DialogContent>
        </Dialog>
      )}
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): Confirm {
  const confirm = useContext(ConfirmContext);
  if (!confirm) throw new Error("useConfirm must be used within a ConfirmProvider");
  return confirm;
}
