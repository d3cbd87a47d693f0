// The kit's text input.
import { forwardRef, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "./classNames";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input(
  { className, type, ...props },
  ref,
) {
  return (
    <input
      ref={ref}
      type={type}
      className={mergeClassNames(
        "flex h-9 w-full rounded-md border border-input bg-input/30 px-3 py-1 text-sm text-foreground shadow-xs " +
          "transition-colors placeholder:text-muted-foreground outline-none " +
          "focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background " +
          "disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
});
Input.displayName = "Input";
