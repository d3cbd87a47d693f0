// The agents' skills found in the usual skill folders of the home and the project folder.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skills {

struct AgentSkill {
    std::string name;
    std::string description;
    std::string scope;  // "global", "system", "project" or "built-in"
    std::string source; // the folder's label, or "BrambleYard" for a built-in skill
    std::string path;
    bool has_agent_metadata = false;
};

void to_json(Json& json, const AgentSkill& skill);

struct FrontMatter {
    std::string name;
    std::string description;
};

// The name and description of a SKILL.md that begins with "---"; nullopt otherwise.
std::optional<FrontMatter> parse_front_matter(std::string_view text);

// Appends the skills of one folder: its direct subfolders (not links) with a named SKILL.md.
void collect_skills_from_dir(
    const std::filesystem::path& folder, std::string_view scope, std::string_view source, std::vector<AgentSkill>& list);

// Sorted by scope, source and lower-cased name; never fails.
std::vector<AgentSkill> list_agent_skills(const std::optional<std::string>& project_path);

} // namespace skills
