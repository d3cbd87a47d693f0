// Dialog parts over the Radix dialog: portal, overlay, focus trap, Escape and outside-click close.
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { mergeClassNames } from "./classNames";
import { OverlayMark } from "./overlayStack";

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

export const DialogOverlay = forwardRef<
  ElementRef<typeof DialogPrimitive.Overlay>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Overlay>
>(function DialogOverlay({ className, ...props }, ref) {
  return (
    <DialogPrimitive.Overlay
      ref={ref}
      className={mergeClassNames("fixed inset-0 z-50 bg-black/60", className)}
      {...props}
    />
  );
});
DialogOverlay.displayName = "DialogOverlay";

export interface DialogContentProps extends ComponentPropsWithoutRef<typeof DialogPrimitive.Content> {
  /** False leaves out the corner close button, for dialogs only their own buttons may answer. */
  closeButton?: boolean;
  overlayClassName?: string;
}

export const DialogContent = forwardRef<ElementRef<typeof DialogPrimitive.Content>, DialogContentProps>(function DialogContent(
  { className, children, onOpenAutoFocus, closeButton = true, overlayClassName, ...props },
  ref,
) {
  // The dialog's focus trap moves the focus to its first focusable element when it opens, which
  // beats React's autoFocus; a field marked data-autofocus gets it instead.
  const focusMarkedField = (event: Event) => {
    onOpenAutoFocus?.(event);
    if (event.defaultPrevented || !(event.currentTarget instanceof HTMLElement)) return;
    const marked = event.currentTarget.querySelector<HTMLElement>("[data-autofocus]");
    if (!marked) return;
    event.preventDefault();
    marked.focus();
  };
  return (
    <DialogPrimitive.Portal>
      <DialogOverlay className={overlayClassName} />
      <DialogPrimitive.Content
        ref={ref}
        className={mergeClassNames(
          "fixed top-1/2 left-1/2 z-50 w-full max-w-md -translate-x-1/2 -translate-y-1/2 rounded-xl border " +
            "border-border bg-card p-6 shadow-xl",
          className,
        )}
        onOpenAutoFocus={focusMarkedField}
        {...props}
      >
        <OverlayMark />
        {children}
        {closeButton && (
          <DialogPrimitive.Close
            className={
              "absolute top-4 right-4 rounded-sm opacity-50 transition-opacity hover:opacity-100 outline-none " +
              "focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-4"
            }
          >
            <X aria-hidden="true" />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
});
DialogContent.displayName = "DialogContent";

export function DialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={mergeClassNames("mb-4 flex flex-col gap-1", className)} {...props} />;
}

export const DialogTitle = forwardRef<
  ElementRef<typeof DialogPrimitive.Title>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Title>
>(function DialogTitle({ className, ...props }, ref) {
  return (
    <DialogPrimitive.Title ref={ref} className={mergeClassNames("text-sm font-semibold", className)} {...props} />
  );
});
DialogTitle.displayName = "DialogTitle";

export const DialogDescription = forwardRef<
  ElementRef<typeof DialogPrimitive.Description>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Description>
>(function DialogDescription({ className, ...props }, ref) {
  return (
    <DialogPrimitive.Description
      ref={ref}
      className={mergeClassNames("text-xs text-muted-foreground", className)}
      {...props}
    />
  );
});
DialogDescription.displayName = "DialogDescription";
