// The settings dialog's two shortcut fields: Tab and Shift+Tab leave them without recording, and
// the hint keeps its line when the field loses the focus, so Save stays under the pointer; on a
// desktop that gives programs no global shortcuts, one line says so instead.
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeAppData } from "@/frame/fakeAppData";
import { DEFAULT_STT_CONFIG, type FakeBackend } from "@/ipc/testing";
import type { SttConfig } from "@/ipc/stt";
import { SHORTCUT_KEY } from "@/screenshots/shortcut";
import { SpeechToTextSection } from "@/voice/SpeechToTextSection";
import { ScreenshotsSection } from "./ScreenshotsSection";
import { SHORTCUTS_UNSUPPORTED } from "./useGlobalShortcutsSupported";

let backend: FakeBackend;
let appData: Map<string, string>;
let config: SttConfig;

beforeEach(() => {
  ({ backend, appData } = installFakeAppData());
  config = { ...DEFAULT_STT_CONFIG };
  backend.handle("get_screenshots_size", () => 0);
  backend.handle("stt_get_config", () => config);
  backend.handle("stt_list_devices", () => []);
  backend.handle("stt_check_parakeet", () => ({ ready: false, model_dir: "/data/stt-model/parakeet-tdt-0.6b-v3-int8" }));
  backend.handle("stt_download_sources", () => ({ parakeet: true, whisper: [] }));
  backend.handle("stt_configure", ({ config: saved }) => {
    config = saved as SttConfig;
    return null;
  });
});

afterEach(() => backend.uninstall());

type User = ReturnType<typeof userEvent.setup>;

const SECTIONS: { name: string; hint: string; open(user: User): Promise<void>; stored(): string | undefined }[] = [
  {
    name: "Screenshots",
    hint: "Press a combination (e.g. Ctrl+Shift+S)…",
    async open() {
      render(<ScreenshotsSection />);
      await waitFor(() => expect(screen.getByRole("textbox", { name: "Keyboard shortcut" })).toHaveValue("CommandOrControl+Shift+S"));
    },
    stored: () => appData.get(SHORTCUT_KEY),
  },
  {
    name: "Speech to Text",
    hint: "Press a combination (e.g. Ctrl+Shift+Space)…",
    async open(user) {
      render(<SpeechToTextSection />);
      await user.click(await screen.findByRole("tab", { name: "Controls" }));
    },
    stored: () => (backend.calls.some((call) => call.command === "stt_configure") ? config.shortcut_key : undefined),
  },
];

describe("shortcut fields", () => {
  for (const section of SECTIONS) {
    it(`${section.name}: Tab and Shift+Tab leave the field unrecorded, the hint keeps its line, Save stores`, async () => {
      const user = userEvent.setup();
      await section.open(user);
      const field = screen.getByRole("textbox", { name: "Keyboard shortcut" });
      await user.click(field);
      expect(screen.getByText(section.hint)).toBeVisible();
      await user.keyboard("{Control>}k{/Control}");
      expect(field).toHaveValue("CommandOrControl+K");

      await user.tab();
      expect(field).not.toHaveFocus();
      expect(field).toHaveValue("CommandOrControl+K");
      // Hidden, but still taking its room.
      expect(screen.getByText(section.hint)).not.toBeVisible();

      await user.click(field);
      await user.tab({ shift: true });
      expect(field).not.toHaveFocus();
      expect(field).toHaveValue("CommandOrControl+K");

      await user.click(screen.getByRole("button", { name: "Save" }));
      await screen.findByText("Saved");
      expect(section.stored()).toBe("CommandOrControl+K");
    });
  }

  it("say in one line that this desktop gives no global shortcuts, instead of recording one", async () => {
    backend.handle("shell:global_shortcut.is_supported", () => false);
    const user = userEvent.setup();
    const { unmount } = render(<ScreenshotsSection />);
    expect(await screen.findByText(SHORTCUTS_UNSUPPORTED)).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Keyboard shortcut" })).toBeNull();
    // The rest of the section stays.
    expect(screen.getByRole("button", { name: "Open screenshots folder" })).toBeInTheDocument();
    unmount();

    render(<SpeechToTextSection />);
    await user.click(await screen.findByRole("tab", { name: "Controls" }));
    expect(await screen.findByText(SHORTCUTS_UNSUPPORTED)).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "Keyboard shortcut" })).toBeNull();
    expect(screen.getByRole("button", { name: /Hold to talk/ })).toBeInTheDocument();
  });
});
