// The application's identity as the shell reports it.
import { invoke } from "./index";

export function getAppVersion(): Promise<string> {
  return invoke<string>("shell:app.version");
}
