// Front matter is read line by line, not as YAML: only "name:" and "description:" lines count.
#include "skills/catalogue.h"

#include "agents/home.h"
#include "core/text.h"
#include "files/files.h"
#include "skills/builtin.h"
#include "sys/directory.h"
#include "sys/file.h"

#include <algorithm>

namespace skills {

namespace {

// A SKILL.md is a page or two of instructions.
constexpr std::uint64_t MAX_SKILL_BYTES = 1024 * 1024;

std::string strip_quotes(std::string_view value)
{
    value = text::trim(value);
    while (value.starts_with('"'))
        value.remove_prefix(1);
    while (value.ends_with('"'))
        value.remove_suffix(1);
    return std::string(value);
}

std::string display_path(const std::filesystem::path& path)
{
    std::string shown = text::lossy_utf8(path.string());
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

} // namespace

void to_json(Json& json, const AgentSkill& skill)
{
    json = Json::object();
    json["name"] = skill.name;
    json["description"] = skill.description;
    json["scope"] = skill.scope;
    json["source"] = skill.source;
    json["path"] = skill.path;
    json["has_agent_metadata"] = skill.has_agent_metadata;
}

std::optional<FrontMatter> parse_front_matter(std::string_view text)
{
    FrontMatter front;
    bool first = true;
    for (std::string_view line : text::split_lines(text)) {
        line = text::trim(line);
        if (first) {
            if (line != "---")
                return std::nullopt;
            first = false;
            continue;
        }
        if (line == "---")
            break;
        if (line.starts_with("name:"))
            front.name = strip_quotes(line.substr(5));
        else if (line.starts_with("description:"))
            front.description = strip_quotes(line.substr(12));
    }
    if (first)
        return std::nullopt;
    return front;
}

void collect_skills_from_dir(
    const std::filesystem::path& folder, std::string_view scope, std::string_view source, std::vector<AgentSkill>& list)
{
    auto entries = sys::list_directory(folder.string());
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        std::error_code entry_error;
        // The entry's own type: a link to a skill folder is not a skill.
        if (entry.kind != sys::EntryKind::Directory)
            continue;
        const auto path = folder / entry.name;
        // A project's skills come from its repository: a pipe or device in SKILL.md's place is
        // never waited on, and nothing of more than MAX_SKILL_BYTES is read.
        const auto text = sys::read_other_program_file(path / "SKILL.md", MAX_SKILL_BYTES);
        if (!text || !*text || !text::is_valid_utf8(**text))
            continue;
        auto front = parse_front_matter(**text);
        if (!front || front->name.empty())
            continue;
        const bool builtin = std::filesystem::exists(path / BUILTIN_MARKER, entry_error);
        list.push_back({ std::move(front->name), std::move(front->description),
            builtin ? "built-in" : std::string(scope), builtin ? "BrambleYard" : std::string(source),
            display_path(path), std::filesystem::exists(path / "agents" / "openai.yaml", entry_error) });
    }
}

std::vector<AgentSkill> list_agent_skills(const std::optional<std::string>& project_path)
{
    std::vector<AgentSkill> list;
    if (const auto home = agents::home_folder()) {
        collect_skills_from_dir(*home / ".agents" / "skills", "global", "Agents", list);
        collect_skills_from_dir(*home / ".codex" / "skills", "global", "Codex", list);
        collect_skills_from_dir(*home / ".codex" / "skills" / ".system", "system", "Codex system", list);
    }
    if (project_path) {
        const std::filesystem::path project = *project_path;
        collect_skills_from_dir(project / ".agents" / "skills", "project", "Project agents", list);
        collect_skills_from_dir(project / ".codex" / "skills", "project", "Project Codex", list);
    }
    struct Keyed {
        AgentSkill skill;
        std::string name_key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    for (auto& skill : list) {
        std::string key = files::lower_case(skill.name);
        keyed.push_back({ std::move(skill), std::move(key) });
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.skill.scope, a.skill.source, a.name_key) < std::tie(b.skill.scope, b.skill.source, b.name_key);
    });
    // Only neighbours: the second copy of a built-in skill when the project is the home folder.
    std::vector<AgentSkill> sorted;
    for (auto& item : keyed)
        if (sorted.empty() || sorted.back().path != item.skill.path)
            sorted.push_back(std::move(item.skill));
    return sorted;
}

} // namespace skills
