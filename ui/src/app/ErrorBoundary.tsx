// Catches render errors below it and shows a panel (or the caller's fallback) until reset.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "@/kit/Button";
import { errorText } from "@/kit/errorText";

export interface ErrorBoundaryProps {
  label?: string;
  fallback?: (error: unknown, reset: () => void) => ReactNode;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  caught: { error: unknown } | null;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { caught: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { caught: { error } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[ErrorBoundary] caught error", this.props.label ?? "", error, info.componentStack);
  }

  reset = (): void => {
    this.setState({ caught: null });
  };

  render(): ReactNode {
    const { caught } = this.state;
    if (!caught) return this.props.children;
    if (this.props.fallback) return this.props.fallback(caught.error, this.reset);
    const { label } = this.props;
    return (
      <div className="flex h-full w-full items-center justify-center bg-background p-6">
        <div className="flex w-full max-w-[360px] flex-col items-center gap-3 text-center">
          <h2 className="text-base font-semibold">Something went wrong</h2>
          <p className="text-sm text-muted-foreground">
            {label ? `The ${label} ran into an error.` : "This view ran into an error."}
          </p>
          <p className="font-mono text-xs break-all text-muted-foreground">{errorText(caught.error)}</p>
          <Button size="sm" onClick={this.reset}>
            Try again
          </Button>
        </div>
      </div>
    );
  }
}
