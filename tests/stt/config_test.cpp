#include "stt/config.h"

#include <gtest/gtest.h>

namespace {

stt::SttConfig with_language(std::string language)
{
    stt::SttConfig config;
    config.language = std::move(language);
    return config;
}

} // namespace

TEST(SttConfig, ReadsTextWithDefaultsAndRefusesInvalidForms)
{
    stt::SttConfig full;
    full.model_path = "/m/ggml-base.bin";
    full.device_name = "USB";
    full.mode = "ptt";
    full.shortcut_key = "CommandOrControl+A";
    full.language = "cs";
    full.engine_type = "parakeet";
    struct Case {
        std::string_view name, text;
        std::optional<stt::SttConfig> expected; // nullopt: refused
    };
    const Case cases[] = {
        { "only language", R"({"language":"de"})", with_language("de") },
        { "empty object", "{}", stt::SttConfig {} },
        { "unknown key ignored", R"({"volume":3,"language":"de"})", with_language("de") },
        { "null device", R"({"device_name":null})", stt::SttConfig {} },
        { "all seven values", R"({"model_path":"/m/ggml-base.bin","device_name":"USB","mode":"ptt","shortcut_key":"CommandOrControl+A","language":"cs","engine_type":"parakeet"})", full },
        { "array form", R"(["/m/ggml-base.bin","USB","ptt","CommandOrControl+A","cs","parakeet"])", full },
        { "short array", R"(["", null, "toggle"])", stt::SttConfig {} },
        { "null model_path", R"({"model_path":null})", std::nullopt },
        { "mode twice", R"({"mode":"ptt","mode":"toggle"})", std::nullopt },
        { "seven array values", R"(["", null, "toggle", "x", "auto", "whisper", "extra"])", std::nullopt },
        { "wrong type", R"({"language":5})", std::nullopt },
        { "not json", "{", std::nullopt },
        { "not an object", "\"x\"", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = stt::parse_config(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << (parsed ? "" : parsed.error());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
    EXPECT_EQ(stt::parse_config(R"({"mode":"ptt","mode":"toggle"})").error(), "duplicate field `mode`");
}

TEST(SttConfig, WritesAllSixKeysInOrder)
{
    EXPECT_EQ(stt::to_json(stt::SttConfig {}).dump(),
        R"({"model_path":"","device_name":null,"mode":"toggle","shortcut_key":"CommandOrControl+Shift+Space","language":"auto","engine_type":"whisper"})");
    stt::SttConfig config = with_language("de");
    config.device_name = "Mic";
    const auto round = stt::parse_config(stt::to_json(config).dump());
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, config);
}
