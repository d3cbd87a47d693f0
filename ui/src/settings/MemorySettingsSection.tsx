// Settings section "BRYMemory": the user's memory settings and index maintenance for every space.
import { useEffect, useRef, useState } from "react";
import { Loader2, RefreshCw, Trash2 } from "lucide-react";
import { useConfirm } from "@/app/ConfirmProvider";
import { MEMORY_LIMITS } from "@/ipc/memory";
import { Button } from "@/kit/Button";
import { Input } from "@/kit/Input";
import { clampFileSizeKb } from "./memorySettings";
import { SettingsRow } from "./SettingsRow";
import { SettingsSwitch } from "./SettingsSwitch";
import { useMemorySettings, type NoticeArea } from "./useMemorySettings";

/** The error and the notice of the last change, shown beside what was changed and scrolled into
 * the dialog's view: the dialog scrolls, and a notice at the section's end was out of sight. */
function Notices({ error, notice }: { error: string; notice: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // jsdom has no scrolling.
    if (error || notice) box.current?.scrollIntoView?.({ block: "nearest" });
  }, [error, notice]);
  if (!error && !notice) return null;
  return (
    <div ref={box} className="flex flex-col gap-2">
      {error && (
        <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-2.5 py-2 text-xs break-words text-red-500">
          {error}
        </div>
      )}
      {notice && (
        <p role="status" className="text-xs text-green-500">
          {notice}
        </p>
      )}
    </div>
  );
}

export function MemorySettingsSection() {
  const confirm = useConfirm();
  const { settings, loading, saving, running, notice, error, area, save, maintain } = useMemorySettings(confirm);
  // What the user typed in the size field, until the field loses focus.
  const [sizeDraft, setSizeDraft] = useState<string | null>(null);

  if (loading) {
    return (
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
        Loading BRYMemory settings
      </div>
    );
  }

  const offOrSaving = saving || !settings.enabled;
  const notices = (here: NoticeArea) => (area === here ? <Notices error={error} notice={notice} /> : null);
  const saveSize = () => {
    if (sizeDraft === null) return;
    setSizeDraft(null);
    void save({ maxFileSizeKb: clampFileSizeKb(Number(sizeDraft)) });
  };

  return (
    <div className="flex flex-col gap-5">
      <section aria-labelledby="memory-settings-heading" className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <h3 id="memory-settings-heading" className="text-sm font-medium">
            Local codebase memory
          </h3>
          <p className="text-[11px] text-muted-foreground">
            Keeps a shared, local knowledge index for all connected terminal agents. Source code and memory remain on
            this computer.
          </p>
        </div>
        <div className="flex flex-col divide-y divide-border rounded-lg border border-border">
          <SettingsRow
            title="Enable BRYMemory"
            description="Expose memory tools to agents and keep workspace indexes available."
          >
            <SettingsSwitch
              aria-label="Enable BRYMemory"
              checked={settings.enabled}
              disabled={saving}
              onCheckedChange={(enabled) => void save({ enabled })}
            />
          </SettingsRow>
          <SettingsRow title="Automatic indexing" description="Incrementally index files as they change.">
            <SettingsSwitch
              aria-label="Automatic indexing"
              checked={settings.automaticIndexing}
              disabled={offOrSaving}
              onCheckedChange={(automaticIndexing) => void save({ automaticIndexing })}
            />
          </SettingsRow>
          <SettingsRow
            title="Agent session memory"
            description="Store structured decisions and handoffs between agent sessions."
          >
            <SettingsSwitch
              aria-label="Agent session memory"
              checked={settings.sessionMemory}
              disabled={offOrSaving}
              onCheckedChange={(sessionMemory) => void save({ sessionMemory })}
            />
          </SettingsRow>
          <SettingsRow
            title="Maximum file size"
            description="Files larger than this limit are skipped during indexing."
          >
            <div className="flex items-center gap-1.5">
              <Input
                type="number"
                aria-label="Maximum file size"
                min={MEMORY_LIMITS.FILE_KB_MIN}
                max={MEMORY_LIMITS.FILE_KB_MAX}
                step={64}
                className="h-8 w-24 text-xs"
                disabled={offOrSaving}
                value={sizeDraft ?? String(settings.maxFileSizeKb)}
                onChange={(event) => setSizeDraft(event.target.value)}
                onBlur={saveSize}
              />
              <span className="text-xs text-muted-foreground">KB</span>
            </div>
          </SettingsRow>
        </div>
        {notices("settings")}
      </section>

      <section aria-labelledby="memory-maintenance-heading" className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <h3 id="memory-maintenance-heading" className="text-sm font-medium">
            Index maintenance
          </h3>
          <p className="text-[11px] text-muted-foreground">
            Rebuild indexes after major repository changes, or permanently remove all stored memory.
          </p>
        </div>
        <div className="flex gap-2">
          <Button
            variant="outline"
            size="sm"
            disabled={running !== null || !settings.enabled}
            onClick={() => void maintain("rebuild")}
          >
            {running === "rebuild" ? <Loader2 className="animate-spin" /> : <RefreshCw />}
            Rebuild all
          </Button>
          <Button variant="destructive" size="sm" disabled={running !== null} onClick={() => void maintain("clear")}>
            {running === "clear" ? <Loader2 className="animate-spin" /> : <Trash2 />}
            Clear memory
          </Button>
        </div>
        {notices("maintenance")}
      </section>
    </div>
  );
}
