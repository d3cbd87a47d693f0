// Settings section "AI Control": the local MCP server's switch and endpoint, and its
// registration with the agents' command-line tools.
import { Check, Circle, CircleAlert, CircleCheck, Copy, Info, Loader2, Plug } from "lucide-react";
import { Button } from "@/kit/Button";
import { mergeClassNames } from "@/kit/classNames";
import type { McpClientStatus } from "@/ipc/mcp";
import { agentRowView } from "./aiControl";
import { SettingsSwitch } from "./SettingsSwitch";
import { useAiControl } from "./useAiControl";

function AgentRow({ status }: { status: McpClientStatus }) {
  const view = agentRowView(status);
  return (
    <li className="flex items-start gap-2.5 px-3 py-2" data-testid={`agent-${status.id}`}>
      {view.icon === "failed" ? (
        <CircleAlert aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-red-500" />
      ) : view.icon === "connected" ? (
        <CircleCheck aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-green-500" />
      ) : view.icon === "attention" ? (
        <CircleAlert aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-amber-500" />
      ) : (
        <Circle aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground/40" />
      )}
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="text-sm">{status.label}</span>
        {view.showMessage && <span className="text-[11px] break-words text-muted-foreground">{status.message}</span>}
      </div>
      <span
        className={mergeClassNames(
          "shrink-0 text-[10px] font-semibold tracking-wide uppercase",
          view.tone === "red"
            ? "text-red-500"
            : view.tone === "green"
              ? "text-green-500"
              : view.tone === "amber"
                ? "text-amber-500"
                : "text-muted-foreground",
        )}
      >
        {view.state}
      </span>
    </li>
  );
}

export function AiControlSection() {
  const { info, agents, loading, connecting, switching, copied, error, toggle, copyEndpoint, connectAll } = useAiControl();
  const running = info?.running ?? false;
  return (
    <div className="flex flex-col gap-5">
      <section className="flex flex-col gap-3">
        <div className="flex items-start justify-between gap-4">
          <div className="flex flex-col gap-1">
            <h3 className="text-sm font-medium">Local MCP server</h3>
            <p className="text-[11px] text-muted-foreground">
              Connect terminal AI clients to this Streamable HTTP endpoint under the name{" "}
              <span className="font-mono">brambleyard</span>. It is disabled by default and remembers your explicit
              choice.
            </p>
          </div>
          <SettingsSwitch
            aria-label="Local MCP server"
            checked={info?.enabled ?? false}
            disabled={!info || switching}
            onCheckedChange={() => void toggle()}
          />
        </div>
        <div className="flex flex-col gap-2 rounded-lg border border-border p-3" data-testid="mcp-status">
          <div className="flex items-center gap-2 text-xs">
            <span
              aria-hidden="true"
              className={mergeClassNames("size-2 rounded-full", running ? "bg-green-500" : "bg-red-500")}
            />
            <span>{!info ? "Checking server" : running ? "Running locally" : "Unavailable"}</span>
          </div>
          <div className="flex items-center gap-2">
            <code className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground">
              {info?.endpoint ?? "MCP endpoint is not available"}
            </code>
            <Button
              variant="ghost"
              size="icon"
              className="size-7"
              title="Copy MCP endpoint"
              aria-label="Copy MCP endpoint"
              disabled={!info?.endpoint}
              onClick={() => void copyEndpoint()}
            >
              {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
            </Button>
          </div>
        </div>
      </section>

      <section className="flex flex-col gap-3">
        <div className="flex items-start justify-between gap-4">
          <div className="flex flex-col gap-1">
            <h3 className="text-sm font-medium">Terminal agents</h3>
            <p className="text-[11px] text-muted-foreground">
              Adds the local server to every supported CLI installed on this computer.
            </p>
          </div>
          <Button size="sm" disabled={connecting || loading || !running} onClick={() => void connectAll()}>
            {connecting ? <Loader2 className="animate-spin" /> : <Plug />}
            {connecting ? "Connecting" : "Connect all"}
          </Button>
        </div>
        {/* An empty list draws no frame: a bordered box of no height shows as a stray double line. */}
        <div className={mergeClassNames(loading || agents.length > 0 ? "rounded-lg border border-border" : undefined)}>
          {loading ? (
            <div className="flex items-center gap-2 p-3 text-xs text-muted-foreground">
              <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
              Detecting installed agents
            </div>
          ) : (
            <ul aria-label="Terminal agents" className="divide-y divide-border">
              {agents.map((status) => (
                <AgentRow key={status.id} status={status} />
              ))}
            </ul>
          )}
        </div>
        {error && (
          <p role="alert" className="text-xs text-red-500">
            {error}
          </p>
        )}
        <p className="text-[11px] text-muted-foreground">
          Existing agent sessions must be restarted. JSON configs are backed up before they are changed.
        </p>
      </section>

      <div className="flex gap-2 rounded-lg border border-border bg-muted/40 p-3 text-[11px] text-muted-foreground">
        <Info aria-hidden="true" className="mt-0.5 size-3.5 shrink-0" />
        <p>
          Every terminal receives <code>BRAMBLEYARD_MCP_URL</code> and <code>BRAMBLEYARD_MCP_TOKEN</code> only while the
          server is enabled, plus <code>BRAMBLEYARD_SPACE_ID</code>. The MCP tools can manage Apps launchers and logs,
          Kanban tasks, and terminal panes. The server only listens on this computer. Destructive actions require a
          one-time approval in this app.
        </p>
      </div>
    </div>
  );
}
