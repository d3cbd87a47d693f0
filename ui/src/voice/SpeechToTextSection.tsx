// The "Speech to Text" settings page: the Parakeet model and its download (or, in a build with
// no Parakeet source, a Whisper model's), the microphone, and language, activation mode and
// shortcut. Nothing is stored until Save, except the Whisper model a download brings.
import { useState, type ReactNode } from "react";
import { Check, CheckCircle2, Circle, Download, Keyboard, Loader2, Mic } from "lucide-react";
import type { DownloadSources, ParakeetStatus, SttConfig } from "@/ipc/stt";
import { Button, mergeClassNames } from "@/kit";
import { ShortcutField, ShortcutHint } from "@/settings/ShortcutField";
import { SHORTCUTS_UNSUPPORTED, useGlobalShortcutsSupported } from "@/settings/useGlobalShortcutsSupported";
import { useSpeechToTextSettings, type ModelDownload } from "./useSpeechToTextSettings";

export const LANGUAGES: readonly (readonly [string, string])[] = [
  ["auto", "Automatic (detect)"],
  ["cs", "Czech"],
  ["sk", "Slovak"],
  ["en", "English"],
  ["de", "German"],
  ["pl", "Polish"],
  ["fr", "French"],
  ["es", "Spanish"],
  ["it", "Italian"],
  ["pt", "Portuguese"],
  ["nl", "Dutch"],
  ["ru", "Russian"],
  ["uk", "Ukrainian"],
];

const SELECT = "h-8 w-full rounded-md border border-border bg-background px-2 text-sm";

type Tab = "model" | "microphone" | "controls";
const TABS: readonly { id: Tab; label: string; icon: typeof Download }[] = [
  { id: "model", label: "Model", icon: Download },
  { id: "microphone", label: "Microphone", icon: Mic },
  { id: "controls", label: "Controls", icon: Keyboard },
];

const megabytes = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

