// The "Screenshots" settings section: the capture shortcut, the library's size, its folder and
// deleting every screenshot.
import { useState } from "react";
import { Loader2 } from "lucide-react";
import { openScreenshotsFolder } from "@/ipc/screenshot";
import { Button } from "@/kit/Button";
import { sizeText } from "@/screenshots/format";
import { SettingsRow } from "./SettingsRow";
import { ShortcutField, ShortcutHint } from "./ShortcutField";
import { SHORTCUTS_UNSUPPORTED, useGlobalShortcutsSupported } from "./useGlobalShortcutsSupported";
import { useScreenshotSettings } from "./useScreenshotSettings";

export function ScreenshotsSection() {
  const { shortcut, size, armed, deleting, deleteAll } = useScreenshotSettings();
  const [focused, setFocused] = useState(false);
  const shortcutsSupported = useGlobalShortcutsSupported();

  return (
    <div className="flex flex-col divide-y divide-border rounded-lg border border-border">
      {shortcutsSupported ? (
        <SettingsRow
          title="Keyboard shortcut"
          description="Click the field and press a key combination to trigger region capture."
        >
          <div className="flex flex-col items-end gap-1">
            <div className="flex items-center gap-2">
              {/* Only once the stored shortcut is read: a load that came after a key would hide it. */}
              {shortcut.saved !== null && (
                <ShortcutField value={shortcut.shown} className="w-56 text-xs" onRecord={shortcut.edit} onFocusChange={setFocused} />
              )}
              <Button size="sm" disabled={shortcut.saving || shortcut.saved === null || shortcut.shown === shortcut.saved} onClick={() => void shortcut.save()}>
                {shortcut.saving ? (
                  <>
                    <Loader2 className="animate-spin" /> Saving…
                  </>
                ) : shortcut.justSaved ? (
                  "Saved"
                ) : (
                  "Save"
                )}
              </Button>
            </div>
            <ShortcutHint shown={focused}>Press a combination (e.g. Ctrl+Shift+S)…</ShortcutHint>
          </div>
        </SettingsRow>
      ) : (
        <SettingsRow title="Keyboard shortcut" description={SHORTCUTS_UNSUPPORTED} />
      )}
      <SettingsRow title="Storage" description={size === null ? undefined : `${sizeText(size)} on disk`}>
        <div className="flex items-center gap-2">
          <Button size="sm" variant="outline" onClick={() => openScreenshotsFolder().catch(() => {})}>
            Open screenshots folder
          </Button>
          <Button size="sm" variant="destructive" disabled={deleting} onClick={() => void deleteAll()}>
            {deleting && <Loader2 className="animate-spin" />}
            {armed ? "Click again to confirm" : "Delete all screenshots"}
          </Button>
        </div>
      </SettingsRow>
    </div>
  );
}
