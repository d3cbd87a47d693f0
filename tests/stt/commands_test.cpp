#include "stt/commands.h"

#include "shell/headless.h"
#include "stt/manager.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct VoiceApp {
    TempDir data;
    shell::HeadlessApp app { data.path };
    Installed installed { app };
};

const Json DEFAULTS = Json::parse(R"({"model_path":"","device_name":null,"mode":"toggle","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})");

} // namespace

TEST(SttCommands, ConfigComesFromTheStateUntilAFileExists)
{
    VoiceApp voice;
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), DEFAULTS);
    Json saved = DEFAULTS;
    saved["language"] = "de";
    saved["device_name"] = "USB";
    ASSERT_TRUE(invoke(voice.app, "stt_configure", { { "config", saved } }));
    EXPECT_EQ(voice.data.read("stt-config.json"), saved.dump());
    // Without the file the state's copy is answered.
    std::filesystem::remove(voice.data.path / "stt-config.json");
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), saved);

    // An invalid file gives the defaults, and the state takes them.
    voice.data.write("stt-config.json", R"({"mode":"ptt","mode":"toggle"})");
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), DEFAULTS);
    std::filesystem::remove(voice.data.path / "stt-config.json");
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), DEFAULTS);

    voice.data.write("stt-config.json", R"({"language":"de"})");
    Json german = DEFAULTS;
    german["language"] = "de";
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), german);

    const auto refused = invoke(voice.app, "stt_configure", { { "config", { { "mode", nullptr } } } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `config` for command `stt_configure`: invalid type: null, expected a string for `mode`");
}

TEST(SttCommands, AFailedWriteKeepsThePreviousSettings)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders (ctest runs this as an unprivileged user)";
    VoiceApp voice;
    Json saved = DEFAULTS;
    saved["language"] = "cs";
    ASSERT_TRUE(invoke(voice.app, "stt_configure", { { "config", saved } }));
    std::filesystem::remove(voice.data.path / "stt-config.json");
    std::filesystem::permissions(voice.data.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Json other = DEFAULTS;
    other["language"] = "pl";
    EXPECT_FALSE(invoke(voice.app, "stt_configure", { { "config", other } }));
    std::filesystem::permissions(voice.data.path, std::filesystem::perms::owner_all);
    EXPECT_EQ(value_of(invoke(voice.app, "stt_get_config")), saved);
}

TEST(SttCommands, ReportsModelFolders)
{
    VoiceApp voice;
    const auto folder = voice.data.path / "stt-model";
    const auto parakeet = folder / "parakeet-tdt-0.6b-v3-int8";
    EXPECT_EQ(value_of(invoke(voice.app, "stt_check_parakeet")), (Json { { "ready", false }, { "model_dir", parakeet.string() } }));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(value_of(invoke(voice.app, "stt_default_model_dir")), Json(folder.string()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::create_directory(parakeet);
    EXPECT_EQ(value_of(invoke(voice.app, "stt_check_parakeet")), (Json { { "ready", true }, { "model_dir", parakeet.string() } }));
    struct Case {
        std::string path;
        bool present;
    };
    const Case cases[] = { { "", false }, { parakeet.string(), true }, { (folder / "none.bin").string(), false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(value_of(invoke(voice.app, "stt_check_model", { { "modelPath", c.path } })), (Json { { "exists", c.present }, { "ready", c.present } }));
    }
}
