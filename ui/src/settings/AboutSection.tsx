// Settings section: the product, its version and the state of the update check.
import type { ReactNode } from "react";
import { CircleCheck, Download, LoaderCircle } from "lucide-react";
import logo from "@/assets/logo.png";
import { Button } from "@/kit/Button";
import { useUpdate, type UpdateValue } from "@/app/providers/UpdateProvider";
import { SettingsRow } from "./SettingsRow";

const pillClassName =
  "inline-flex shrink-0 items-center gap-1.5 rounded-full border border-border px-2.5 py-1 text-xs " +
  "text-muted-foreground [&_svg]:size-3.5";

function updateRow(update: UpdateValue): { text: string; control: ReactNode } {
  const { status, latestVersion, failure, configured } = update;
  if (!configured) return { text: "Updates are not configured in this build.", control: null };
  if (status === "downloading") {
    return {
      text: "Downloading the latest version. The app restarts when it's ready.",
      control: (
        <span className={pillClassName}>
          <LoaderCircle className="animate-spin" aria-hidden="true" />
          Updating…
        </span>
      ),
    };
  }
  if (status === "error" && failure === "restart") {
    return {
      text: "The update is installed, but the app couldn't restart. Restart it to finish.",
      control: (
        <Button size="sm" variant="outline" onClick={() => void update.restart()}>
          Restart
        </Button>
      ),
    };
  }
  if (status === "error") {
    return {
      text: "The update couldn't be installed. Dismiss and try again.",
      control: (
        <Button size="sm" variant="outline" onClick={update.dismissError}>
          Dismiss
        </Button>
      ),
    };
  }
  if (latestVersion && status !== "idle") {
    return {
      text: "Version " + latestVersion + " is available.",
      control: (
        <Button size="sm" onClick={() => void update.install()}>
          <Download aria-hidden="true" />
          {"Update to v" + latestVersion}
        </Button>
      ),
    };
  }
  return {
    text: "You're on the latest version. Updates are checked automatically.",
    control: (
      <span className={pillClassName}>
        <CircleCheck className="text-primary" aria-hidden="true" />
        Up to date
      </span>
    ),
  };
}

export function AboutSection() {
  const update = useUpdate();
  const row = updateRow(update);
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-3">
        <span className="flex size-12 items-center justify-center overflow-hidden rounded-xl border border-border bg-card">
          <img src={logo} alt="" className="size-10" />
        </span>
        <div className="flex flex-col">
          <span className="text-sm font-semibold">BrambleYard</span>
          <span className="text-xs text-muted-foreground">
            {update.currentVersion ? "Version " + update.currentVersion : "Desktop"}
          </span>
        </div>
      </div>
      <div className="border-t border-border">
        <SettingsRow title="Updates" description={row.text}>
          {row.control}
        </SettingsRow>
      </div>
    </div>
  );
}