export function SpeechToTextSection() {
  const { edited, update, devices, sources, offersWhisper, parakeet, whisper, download, saving, justSaved, save } =
    useSpeechToTextSettings();
  const [tab, setTab] = useState<Tab>("model");

  if (!edited) {
    return (
      <div className="flex justify-center p-6" role="status" aria-label="Loading">
        <Loader2 className="size-5 animate-spin" />
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex min-h-72 gap-3">
        <div className="flex w-32 shrink-0 flex-col gap-1" role="tablist" aria-label="Speech to Text">
          {TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={mergeClassNames(
                "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
                tab === id ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/50",
              )}
              onClick={() => setTab(id)}
            >
              <Icon className="size-4" aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
        <div className="min-w-0 flex-1" role="tabpanel">
          {tab === "model" &&
            (sources === null ? null : offersWhisper ? (
              <WhisperPanel
                models={sources.whisper}
                chosen={whisper.model}
                ready={whisper.ready}
                path={whisper.ready ? whisper.path : null}
                onChoose={whisper.choose}
                download={{ ...download, ready: whisper.ready, onDownload: () => void whisper.download() }}
              />
            ) : (
              <ModelPanel
                status={parakeet.status}
                download={{ ...download, ready: parakeet.status?.ready ?? false, onDownload: () => void parakeet.download() }}
              />
            ))}
          {tab === "microphone" && <MicrophonePanel config={edited} devices={devices} onChange={update} />}
          {tab === "controls" && <ControlsPanel config={edited} onChange={update} />}
        </div>
      </div>
      <div className="flex justify-end border-t border-border pt-3">
        <Button size="sm" disabled={saving} onClick={() => void save()}>
          {saving ? (
            <>
              <Loader2 className="animate-spin" /> Saving…
            </>
          ) : justSaved ? (
            <>
              <Check /> Saved
            </>
          ) : (
            "Save"
          )}
        </Button>
      </div>
    </div>
  );
}

interface DownloadRowProps extends ModelDownload {
  ready: boolean;
  onDownload: () => void;
}

/** A model's download button, its progress while it runs, and the failure of the last one. */
function DownloadRow({ downloading, progress, error, ready, onDownload }: DownloadRowProps) {
  const share = progress?.progress ?? 0;
  return (
    <>
      <div>
        <Button size="sm" variant="outline" disabled={downloading} onClick={onDownload}>
          {downloading ? (
            <>
              <Loader2 className="animate-spin" /> {`Downloading… ${(share * 100).toFixed(0)}%`}
            </>
          ) : ready ? (
            "Re-download"
          ) : (
            <>
              <Download /> Download model
            </>
          )}
        </Button>
      </div>
      {downloading && (
        <div className="flex flex-col gap-1">
          <div className="h-1 w-full overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-primary" role="progressbar" style={{ width: `${(share * 100).toFixed(1)}%` }} />
          </div>
          {progress?.total ? (
            <span className="text-[11px] text-muted-foreground">
              {megabytes(progress.downloaded ?? 0)} / {megabytes(progress.total)}
            </span>
          ) : null}
        </div>
      )}
      {error !== null && <p className="text-xs text-destructive [overflow-wrap:anywhere]">Download failed: {error}</p>}
    </>
  );
}

function ModelCard({ title, line, ready, children }: { title: string; line?: string; ready: boolean; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-border p-3">
      <div className="flex items-center justify-between gap-2">
        <div className="flex min-w-0 flex-col">
          <span className="text-sm font-medium">{title}</span>
          {line && <span className="text-[11px] text-muted-foreground">{line}</span>}
        </div>
        <span
          className={mergeClassNames(
            "flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 text-[11px]",
            ready ? "bg-green-500/15 text-green-500" : "bg-muted text-muted-foreground",
          )}
        >
          {ready && <Check className="size-3" aria-hidden="true" />}
          {ready ? "Ready" : "Not installed"}
        </span>
      </div>
      {children}
    </div>
  );
}

function ModelPath({ path }: { path: string }) {
  return (
    <p className="truncate font-mono text-[11px] text-muted-foreground" title={path}>
      {path}
    </p>
  );
}

function ModelPanel({ status, download }: { status: ParakeetStatus | null; download: DownloadRowProps }) {
  return (
    <ModelCard title="Parakeet v3" line="~456 MB · Czech fully supported" ready={download.ready}>
      <p className="text-xs text-muted-foreground">Local model — no data leaves your machine. Detects language automatically.</p>
      {status?.model_dir && <ModelPath path={status.model_dir} />}
      <DownloadRow {...download} />
    </ModelCard>
  );
}

interface WhisperPanelProps {
  models: DownloadSources["whisper"];
  chosen: string | null;
  ready: boolean;
  path: string | null;
  onChoose: (model: string) => void;
  download: DownloadRowProps;
}

function WhisperPanel({ models, chosen, ready, path, onChoose, download }: WhisperPanelProps) {
  return (
    <ModelCard title="Whisper" line="Transcribed by whisper-cli on this computer" ready={ready}>
      <p className="text-xs text-muted-foreground">Local model — no data leaves your machine.</p>
      <select
        aria-label="Whisper model"
        className={SELECT}
        value={chosen ?? ""}
        disabled={download.downloading}
        onChange={(event) => onChoose(event.target.value)}
      >
        {models.map(({ model, bytes }) => (
          <option key={model} value={model}>
            {bytes === null ? model : `${model} · ${megabytes(bytes)}`}
          </option>
        ))}
      </select>
      {path && <ModelPath path={path} />}
      <DownloadRow {...download} />
    </ModelCard>
  );
}

interface PanelProps {
  config: SttConfig;
  onChange: (change: Partial<SttConfig>) => void;
}

function MicrophonePanel({ config, devices, onChange }: PanelProps & { devices: string[] }) {
  return (
    <div className="flex flex-col gap-2">
      <span className="text-sm font-medium">Input device</span>
      <span className="text-[11px] text-muted-foreground">Parakeet will capture audio from the selected microphone.</span>
      <select
        aria-label="Input device"
        className={SELECT}
        value={config.device_name ?? ""}
        onChange={(event) => onChange({ device_name: event.target.value === "" ? null : event.target.value })}
      >
        <option value="">Default microphone</option>
        {devices.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </div>
  );
}

const MODES = [
  { id: "toggle", label: "Click to toggle", description: "One press starts, another press stops recording." },
  { id: "ptt", label: "Hold to talk (PTT)", description: "Recording only happens while the key is held." },
] as const;

function ControlsPanel({ config, onChange }: PanelProps) {
  const [focused, setFocused] = useState(false);
  const shortcutsSupported = useGlobalShortcutsSupported();
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">Language</span>
        <span className="text-[11px] text-muted-foreground">
          Transcription language. “Automatic” lets the model detect it on its own.
        </span>
        <select
          aria-label="Language"
          className={SELECT}
          value={config.language || "auto"}
          onChange={(event) => onChange({ language: event.target.value })}
        >
          {LANGUAGES.map(([code, label]) => (
            <option key={code} value={code}>
              {label}
            </option>
          ))}
        </select>
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">Activation mode</span>
        {MODES.map((mode) => {
          const chosen = config.mode === mode.id;
          return (
            <button
              key={mode.id}
              type="button"
              aria-pressed={chosen}
              className={mergeClassNames(
                "flex items-start gap-2 rounded-md border px-3 py-2 text-left",
                chosen ? "border-primary bg-primary/10" : "border-border hover:bg-accent/50",
              )}
              onClick={() => onChange({ mode: mode.id })}
            >
              {chosen ? <CheckCircle2 className="mt-0.5 size-4 text-primary" /> : <Circle className="mt-0.5 size-4" />}
              <span className="flex flex-col">
                <span className="text-sm">{mode.label}</span>
                <span className="text-[11px] text-muted-foreground">{mode.description}</span>
              </span>
            </button>
          );
        })}
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">Keyboard shortcut</span>
        {shortcutsSupported ? (
          <>
            <span className="text-[11px] text-muted-foreground">Click the field and press a key combination.</span>
            <ShortcutField
              value={config.shortcut_key}
              className={mergeClassNames("text-xs", focused && "ring-2 ring-primary")}
              onRecord={(shortcut) => onChange({ shortcut_key: shortcut })}
              onFocusChange={setFocused}
            />
            <ShortcutHint shown={focused}>Press a combination (e.g. Ctrl+Shift+Space)…</ShortcutHint>
          </>
        ) : (
          <span className="text-[11px] text-muted-foreground">{SHORTCUTS_UNSUPPORTED}</span>
        )}
      </div>
    </div>
  );
}
