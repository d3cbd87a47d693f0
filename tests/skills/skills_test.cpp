#include "skills/catalogue.h"

#include "skills/builtin.h"
#include "support/fake_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

std::string skill_md(const std::string& name, const std::string& description = "")
{
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n# body\n";
}

TEST(Skills, FrontMatterIsReadLineByLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::pair<std::string, std::string>> front;
    };
    const Case cases[] = {
        { "plain", "---\nname: alpha\ndescription: Does A\n---\nname: ignored\n", std::pair { "alpha", "Does A" } },
        { "leading spaces", "   ---  \n  name:   alpha  \n---\n", std::pair { "alpha", "" } },
        { "double quotes stripped", "---\nname: \"alpha\"\ndescription: \"\"quoted\"\n---\n", std::pair { "alpha", "quoted" } },
        { "single quotes kept", "---\nname: 'alpha'\n---\n", std::pair { "'alpha'", "" } },
        { "bare name", "---\nname:\n---\n", std::pair { "", "" } },
        { "no closing line", "---\nname: alpha\ndescription: open", std::pair { "alpha", "open" } },
        { "CRLF", "---\r\nname: alpha\r\ndescription: d\r\n---\r\n", std::pair { "alpha", "d" } },
        { "block value keeps its own line", "---\nname: alpha\ndescription: >\n  folded text\n---\n", std::pair { "alpha", ">" } },
        { "later line wins", "---\nname: a\nname: b\n---\n", std::pair { "b", "" } },
        { "keys are case-sensitive", "---\nName: a\n---\n", std::pair { "", "" } },
        { "no front matter", "# alpha\n---\nname: a\n", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto front = skills::parse_front_matter(c.text);
        ASSERT_EQ(front.has_value(), c.front.has_value());
        if (front) {
            EXPECT_EQ(front->name, c.front->first);
            EXPECT_EQ(front->description, c.front->second);
        }
    }
}

TEST(Skills, TheCatalogueListsFiveFoldersSortedWithBuiltInsOnce)
{
    FakeHome fake;
    fake.dir.write("home/.agents/skills/zeta/SKILL.md", skill_md("Zeta", "global one"));
    fake.dir.write("home/.agents/skills/ours/SKILL.md", skill_md("brambleyard-workspace"));
    fake.dir.write("home/.agents/skills/ours/.brambleyard-builtin", "1.0.1");
    fake.dir.write("home/.agents/skills/ours/agents/openai.yaml", "x");
    fake.dir.write("home/.agents/skills/nameless/SKILL.md", "---\nname:\n---\n");
    fake.dir.write("home/.agents/skills/plain/README.md", "no skill here");
    fake.dir.write("home/.codex/skills/Émile/SKILL.md", skill_md("Émile"));
    fake.dir.write("home/.codex/skills/alpha/SKILL.md", skill_md("alpha"));
    fake.dir.write("home/.codex/skills/marked/SKILL.md", skill_md("marked"));
    fake.dir.write("home/.codex/skills/marked/.brambleyard-builtin", "1.0.1");
    fake.dir.write("home/.codex/skills/.system/sys/SKILL.md", skill_md("sys"));
    fake.dir.write("project/.agents/skills/p1/SKILL.md", skill_md("p1"));
    fake.dir.write("project/.codex/skills/p2/SKILL.md", skill_md("p2"));
    fake.dir.write("elsewhere/linked/SKILL.md", skill_md("linked"));
    std::filesystem::create_directory_symlink(fake.dir.path / "elsewhere" / "linked", fake.home / ".agents" / "skills" / "linked");
    // A repository's skills: a FIFO would hold the listing until a writer comes, /dev/zero never ends.
    std::filesystem::create_directories(fake.dir.path / "project" / ".agents" / "skills" / "fifo");
    ASSERT_EQ(::mkfifo((fake.dir.path / "project" / ".agents" / "skills" / "fifo" / "SKILL.md").c_str(), 0600), 0);
    std::filesystem::create_directories(fake.dir.path / "project" / ".agents" / "skills" / "zero");
    std::filesystem::create_symlink("/dev/zero", fake.dir.path / "project" / ".agents" / "skills" / "zero" / "SKILL.md");

    auto listed = [](const std::vector<skills::AgentSkill>& list) {
        std::vector<std::string> rows;
        for (const auto& skill : list)
            rows.push_back(skill.scope + "|" + skill.source + "|" + skill.name + (skill.has_agent_metadata ? "|meta" : ""));
        return rows;
    };
    EXPECT_EQ(listed(skills::list_agent_skills((fake.dir.path / "project").string())),
        (std::vector<std::string> { "built-in|BrambleYard|brambleyard-workspace|meta", "built-in|BrambleYard|marked",
            "global|Agents|Zeta", "global|Codex|alpha", "global|Codex|Émile", "project|Project Codex|p2",
            "project|Project agents|p1", "system|Codex system|sys" }));
    const auto all = skills::list_agent_skills(std::nullopt);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].path, (fake.home / ".agents" / "skills" / "ours").string());

    // The project is the home folder: the built-in skill once, a user's skill twice.
    EXPECT_EQ(listed(skills::list_agent_skills(fake.home.string())),
        (std::vector<std::string> { "built-in|BrambleYard|brambleyard-workspace|meta", "built-in|BrambleYard|marked",
            "global|Agents|Zeta", "global|Codex|alpha", "global|Codex|Émile", "project|Project Codex|alpha",
            "project|Project Codex|Émile", "project|Project agents|Zeta", "system|Codex system|sys" }));

    ScopedEnv no_home { { "HOME", std::nullopt } };
    EXPECT_TRUE(skills::list_agent_skills(std::nullopt).empty());
}

