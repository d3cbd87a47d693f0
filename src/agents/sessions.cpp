// Only the 120 newest logs are read, whatever the folder filter, so a listing costs the same on a
// machine with years of sessions. The logs may be growing while we read: a cut line is skipped.
#include "agents/sessions.h"

#include "agents/home.h"
#include "core/json.h"
#include "core/text.h"
#include "files/files.h"
#include "sys/directory.h"
#include "sys/file.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace agents {

namespace {

constexpr std::size_t MAX_TITLE_CHARACTERS = 120;
constexpr std::size_t SESSION_ID_BYTES = 36;

using FolderId = std::pair<dev_t, ino_t>;

void collect_into(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list, std::set<FolderId>& seen)
{
    auto entries = sys::list_directory(folder.string());
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        // The listing's own type says which entries are folders or links; only those need a stat.
        const bool maybe_folder = entry.kind == sys::EntryKind::Link || entry.kind == sys::EntryKind::Directory;
        const auto path = folder / entry.name;
        struct stat info {};
        if (maybe_folder && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (seen.insert({ info.st_dev, info.st_ino }).second)
                collect_into(path, list, seen);
        } else if (path.extension() == ".jsonl") {
            list.push_back(path);
        }
    }
}

std::uint64_t modified_seconds(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

const std::string* find_text(const nlohmann::json& object, const char* key)
{
    const auto* value = json::find_member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_typed_text(std::string_view text)
{
    const auto trimmed = text::trim(text);
    return !trimmed.empty() && trimmed.front() != '<';
}

void take_first(std::optional<std::string>& slot, const std::string* value)
{
    if (!slot && value)
        slot = *value;
}

std::optional<AgentSession> read_claude(const LogFile& file, std::string_view text)
{
    const std::string name = file.path.stem().string();
    if (!text::is_valid_utf8(name))
        return std::nullopt;
    std::optional<std::string> cwd, summary, first_text;
    std::uint32_t messages = 0;
    for_each_json_line(text, [&](const nlohmann::json& line) {
        take_first(cwd, find_text(line, "cwd"));
        const auto* type = find_text(line, "type");
        if (!type)
            return;
        if (*type == "assistant") {
            ++messages;
        } else if (*type == "summary") {
            take_first(summary, find_text(line, "summary"));
        } else if (*type == "user") {
            ++messages;
            const auto* message = json::find_member(line, "message");
            const auto* content = message ? find_text(*message, "content") : nullptr;
            if (!first_text && content && is_typed_text(*content))
                first_text = *content;
        }
    });
    return AgentSession { name, "claude", truncate_title(summary ? *summary : first_text ? *first_text : "(no messages)"),
        cwd.value_or(""), file.modified, messages };
}

std::string content_text(const nlohmann::json& content)
{
    if (content.is_string())
        return content.get<std::string>();
    std::string joined;
    if (!content.is_array())
        return joined;
    bool first = true;
    for (const auto& part : content) {
        if (const auto* text = find_text(part, "text")) {
            joined += first ? "" : " ";
            joined += *text;
            first = false;
        }
    }
    return joined;
}

// "rollout-2025-01-01T10-00-00-<8>-<4>-<4>-<4>-<12>.jsonl": the last five pieces.
std::optional<std::string> id_from_name(const std::string& name)
{
    std::string_view stem = name;
    if (stem.size() > 5 && stem.ends_with(".jsonl"))
        stem.remove_suffix(6);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto dash = stem.find('-', start);
        pieces.push_back(stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (pieces.size() < 5)
        return std::nullopt;
    std::string id(pieces[pieces.size() - 5]);
    for (std::size_t i = pieces.size() - 4; i < pieces.size(); ++i)
        id += "-" + std::string(pieces[i]);
    if (id.size() != SESSION_ID_BYTES)
        return std::nullopt;
    return id;
}

std::optional<AgentSession> read_codex(const LogFile& file, std::string_view text)
{
    std::optional<std::string> cwd, id, first_text;
    std::uint32_t messages = 0;
    for_each_json_line(text, [&](const nlohmann::json& line) {
        const auto* payload = json::find_member(line, "payload");
        const nlohmann::json& object = payload ? *payload : line;
        take_first(cwd, find_text(object, "cwd"));
        if (const auto* value = find_text(object, "id"); !id && value && value->size() == SESSION_ID_BYTES)
            id = *value;
        const auto* type = find_text(object, "type");
        const auto* role = find_text(object, "role");
        if (!type || *type != "message" || !role)
            return;
        if (*role == "assistant") {
            ++messages;
        } else if (*role == "user") {
            ++messages;
            const auto* content = json::find_member(object, "content");
            if (!first_text && content) {
                std::string candidate = content_text(*content);
                if (is_typed_text(candidate))
                    first_text = std::move(candidate);
            }
        }
    });
    if (!id)
        id = id_from_name(file.path.filename().string());
    if (!id)
        return std::nullopt;
    return AgentSession { *id, "codex", truncate_title(first_text ? *first_text : "(no messages)"), cwd.value_or(""),
        file.modified, messages };
}

} // namespace

void to_json(Json& json, const AgentSession& session)
{
    json = Json::object();
    json["id"] = session.id;
    json["agent"] = session.agent;
    json["title"] = session.title;
    json["cwd"] = session.cwd;
    json["modified"] = session.modified;
    json["message_count"] = session.message_count;
}

void collect_jsonl(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list)
{
    std::set<FolderId> seen;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0)
        seen.insert({ info.st_dev, info.st_ino });
    collect_into(folder, list, seen);
}

std::vector<LogFile> newest_files(const std::vector<std::filesystem::path>& paths)
{
    // A path copy allocates each of its components: order (time, place) pairs and copy only
    // the paths that are kept.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        order.emplace_back(modified_seconds(paths[i]), i);
    const std::size_t kept = std::min(order.size(), MAX_SESSION_FILES);
    // Newest first; the earlier place first among equal times.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
        [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<LogFile> files;
    files.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
        files.push_back({ paths[order[i].second], order[i].first });
    return files;
}

std::string truncate_title(std::string_view source)
{
    std::string line(source);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    const std::string_view trimmed = text::trim(line);
    const std::string_view cut = text::first_characters(trimmed, MAX_TITLE_CHARACTERS);
    if (cut.size() == trimmed.size())
        return std::string(trimmed);
    return std::string(cut) + "\u2026";
}

std::optional<std::string> read_log(const std::filesystem::path& path)
{
    auto text = sys::read_other_program_file(path, MAX_LOG_BYTES);
    if (!text || !*text || !text::is_valid_utf8(**text))
        return std::nullopt;
    return std::move(*text);
}

void for_each_json_line(std::string_view text, const std::function<void(const nlohmann::json&)>& line)
{
    for (const std::string_view current : text::split_lines(text)) {
        if (current.empty())
            continue;
        if (const auto value = json::parse<nlohmann::json>(current))
            line(*value);
    }
}

Result<std::vector<AgentSession>> list_agent_sessions(
    std::string_view agent, const std::optional<std::string>& cwd, std::optional<std::uint64_t> limit)
{
    const auto home = home_folder();
    if (!home)
        return fail("Cannot locate home directory");
    const bool claude = agent == "claude";
    if (!claude && agent != "codex")
        return std::vector<AgentSession> {};
    std::vector<std::filesystem::path> paths;
    collect_jsonl(claude ? *home / ".claude" / "projects" : *home / ".codex" / "sessions", paths);
    const std::string wanted = cwd ? files::norm_path(*cwd) : std::string();
    std::vector<AgentSession> sessions;
    for (const auto& file : newest_files(paths)) {
        const auto text = read_log(file.path);
        if (!text)
            continue;
        auto session = claude ? read_claude(file, *text) : read_codex(file, *text);
        if (session && (wanted.empty() || files::norm_path(session->cwd) == wanted))
            sessions.push_back(std::move(*session));
    }
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const AgentSession& a, const AgentSession& b) { return a.modified > b.modified; });
    const std::uint64_t kept = limit.value_or(DEFAULT_SESSION_LIMIT);
    if (sessions.size() > kept)
        sessions.resize(static_cast<std::size_t>(kept));
    return sessions;
}

} // namespace agents
