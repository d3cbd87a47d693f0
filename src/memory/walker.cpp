// The ignore-aware walk: the repository's ignore sources and the folder descent over open folder
// descriptors, judged by git's pattern rules (ignore/patterns.h).
#include "memory/walker.h"

#include "git/git.h"
#include "git/repository_files.h"
#include "sys/directory.h"
#include "sys/file.h"
#include "sys/process.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace memory::walker {

namespace {

struct GitOutput {
    bool ok = false;
    // git is installed but could not be started, or a signal ended it: what it would have said
    // is unknown, unlike an answer such as "not a repository".
    bool broken = false;
    std::string out;
};

GitOutput git_output(Result<std::optional<sys::Output>> output)
{
    if (!output)
        return { false, true, {} };
    if (!*output)
        return { false, false, {} };
    if (!(*output)->status.success())
        return { false, (*output)->status.signal.has_value(), {} };
    return { true, false, std::move((*output)->out) };
}

// The git commands, all started at once in the root, each answer in the order asked.
std::vector<GitOutput> run_git(const std::filesystem::path& root, const std::vector<std::vector<std::string>>& commands)
{
    std::vector<GitOutput> outputs;
    for (auto& output : git::run_git_together(root, commands))
        outputs.push_back(git_output(std::move(output)));
    return outputs;
}

std::string without_line_end(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<std::vector<ignore::Pattern>> read_patterns(const std::filesystem::path& path)
{
    auto bytes = sys::read_file(path);
    if (!bytes)
        return std::nullopt;
    return ignore::parse_file(*bytes);
}

} // namespace

std::filesystem::path default_excludes_file()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "git" / "ignore";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "git" / "ignore";
    return {};
}

namespace {

// Git reads the file after moving to the work tree's top, so a relative name is read from there
// whichever folder it was started in.
std::filesystem::path global_excludes_file(const std::filesystem::path& top, const GitOutput& configured)
{
    if (configured.ok) {
        std::string path = without_line_end(configured.out);
        if (!path.empty())
            return top / path;
    }
    return default_excludes_file();
}

// Reads a folder's ignore file of that name, refusing a link; counts a failed read.
std::optional<std::vector<ignore::Pattern>> folder_patterns(int folder, const std::string& name, std::uint64_t& errors)
{
    auto read = sys::read_regular_file_at(folder, name, UINT64_MAX - 1);
    if (!read) {
        ++errors;
        return std::nullopt;
    }
    return ignore::parse_file(read->bytes);
}

} // namespace

Repository find_repository(const std::filesystem::path& root)
{
    Repository repository;
    // Outside any repository each git run would only fail, at the cost of a process.
    if (!git::may_be_in_repository(root.string()))
        return repository;
    // The three answers are independent, so git starts once in wall time; outside a repository
    // the other two are not looked at.
    auto answers = run_git(root, {
        { "rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir" },
        { "config", "--path", "--get", "core.excludesFile" },
        { "ls-files", "-z", "--cached" },
    });
    const GitOutput& located = answers[0];
    if (!located.ok) {
        repository.errors += located.broken;
        return repository;
    }
    const std::string lines = located.out;
    const std::size_t newline = lines.find('\n');
    if (newline == std::string::npos)
        return repository;
    const std::filesystem::path top = lines.substr(0, newline);
    const std::filesystem::path common = without_line_end(lines.substr(newline + 1));
    repository.present = true;
    repository.top = top;
    repository.common_dir = common;

    // Above the root: the .gitignore of each folder from the top down to the root's parent.
    const auto below = root.lexically_relative(top);
    std::vector<std::string> components;
    if (!below.empty() && *below.begin() != "..")
        for (const auto& part : below)
            if (part != ".")
                components.push_back(part.native());
    // Lowest precedence first: the global file, info/exclude, then each folder's .gitignore from
    // the top down to the root's parent.
    auto& sources = repository.sources;
    sources.reserve(components.size() + 2);
    repository.excludes_file = global_excludes_file(top, answers[1]);
    if (!repository.excludes_file.empty())
        if (auto patterns = read_patterns(repository.excludes_file))
            sources.push_back({ "", std::move(*patterns) });
    if (auto exclude = read_patterns(common / "info" / "exclude"))
        sources.push_back({ "", std::move(*exclude) });
    std::string base;
    std::filesystem::path folder = top;
    std::vector<const ignore::Source*> chain;
    for (const auto& component : components) {
        std::uint64_t uncounted = 0;
        if (auto reader = sys::DirectoryReader::open(folder.native()))
            if (auto patterns = folder_patterns(reader->fd(), ".gitignore", uncounted))
                sources.push_back({ base, std::move(*patterns) });
        base += component + "/";
        folder /= component;
        chain.clear();
        for (const auto& list : sources)
            chain.push_back(&list);
        if (ignore::judge(chain, base.substr(0, base.size() - 1), component, true) == ignore::Verdict::Drop)
            repository.root_dropped = true;
    }
    repository.prefix = base;

    // Inside a repository the listing only fails when git itself does.
    const GitOutput& listed = answers[2];
    repository.errors += !listed.ok;
    std::size_t start = 0;
    while (start < listed.out.size()) {
        std::size_t end = listed.out.find('\0', start);
        if (end == std::string::npos)
            end = listed.out.size();
        std::string path = listed.out.substr(start, end - start);
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            repository.tracked_folders.insert(path.substr(0, slash + 1));
        repository.tracked.insert(std::move(path));
        start = end + 1;
    }
    return repository;
}

