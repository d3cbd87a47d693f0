// The AI Control section's state: the server information, the agent list and the calls that
// change them. It starts afresh each time the section is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  configureMcpClients,
  getMcpClientStatuses,
  getMcpServerInfo,
  setMcpEnabled,
  type McpClientStatus,
  type McpServerInfo,
} from "@/ipc/mcp";
import { errorText } from "@/kit/errorText";

const SERVER_OFF: McpServerInfo = { enabled: false, running: false, endpoint: null };
const COPIED_MS = 1500;

export function useAiControl() {
  const [info, setInfo] = useState<McpServerInfo | null>(null);
  const [agents, setAgents] = useState<McpClientStatus[]>([]);
  const [loading, setLoading] = useState(true);
  const [connecting, setConnecting] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    getMcpServerInfo().then(
      (next) => mounted.current && setInfo(next),
      () => mounted.current && setInfo(SERVER_OFF),
    );
    getMcpClientStatuses()
      .then(
        (list) => mounted.current && setAgents(list),
        () => {},
      )
      .finally(() => mounted.current && setLoading(false));
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const toggle = useCallback(async () => {
    if (!info) return;
    setError(null);
    setSwitching(true);
    try {
      const next = await setMcpEnabled(!info.enabled);
      if (!mounted.current) return;
      setInfo(next);
      if (next.running) setAgents(await getMcpClientStatuses());
      else setAgents([]);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setSwitching(false);
    }
  }, [info]);

  const copyEndpoint = useCallback(async () => {
    if (!info?.endpoint) return;
    try {
      await navigator.clipboard.writeText(info.endpoint);
      if (mounted.current) setCopied(true);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  }, [info]);

  const connectAll = useCallback(async () => {
    setError(null);
    setConnecting(true);
    try {
      const list = await configureMcpClients();
      if (mounted.current) setAgents(list);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setConnecting(false);
    }
  }, []);

  return { info, agents, loading, connecting, switching, copied, error, toggle, copyEndpoint, connectAll };
}
