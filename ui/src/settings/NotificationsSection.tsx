// Settings section: the completion chime's switch.
import { useSoundNotifications } from "@/app/providers/SoundNotificationsProvider";
import { SettingsRow } from "./SettingsRow";
import { SettingsSwitch } from "./SettingsSwitch";

export function NotificationsSection() {
  const { soundEnabled, setSoundEnabled } = useSoundNotifications();
  return (
    <div className="rounded-lg border border-border">
      <SettingsRow
        title="Sound notifications"
        description="Play a soft chime when a long-running agent task finishes in a terminal pane."
      >
        <SettingsSwitch aria-label="Sound notifications" checked={soundEnabled} onCheckedChange={setSoundEnabled} />
      </SettingsRow>
    </div>
  );
}