TEST(Skills, InstallingReplacesOnlyOurOwnCopies)
{
    FakeHome fake;
    fake.dir.write("resources/builtin-skills/ours/SKILL.md", skill_md("ours"));
    fake.dir.write("resources/builtin-skills/ours/references/tools.md", "tools");
    fake.dir.write("resources/builtin-skills/mine/SKILL.md", skill_md("mine"));
    fake.dir.write("resources/builtin-skills/notaskill/README.md", "x");
    fake.dir.write("outside.txt", "linked content");
    std::filesystem::create_symlink(fake.dir.path / "outside.txt", fake.dir.path / "resources/builtin-skills/ours/link.txt");
    // An earlier copy of ours, with a file the user added; a folder of the user's with our name.
    fake.dir.write("home/.agents/skills/ours/.brambleyard-builtin", "0.9.0");
    fake.dir.write("home/.agents/skills/ours/added.md", "user's");
    fake.dir.write("home/.agents/skills/mine/SKILL.md", skill_md("mine", "the user's own"));

    skills::sync_builtin_skills(fake.dir.path / "resources", "1.2.3");
    EXPECT_EQ(fake.dir.read("home/.agents/skills/ours/.brambleyard-builtin"), "1.2.3");
    EXPECT_EQ(fake.dir.read("home/.agents/skills/ours/references/tools.md"), "tools");
    EXPECT_FALSE(std::filesystem::exists(fake.home / ".agents/skills/ours/added.md"));
    EXPECT_FALSE(std::filesystem::is_symlink(fake.home / ".agents/skills/ours/link.txt"));
    EXPECT_EQ(fake.dir.read("home/.agents/skills/ours/link.txt"), "linked content");
    EXPECT_EQ(fake.dir.read("home/.agents/skills/mine/SKILL.md"), skill_md("mine", "the user's own"));
    EXPECT_FALSE(std::filesystem::exists(fake.home / ".agents/skills/mine/.brambleyard-builtin"));
    EXPECT_FALSE(std::filesystem::exists(fake.home / ".agents/skills/notaskill"));

    // A copy stops at its first failure: a dangling link.
    std::filesystem::create_symlink(fake.dir.path / "missing", fake.dir.path / "resources/builtin-skills/ours/zzz");
    EXPECT_FALSE(skills::copy_dir_recursive(fake.dir.path / "resources/builtin-skills/ours", fake.dir.path / "copy"));
}

} // namespace

namespace {

TEST(Skills, TheShippedSkillsInstallFromTheBuildTree)
{
    FakeHome fake;
    skills::sync_builtin_skills(std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "resources", "1.0.1");
    const auto listed = skills::list_agent_skills(std::nullopt);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].name, "brambleyard-workspace");
    EXPECT_EQ(listed[0].scope, "built-in");
    EXPECT_FALSE(listed[0].description.empty());
}

} // namespace
