// Marks of the agents and launch options, drawn inline; unknown ids fall back to the terminal icon.
import type { ReactNode } from "react";
import { SquareTerminal } from "lucide-react";
import { mergeClassNames } from "./classNames";

const GEMINI_STAR = "M12 0C12.6 6.4 17.6 11.4 24 12 17.6 12.6 12.6 17.6 12 24 11.4 17.6 6.4 12.6 0 12 6.4 11.4 11.4 6.4 12 0z";

function Mark({ viewBox, className, children }: { viewBox: string; className?: string; children: ReactNode }) {
  return (
    <svg viewBox={viewBox} aria-hidden="true" className={className}>
      {children}
    </svg>
  );
}

export interface AgentIconProps {
  id?: string | null;
  className?: string;
}

export function AgentIcon({ id, className }: AgentIconProps) {
  switch (id) {
    case "claude":
    case "claude-bypass":
      return (
        <Mark viewBox="0 0 24 24" className={className}>
          <path
            fill="#D97757"
            d="M12 1.5l1.9 7.1 6.6-3.4-4.4 5.9 7.2 1-7 2.3 4.6 5.6-6.6-3.1.1 7.4L12 16.7l-2.4 7.1.1-7.4-6.6 3.1 4.6-5.6-7-2.3 7.2-1-4.4-5.9 6.6 3.4z"
          />
        </Mark>
      );
    case "codex":
      return (
        <Mark viewBox="0 0 24 24" className={className}>
          <defs>
            <linearGradient id="agent-codex-gradient" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor="#B1A7FF" />
              <stop offset="50%" stopColor="#7A9DFF" />
              <stop offset="100%" stopColor="#3941FF" />
            </linearGradient>
          </defs>
          <rect x="1" y="1" width="22" height="22" rx="6" fill="#fff" />
          <path
            fill="url(#agent-codex-gradient)"
            d="M7.3 7.6l4.2 4.4-4.2 4.4-1.5-1.4 2.9-3-2.9-3zM12.5 15h5.7v2h-5.7z"
          />
        </Mark>
      );
    case "gemini":
      return (
        <Mark viewBox="0 0 24 24" className={className}>
          <defs>
            <linearGradient id="agent-gemini-green" x1="0" y1="1" x2="0.5" y2="0.5">
              <stop offset="0%" stopColor="#08B962" />
              <stop offset="100%" stopColor="#08B962" stopOpacity="0" />
            </linearGradient>
            <linearGradient id="agent-gemini-red" x1="0" y1="0" x2="0.5" y2="0.5">
              <stop offset="0%" stopColor="#F94543" />
              <stop offset="100%" stopColor="#F94543" stopOpacity="0" />
            </linearGradient>
            <linearGradient id="agent-gemini-yellow" x1="1" y1="1" x2="0.5" y2="0.5">
              <stop offset="0%" stopColor="#FABC12" />
              <stop offset="100%" stopColor="#FABC12" stopOpacity="0" />
            </linearGradient>
          </defs>
          <path fill="#3186FF" d={GEMINI_STAR} />
          <path fill="url(#agent-gemini-green)" d={GEMINI_STAR} />
          <path fill="url(#agent-gemini-red)" d={GEMINI_STAR} />
          <path fill="url(#agent-gemini-yellow)" d={GEMINI_STAR} />
        </Mark>
      );
    case "pi":
      return (
        <Mark viewBox="0 0 24 24" className={className}>
          <path
            fill="#E8743B"
            fillRule="evenodd"
            d="M3 3h18v18H3zM7 8v2h2.5v7h2.2v-7h1.6v5.2c0 1.3.8 1.8 2 1.8h1.7v-2h-1v-5H17V8z"
          />
        </Mark>
      );
    case "droid":
      return (
        <Mark viewBox="0 0 67 65" className={className}>
          <path
            fill="#B8FF5C"
            d="M33.5 0l8.6 20.6L64 23.4 47.4 38.1 52.2 60 33.5 48.5 14.8 60l4.8-21.9L3 23.4l21.9-2.8z"
          />
        </Mark>
      );
    case "opencode":
      return (
        <Mark viewBox="0 0 20 24" className={mergeClassNames("text-foreground", className)}>
          <path fill="currentColor" fillRule="evenodd" d="M0 0h20v24H0zM5 4.8v14.4h10V4.8z" />
        </Mark>
      );
    default:
      return <SquareTerminal aria-hidden="true" className={className} />;
  }
}
