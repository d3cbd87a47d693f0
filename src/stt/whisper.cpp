// whisper-cli as a child process.
#include "stt/whisper.h"

#include "stt/paths.h"

#include "core/text.h"
#include "sys/process.h"

#include <array>

#ifndef BRAMBLEYARD_WHISPER_PATHS
#define BRAMBLEYARD_WHISPER_PATHS "/opt/homebrew/bin/whisper-cli:/usr/local/bin/whisper-cli:/usr/bin/whisper-cli"
#endif

namespace stt {

namespace {

bool skipped_prefix(std::string_view line)
{
    static constexpr std::array<std::string_view, 6> PREFIXES = { "WARNING:", "ERROR:", "LOG:", "INFO:", "whisper_",
        "ggml_" };
    for (const auto prefix : PREFIXES)
        if (line.starts_with(prefix))
            return true;
    return false;
}

std::string last_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const auto newline = text.rfind('\n');
    if (newline != std::string_view::npos)
        text.remove_prefix(newline + 1);
    return std::string(text::trim(text));
}

} // namespace

std::vector<std::filesystem::path> whisper_fixed_paths()
{
    std::vector<std::filesystem::path> paths;
    std::string_view list = BRAMBLEYARD_WHISPER_PATHS;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto item = list.substr(0, colon);
        if (!item.empty())
            paths.emplace_back(item);
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return paths;
}

std::optional<std::filesystem::path> get_binary_path()
{
    for (const auto& path : whisper_fixed_paths())
        if (path_exists(path))
            return path;
    sys::SpawnOptions options;
    options.argv = { "which", "whisper-cli" };
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(std::move(options));
    if (!output)
        return std::nullopt;
    const std::string found(text::trim(text::lossy_utf8(output->out)));
    if (found.empty() || !path_exists(found))
        return std::nullopt;
    return std::filesystem::path(found);
}

std::string parse_whisper_output(std::string_view output)
{
    std::string joined;
    for (std::string_view line : text::split_lines(output)) {
        line = text::trim(line);
        if (line.empty() || skipped_prefix(line))
            continue;
        if (line.starts_with('[')) {
            const auto close = line.find(']');
            if (close != std::string_view::npos) {
                line = text::trim(line.substr(close + 1));
                if (line.empty())
                    continue;
            }
        }
        if ((line.starts_with('[') && line.ends_with(']')) || (line.starts_with('(') && line.ends_with(')')))
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += line;
    }
    return joined;
}

std::vector<std::string> whisper_arguments(const SttConfig& config, const std::filesystem::path& wav)
{
    std::vector<std::string> arguments = { "-m", config.model_path, "-f", wav.string() };
    if (!config.language.empty() && config.language != "auto") {
        arguments.push_back("-l");
        arguments.push_back(config.language);
    }
    arguments.push_back("--no-timestamps");
    return arguments;
}

Result<std::string> run_whisper(const SttConfig& config, const std::filesystem::path& wav,
    const std::filesystem::path& program)
{
    if (config.model_path.empty())
        return fail("Whisper model not configured — open Settings.");
    if (!path_exists(config.model_path))
        return fail("Model file not found: " + config.model_path + " — open Settings to download it.");
    sys::SpawnOptions options;
    options.argv = { program.string() };
    const auto arguments = whisper_arguments(config, wav);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.program = program;
    options.environment = sys::environment_with({});
    std::error_code error;
    if (program.has_parent_path() && std::filesystem::is_directory(program.parent_path(), error))
        options.cwd = program.parent_path();
    auto output = sys::run_captured(std::move(options));
    if (!output)
        return fail("Failed to run whisper-cli: " + output.error());
    std::string transcript = parse_whisper_output(text::lossy_utf8(output->out));
    if (!transcript.empty())
        return transcript;
    const std::string err = text::lossy_utf8(output->err);
    if (!output->status.success() && !err.empty())
        return fail("whisper: " + last_line(err));
    return parse_whisper_output(err);
}

} // namespace stt
