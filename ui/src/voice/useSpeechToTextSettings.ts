// The state and calls behind the "Speech to Text" settings page: the copy being edited and its
// save, the microphones, which model is installed, and a download with its progress events.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  onDownloadComplete,
  onDownloadProgress,
  sttCheckModel,
  sttCheckParakeet,
  sttConfigure,
  sttDefaultModelDir,
  sttDownloadModel,
  sttDownloadParakeet,
  sttDownloadSources,
  sttGetConfig,
  sttListDevices,
  type DownloadProgress,
  type DownloadSources,
  type ParakeetStatus,
  type SttConfig,
} from "@/ipc/stt";
import { errorText } from "@/kit/errorText";

const SAVED_MS = 2000;

/** The Whisper model chosen at first: the configured one when it is offered, else ggml-base. */
function initialWhisperModel(config: SttConfig, offered: readonly string[]): string | null {
  const configured = offered.find((model) => config.model_path.endsWith(`/${model}.bin`));
  return configured ?? (offered.includes("ggml-base") ? "ggml-base" : (offered[0] ?? null));
}

/** The settings copy once the model is known to be installed: Parakeet on that folder. */
function withParakeet(config: SttConfig, status: ParakeetStatus | null): SttConfig {
  if (!status?.ready) return config;
  if (config.engine_type === "parakeet" && config.model_path === status.model_dir) return config;
  return { ...config, engine_type: "parakeet", model_path: status.model_dir };
}

export interface ModelDownload {
  downloading: boolean;
  progress: DownloadProgress | null;
  error: string | null;
}

export function useSpeechToTextSettings() {
  const [edited, setEdited] = useState<SttConfig | null>(null);
  const [devices, setDevices] = useState<string[]>([]);
  const [status, setStatus] = useState<ParakeetStatus | null>(null);
  const [sources, setSources] = useState<DownloadSources | null>(null);
  const [modelDir, setModelDir] = useState<string | null>(null);
  const [chosenWhisper, setWhisperModel] = useState<string | null>(null);
  const [whisperReady, setWhisperReady] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [downloadError, setDownloadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  // The running download's event subscriptions: let go of when it ends or the page closes.
  const downloadEvents = useRef<(() => void)[]>([]);

  const editedRef = useRef(edited);
  editedRef.current = edited;
  const offersWhisper = sources !== null && !sources.parakeet;
  const whisperModel =
    chosenWhisper ?? (offersWhisper && edited ? initialWhisperModel(edited, sources.whisper.map(({ model }) => model)) : null);
  const whisperPath = modelDir && whisperModel ? `${modelDir}/${whisperModel}.bin` : null;

  const checkParakeet = useCallback(
    () =>
      sttCheckParakeet()
        .then(setStatus)
        .catch(() => {}),
    [],
  );
  const shownPath = useRef(whisperPath);
  shownPath.current = whisperPath;
  // An answer for a model no longer chosen is dropped.
  const checkWhisper = useCallback(
    (path: string | null) =>
      path
        ? sttCheckModel(path)
            .then((answer) => answer.ready)
            .catch(() => false)
            .then((ready) => {
              if (path === shownPath.current) setWhisperReady(ready);
            })
        : Promise.resolve(),
    [],
  );

  useEffect(() => {
    sttGetConfig()
      .then(setEdited)
      .catch((error) => console.error("[stt] reading the settings failed", error));
    sttListDevices()
      .then(setDevices)
      .catch(() => setDevices([]));
    void checkParakeet();
    // Without an answer the page offers Parakeet, as it always did.
    sttDownloadSources()
      .then(setSources)
      .catch(() => setSources({ parakeet: true, whisper: [] }));
  }, [checkParakeet]);

  // A download outlives the page; its progress has no one left to show it to.
  useEffect(
    () => () => {
      downloadEvents.current.forEach((stop) => stop());
      downloadEvents.current = [];
    },
    [],
  );

  useEffect(() => {
    if (!offersWhisper) return;
    sttDefaultModelDir()
      .then(setModelDir)
      .catch(() => {});
  }, [offersWhisper]);

  useEffect(() => {
    setWhisperReady(false);
    void checkWhisper(whisperPath);
  }, [whisperPath, checkWhisper]);

  useEffect(() => {
    if (edited && sources?.parakeet) {
      const next = withParakeet(edited, status);
      if (next !== edited) setEdited(next);
    }
  }, [edited, status, sources]);

  useEffect(() => {
    if (!justSaved) return;
    const timer = setTimeout(() => setJustSaved(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [justSaved]);

  const update = useCallback(
    (change: Partial<SttConfig>) => setEdited((config) => (config ? { ...config, ...change } : config)),
    [],
  );

  const save = async (config = edited) => {
    if (!config) return;
    setSaving(true);
    try {
      await sttConfigure(config);
      setJustSaved(true);
    } catch (error) {
      console.error("[stt] saving the settings failed", error);
    } finally {
      setSaving(false);
    }
  };

  /** Runs one download with its progress shown; `check` asks again whether the model is there. */
  const runDownload = async (fetch: () => Promise<void>, check: () => Promise<void>) => {
    setDownloading(true);
    setDownloadError(null);
    setProgress({ progress: 0 });
    const events = [onDownloadProgress(setProgress), onDownloadComplete(() => void check())];
    downloadEvents.current = events;
    try {
      await fetch();
      await check();
    } catch (error) {
      setDownloadError(errorText(error));
    } finally {
      events.forEach((stop) => stop());
      setDownloading(false);
      setProgress(null);
    }
  };

  const downloadParakeet = async () => {
    if (!edited || downloading) return;
    await runDownload(async () => {
      const folder = await sttDownloadParakeet();
      update({ model_path: folder, engine_type: "parakeet" });
    }, checkParakeet);
  };

  // The downloaded model is taken and stored at once: without it voice input cannot work at all,
  // so the page closing meanwhile does not stop the store.
  const downloadWhisper = async () => {
    if (!edited || downloading || !modelDir || !whisperModel) return;
    const path = whisperPath;
    await runDownload(
      async () => {
        const file = await sttDownloadModel(modelDir, whisperModel);
        const next = { ...(editedRef.current ?? edited), engine_type: "whisper", model_path: file };
        setEdited(next);
        await save(next);
      },
      () => checkWhisper(path),
    );
  };

  const download: ModelDownload = { downloading, progress, error: downloadError };
  return {
    edited,
    update,
    devices,
    sources,
    offersWhisper,
    parakeet: { status, download: downloadParakeet },
    whisper: { model: whisperModel, path: whisperPath, ready: whisperReady, choose: setWhisperModel, download: downloadWhisper },
    download,
    saving,
    justSaved,
    save: () => save(),
  };
}
