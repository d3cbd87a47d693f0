// The loading flag and the progress line's value, with the timers that move it.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  nextProgress,
  PROGRESS_CAP,
  PROGRESS_FINISH_MS,
  PROGRESS_LINGER_MS,
  PROGRESS_START,
  PROGRESS_TICK_MS,
} from "./progress";

export interface LoadingProgress {
  loading: boolean;
  /** 0 to 100. */
  progress: number;
  start(): void;
  /** Fills the line, then hides it. */
  finish(): void;
  /** Hides the line at once. */
  stop(): void;
}

export function useLoadingProgress(): LoadingProgress {
  const [loading, setLoading] = useState(false);
  const [progress, setProgress] = useState(0);
  const timers = useRef<{ tick?: number; finish?: number; linger?: number }>({});

  const clearTimers = useCallback(() => {
    window.clearInterval(timers.current.tick);
    window.clearTimeout(timers.current.finish);
    window.clearTimeout(timers.current.linger);
    timers.current = {};
  }, []);

  const finish = useCallback(() => {
    clearTimers();
    setProgress(100);
    timers.current.linger = window.setTimeout(() => {
      setLoading(false);
      setProgress(0);
    }, PROGRESS_LINGER_MS);
  }, [clearTimers]);

  const start = useCallback(() => {
    clearTimers();
    setLoading(true);
    let value = PROGRESS_START;
    setProgress(value);
    timers.current.tick = window.setInterval(() => {
      value = nextProgress(value, Math.random());
      setProgress(value);
      if (value >= PROGRESS_CAP) window.clearInterval(timers.current.tick);
    }, PROGRESS_TICK_MS);
    timers.current.finish = window.setTimeout(finish, PROGRESS_FINISH_MS);
  }, [clearTimers, finish]);

  const stop = useCallback(() => {
    clearTimers();
    setLoading(false);
    setProgress(0);
  }, [clearTimers]);

  useEffect(() => clearTimers, [clearTimers]);

  return { loading, progress, start, finish, stop };
}
