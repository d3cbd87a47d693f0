#include "dispatch/dispatch.h"

#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

struct DispatchFixture : ::testing::Test {
    // Handlers that are built reach for their state objects once their arguments are read.
    void SetUp() override
    {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
    }
    TempDir temp;
    shell::HeadlessApp app { temp.path / "data" };
};

using Dispatch = DispatchFixture;

Json parse(const char* text)
{
    return Json::parse(text);
}

} // namespace

// A page call that no row answers fails only when the user reaches it: every command named in
// the page's code has a row.
TEST(CommandTable, EveryCommandThePageCallsHasARow)
{
    std::set<std::string> rows;
    for (const auto& command : dispatch::command_table())
        rows.emplace(command.name);
    const std::regex call(R"re(invoke\s*(?:<[^(]*>)?\(\s*"([a-z_0-9]+)")re");
    std::set<std::string> called;
    for (const auto& file : fs::recursive_directory_iterator(fs::path(BRAMBLEYARD_SOURCE_DIR) / "ui" / "src")) {
        const std::string name = file.path().filename().string();
        if (!file.is_regular_file() || name.find(".test.") != std::string::npos
            || !(name.ends_with(".ts") || name.ends_with(".tsx")))
            continue;
        std::ifstream in(file.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
            called.insert((*it)[1].str());
    }
    // The scan itself found the page's calls.
    EXPECT_TRUE(called.contains("create_pty"));
    EXPECT_TRUE(called.contains("git_status"));
    for (const auto& name : called)
        EXPECT_TRUE(rows.contains(name)) << name;
}

TEST_F(Dispatch, NamesMatchExactly)
{
    for (const char* name : { "Load_all_store", "load_all_store ", "", "load_all", "no_such_command" }) {
        SCOPED_TRACE(name);
        dispatch::Invoke call;
        call.command = name;
        call.arguments = Json::object();
        bool answered = false;
        call.respond = [&](Result<Json>) { answered = true; };
        EXPECT_FALSE(dispatch::dispatch(app, std::move(call)));
        EXPECT_FALSE(answered);
    }
}

TEST_F(Dispatch, ArgumentReaderTable)
{
    struct Case {
        const char* name;
        const char* command;
        const char* arguments;
        const char* error; // empty: the arguments are accepted
    };
    // `stt_check_model` is built in, so accepted text arguments answer a value; the rest of
    // the commands answer with their own result or error once their arguments were read.
    const Case cases[] = {
        { "text present", "stt_check_model", R"({"modelPath":""})", "" },
        { "text absent", "stt_check_model", R"({})",
            "invalid args `modelPath` for command `stt_check_model`: command stt_check_model missing required key modelPath" },
        { "text null", "stt_check_model", R"({"modelPath":null})",
            "invalid args `modelPath` for command `stt_check_model`: invalid type: null, expected a string" },
        { "text wrong type", "stt_check_model", R"({"modelPath":5})",
            "invalid args `modelPath` for command `stt_check_model`: invalid type: integer `5`, expected a string" },
        { "u16 in range", "resize_pty", R"({"id":"p","rows":65535,"cols":0})", "" },
        { "u16 too large", "resize_pty", R"({"id":"p","rows":70000,"cols":80})",
            "invalid args `rows` for command `resize_pty`: invalid value: integer `70000`, expected u16" },
        { "u16 negative", "resize_pty", R"({"id":"p","rows":24,"cols":-1})",
            "invalid args `cols` for command `resize_pty`: invalid value: integer `-1`, expected u16" },
        { "u16 with a fraction", "resize_pty", R"({"id":"p","rows":24.0,"cols":80})",
            "invalid args `rows` for command `resize_pty`: invalid type: floating point `24.0`, expected u16" },
        { "u16 exponent", "resize_pty", R"({"id":"p","rows":2e1,"cols":80})",
            "invalid args `rows` for command `resize_pty`: invalid type: floating point `20.0`, expected u16" },
        { "u16 null", "resize_pty", R"({"id":"p","rows":null,"cols":80})",
            "invalid args `rows` for command `resize_pty`: invalid type: null, expected u16" },
        { "first bad argument is the one named", "resize_pty", R"({"rows":-1})",
            "invalid args `id` for command `resize_pty`: command resize_pty missing required key id" },
        { "u64 largest", "memory_record_activity",
            R"({"spaceId":"s","workdir":"/w","agent":"claude","durationMs":18446744073709551615})", "" },
        { "u64 negative", "memory_record_activity", R"({"spaceId":"s","workdir":"/w","agent":"claude","durationMs":-5})",
            "invalid args `durationMs` for command `memory_record_activity`: invalid value: integer `-5`, expected u64" },
        { "u64 string", "memory_record_activity",
            R"({"spaceId":"s","workdir":"/w","agent":"claude","durationMs":"5000"})",
            "invalid args `durationMs` for command `memory_record_activity`: invalid type: string \"5000\", expected u64" },
        { "required text null", "memory_ensure_index", R"({"spaceId":"s","workdir":null})",
            "invalid args `workdir` for command `memory_ensure_index`: invalid type: null, expected a string" },
        { "flag", "git_diff", R"({"workdir":"/w","path":"a","staged":true})", "" },
        { "flag as number", "git_diff", R"({"workdir":"/w","path":"a","staged":1})",
            "invalid args `staged` for command `git_diff`: invalid type: integer `1`, expected a boolean" },
        { "count null and absent", "search_files", R"({"root":"/","query":"a","limit":null})", "" },
        { "count negative", "search_files", R"({"root":"/","query":"a","limit":-1})",
            "invalid args `limit` for command `search_files`: invalid value: integer `-1`, expected usize" },
        { "count with a fraction", "search_files", R"({"root":"/","query":"a","limit":1.5})",
            "invalid args `limit` for command `search_files`: invalid type: floating point `1.5`, expected usize" },
        { "texts", "memory_graph", R"({"spaceId":"s","filters":["file","symbol"]})", "" },
        { "texts with a number", "memory_graph", R"({"spaceId":"s","filters":["file",3]})",
            "invalid args `filters` for command `memory_graph`: invalid type: integer `3`, expected a string" },
        { "texts not a list", "memory_graph", R"({"spaceId":"s","filters":"file"})",
            "invalid args `filters` for command `memory_graph`: invalid type: string \"file\", expected a sequence" },
        { "record", "memory_update_settings", R"({"settings":{}})", "" },
        { "record not an object", "save_region_screenshot", R"({"selection":[]})",
            "invalid args `selection` for command `save_region_screenshot`: invalid type: sequence, expected a map" },
        { "channel missing", "create_pty", R"({"id":"p","rows":24,"cols":80})",
            "invalid args `onData` for command `create_pty`: command create_pty missing required key onData" },
        { "channel not a reference", "create_pty", R"({"id":"p","rows":24,"cols":80,"onData":"x"})",
            "invalid args `onData` for command `create_pty`: invalid type: string \"x\", expected a channel reference" },
        { "unread snake_case keys are ignored", "memory_graph", R"({"spaceId":"s","space_id":5,"focus_id":[]})", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = invoke(app, c.command, parse(c.arguments), std::make_shared<RecordingChannel>());
        if (*c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        } else if (!answer) {
            // Accepted arguments: whatever the command itself answers, it is not the reader's error.
            EXPECT_FALSE(answer.error().starts_with("invalid args")) << answer.error();
        }
    }
}

TEST_F(Dispatch, RawBytesFailAtTheFirstArgument)
{
    auto call_with_bytes = [&](const char* command) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        dispatch::Invoke call;
        call.command = command;
        call.respond = [answer](Result<Json> result) { answer->set_value(std::move(result)); };
        EXPECT_TRUE(dispatch::dispatch(app, std::move(call)));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return Result<Json>(fail("test: no answer within 30 seconds"));
        return future.get();
    };
    auto refused = call_with_bytes("load_app_data");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `key` for command `load_app_data`: command arguments must be a JSON object, not raw bytes");
    // A command that reads nothing from JSON still runs.
    EXPECT_TRUE(call_with_bytes("load_all_store"));
}

// Deep nesting is refused before a handler copies the value, which would overflow the stack.
TEST_F(Dispatch, DeeplyNestedArgumentsAreRefused)
{
    const auto nested = [](std::size_t levels) {
        // `levels` containers in all: the arguments object, then arrays.
        return "{\"settings\":{\"a\":" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    const auto wide = [](std::size_t items) {
        std::string list = "[1";
        for (std::size_t i = 1; i < items; ++i)
            list += ",[1]";
        return "{\"settings\":{\"a\":" + list + "]}}";
    };
    struct Case {
        const char* name;
        std::string arguments;
        bool refused;
    };
    const Case cases[] = {
        { "at the limit", nested(dispatch::MAX_ARGUMENT_DEPTH), false },
        { "one level more", nested(dispatch::MAX_ARGUMENT_DEPTH + 1), true },
        { "a hundred thousand levels", nested(100000), true },
        { "wide but shallow", wide(50000), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = invoke(app, "memory_update_settings", Json::parse(c.arguments));
        if (c.refused) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "invalid args for command `memory_update_settings`: recursion limit exceeded (more than 128 levels)");
        } else {
            // Keys other than the four settings are ignored.
            EXPECT_TRUE(answer) << answer.error();
        }
    }
    EXPECT_FALSE(dispatch::nests_deeper_than(Json(5), 0));
    EXPECT_TRUE(dispatch::nests_deeper_than(Json::array(), 0));
    EXPECT_FALSE(dispatch::nests_deeper_than(Json::parse("[[],{},[1]]"), 2));
    EXPECT_TRUE(dispatch::nests_deeper_than(Json::parse("[1,[2,[3]]]"), 2));
}

TEST_F(Dispatch, ModelCheckAndWebViewScripts)
{
    temp.write("model.bin", "x");
    std::filesystem::create_directories(temp.path / "models");
    struct Case {
        std::string path;
        bool present;
    };
    for (const Case& c : { Case { "", false }, Case { (temp.path / "model.bin").string(), true },
             Case { (temp.path / "models").string(), true }, Case { (temp.path / "nope").string(), false } }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(value_of(invoke(app, "stt_check_model", { { "modelPath", c.path } })),
            (Json { { "exists", c.present }, { "ready", c.present } }));
    }

    app.add_webview("browser-1");
    EXPECT_EQ(value_of(invoke(app, "eval_webview", { { "label", "browser-1" }, { "script", "history.back()" } })), Json(nullptr));
    EXPECT_EQ(app.window_requests().back(), std::make_pair(std::string("eval:browser-1"), std::string("history.back()")));
    for (const char* label : { "", "browser-2", " browser-1" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(invoke(app, "eval_webview", { { "label", label }, { "script", "1" } }).error(),
            "webview '" + std::string(label) + "' not found");
    }
}

TEST_F(Dispatch, MainCommandsRunOneAtATimeInArrivalOrder)
{
    // Shared with the answers: one that comes after a failed wait still has somewhere to go.
    struct Answered {
        std::mutex mutex; // guards order
        std::vector<int> order;
    };
    auto answered = std::make_shared<Answered>();
    std::vector<std::future<void>> answers;
    for (int i = 0; i < 50; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        answers.push_back(done->get_future());
        dispatch::Invoke call;
        call.command = "save_store";
        call.arguments = Json { { "key", "k" }, { "value", std::to_string(i) } };
        call.respond = [answered, i, done](Result<Json> result) {
            EXPECT_TRUE(result);
            std::lock_guard lock(answered->mutex);
            answered->order.push_back(i);
            done->set_value();
        };
        ASSERT_TRUE(dispatch::dispatch(app, std::move(call)));
    }
    for (auto& answer : answers)
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a save never answered";
    std::lock_guard lock(answered->mutex);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(answered->order[i], i);
    EXPECT_EQ(temp.read("data/store/k.json"), "49");
}

TEST_F(Dispatch, TaskCommandsReadTheirArgumentsInsideTheTask)
{
    // Without `model` the call is still accepted; its argument error arrives when the task ends.
    auto answer = invoke(app, "stt_download_model", { { "destDir", "/x" } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid args `model` for command `stt_download_model`: command stt_download_model missing required key model");
}

TEST_F(Dispatch, NumbersBuiltInCodeReadLikeParsedOnes)
{
    // Json{{"rows", 24}} stores a signed integer; the reader takes it as the page's 24.
    auto answer = invoke(app, "search_files", { { "root", temp.path.string() }, { "query", "x" }, { "limit", 3 } });
    ASSERT_TRUE(answer) << answer.error();
    auto negative = invoke(app, "search_files", { { "root", "/" }, { "query", "x" }, { "limit", -3 } });
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), "invalid args `limit` for command `search_files`: invalid value: integer `-3`, expected usize");
}