namespace {

class Walk {
public:
    Walk(Repository repository, const std::function<bool(const WalkedFile&)>& on_file, const Observer* observer)
        : m_repository(std::move(repository))
        , m_on_file(on_file)
        , m_observer(observer)
    {
        // Global excludes, then info/exclude, then the folders above the root: lowest first.
        for (const auto& list : m_repository.sources)
            m_git.push_back(&list);
    }

    void folder(sys::DirectoryReader& reader, const std::string& relative, bool dropped)
    {
        if (m_stopped)
            return;
        std::vector<sys::DirectoryEntry> entries;
        while (auto entry = reader.next())
            entries.push_back(std::move(*entry));
        m_errors += reader.unreadable();

        const std::size_t git_depth = m_git.size();
        const std::size_t ignore_depth = m_ignore.size();
        std::vector<ignore::Source> own;
        own.reserve(2);
        for (const auto& entry : entries) {
            const bool git_file = entry.name == ".gitignore" && m_repository.present && !dropped;
            if (entry.kind != sys::EntryKind::File || (!git_file && entry.name != ".ignore"))
                continue;
            if (auto patterns = folder_patterns(reader.fd(), entry.name, m_errors)) {
                own.push_back({ m_repository.prefix + relative, std::move(*patterns) });
                (git_file ? m_git : m_ignore).push_back(&own.back());
            }
        }

        for (const auto& entry : entries) {
            if (m_stopped)
                break;
            const std::string path = relative + entry.name;
            if (entry.kind == sys::EntryKind::File) {
                if (keeps_file(path, entry.name, dropped) && !m_on_file(WalkedFile { reader.fd(), entry.name, path }))
                    m_stopped = true;
            } else if (entry.kind == sys::EntryKind::Directory) {
                enter(reader, entry.name, path, dropped);
            }
        }
        m_git.resize(git_depth);
        m_ignore.resize(ignore_depth);
    }

    std::uint64_t errors() const { return m_errors; }

private:
    // Most trees hold few ignore files, most of them short: without a pattern to try, the path
    // is not even built.
    static bool has_patterns(const std::vector<const ignore::Source*>& lists)
    {
        return std::any_of(
            lists.begin(), lists.end(), [](const ignore::Source* list) { return !list->patterns.empty(); });
    }

    ignore::Verdict judge_git(const std::string& path, const std::string& name, bool is_folder) const
    {
        return has_patterns(m_git) ? ignore::judge(m_git, m_repository.prefix + path, name, is_folder)
                                   : ignore::Verdict::None;
    }

    ignore::Verdict judge_ignore(const std::string& path, const std::string& name, bool is_folder) const
    {
        return has_patterns(m_ignore) ? ignore::judge(m_ignore, m_repository.prefix + path, name, is_folder)
                                      : ignore::Verdict::None;
    }

    bool keeps_file(const std::string& path, const std::string& name, bool dropped) const
    {
        const ignore::Verdict own = judge_ignore(path, name, false);
        if (own != ignore::Verdict::None)
            return own == ignore::Verdict::Keep;
        if (!m_repository.present)
            return true;
        // Only a git pattern drops an untracked file: where none could, the listing is not looked at.
        if (!dropped && !has_patterns(m_git))
            return true;
        if (m_repository.tracked.contains(path))
            return true;
        return !dropped && judge_git(path, name, false) != ignore::Verdict::Drop;
    }

    void enter(sys::DirectoryReader& parent, const std::string& name, const std::string& path, bool dropped)
    {
        const ignore::Verdict own = judge_ignore(path, name, true);
        if (own == ignore::Verdict::Drop)
            return;
        if (m_repository.present && !dropped && own != ignore::Verdict::Keep
            && judge_git(path, name, true) == ignore::Verdict::Drop)
            dropped = true;
        // An ignored folder is entered only for the tracked files in it.
        if (dropped && !m_repository.tracked_folders.contains(path + "/"))
            return;
        auto child = sys::DirectoryReader::open_at(parent.fd(), name);
        if (!child) {
            ++m_errors;
            return;
        }
        if (m_observer && m_observer->on_folder)
            m_observer->on_folder(child->fd(), path + "/");
        folder(*child, path + "/", dropped);
    }

    Repository m_repository;
    const std::function<bool(const WalkedFile&)>& m_on_file;
    const Observer* m_observer;
    std::vector<const ignore::Source*> m_git;    // lowest precedence first
    std::vector<const ignore::Source*> m_ignore; // outermost first
    std::uint64_t m_errors = 0;
    bool m_stopped = false;
};

} // namespace

std::uint64_t walk(const std::filesystem::path& root, const std::function<bool(const WalkedFile&)>& on_file,
    Observer* observer)
{
    std::future<Repository> asked;
    return walk(root, asked, on_file, observer);
}

std::uint64_t walk(const std::filesystem::path& root, std::future<Repository>& asked,
    const std::function<bool(const WalkedFile&)>& on_file, Observer* observer)
{
    auto reader = sys::DirectoryReader::open(root.native());
    if (!reader) {
        if (observer)
            observer->errors = 1;
        return 1;
    }
    if (observer && observer->on_folder)
        observer->on_folder(reader->fd(), "");
    Repository repository = asked.valid() ? asked.get() : find_repository(root);
    if (observer) {
        observer->top = repository.top;
        observer->common_dir = repository.common_dir;
        observer->excludes_file = repository.excludes_file;
    }
    const bool dropped = repository.root_dropped;
    const std::uint64_t git_errors = repository.errors;
    Walk walk(std::move(repository), on_file, observer);
    walk.folder(*reader, "", dropped);
    if (observer)
        observer->errors = walk.errors() + git_errors;
    return walk.errors() + git_errors;
}

} // namespace memory::walker
