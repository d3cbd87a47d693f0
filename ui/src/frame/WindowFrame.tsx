// The window's frame: the application's title bar unless the platform's own bar is chosen,
// then the content area.
import type { ReactNode } from "react";
import { mergeClassNames } from "@/kit/classNames";
import { useNativeWindowBar } from "@/app/providers/NativeWindowBarProvider";
import { TitleBar } from "./TitleBar";

export function WindowFrame({
  children,
  className = "",
  workflowTitle,
}: {
  children?: ReactNode;
  className?: string;
  workflowTitle?: string;
}) {
  const { isMac, nativeBar } = useNativeWindowBar();
  return (
    <div className="flex h-full w-full flex-col bg-background">
      {!(isMac && nativeBar) && <TitleBar workflowTitle={workflowTitle} />}
      <div className={mergeClassNames("flex min-h-0 flex-1", className)}>{children}</div>
    </div>
  );
}
