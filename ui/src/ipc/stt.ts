// Typed calls of the voice-input commands and their download events.
import { invoke, listen } from "./index";

export interface SttConfig {
  model_path: string;
  device_name: string | null;
  mode: string;
  shortcut_key: string;
  language: string;
  engine_type: string;
}

export interface ParakeetStatus {
  ready: boolean;
  model_dir: string;
}

/** What this build can download: the Parakeet archive, and the Whisper models with a digest. */
export interface DownloadSources {
  parakeet: boolean;
  whisper: { model: string; bytes: number | null }[];
}

export interface DownloadProgress {
  downloaded?: number;
  total?: number | null;
  progress: number;
}

export const DOWNLOAD_PROGRESS_EVENT = "stt-download-progress";
export const DOWNLOAD_COMPLETE_EVENT = "stt-download-complete";

export const sttGetConfig = () => invoke<SttConfig>("stt_get_config");
export const sttConfigure = (config: SttConfig) => invoke<void>("stt_configure", { config });
export const sttStart = () => invoke<void>("stt_start");
export const sttStop = () => invoke<string>("stt_stop");
export const sttAudioLevel = () => invoke<number>("stt_audio_level");
export const sttListDevices = () => invoke<string[]>("stt_list_devices");
export const sttCheckParakeet = () => invoke<ParakeetStatus>("stt_check_parakeet");
export const sttDownloadParakeet = () => invoke<string>("stt_download_parakeet");
export const sttDownloadSources = () => invoke<DownloadSources>("stt_download_sources");
export const sttDefaultModelDir = () => invoke<string>("stt_default_model_dir");
export const sttCheckModel = (modelPath: string) => invoke<{ exists: boolean; ready: boolean }>("stt_check_model", { modelPath });
/** `model` is the file name without ".bin"; answers the model file's path. */
export const sttDownloadModel = (destDir: string, model: string) => invoke<string>("stt_download_model", { destDir, model });

export const onDownloadProgress = (handler: (progress: DownloadProgress) => void) =>
  listen<DownloadProgress>(DOWNLOAD_PROGRESS_EVENT, handler);
export const onDownloadComplete = (handler: () => void) => listen(DOWNLOAD_COMPLETE_EVENT, handler);
