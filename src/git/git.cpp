// Git support: git runs with argv arrays (no shell), stdin from /dev/null and both pipes drained
// together; its output is parsed as bytes and decoded as lossy UTF-8, but for paths, which keep
// their bytes (quote_path).
#include "git/git.h"

#include "core/text.h"
#include "git/repository_files.h"
#include "sys/directory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace git {

namespace {

std::string decoded(std::string_view bytes)
{
    return text::lossy_utf8(bytes);
}

std::string decoded_trimmed(std::string_view bytes)
{
    return std::string(text::trim(text::lossy_utf8(bytes)));
}

Json optional_text(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Paths come from the status, which names them relative to the repository root, and may hold
// "*", ":" or other pathspec magic; this form names exactly that one file from any subfolder.
// An empty path would name the top folder, that is the whole tree.
Result<std::string> literal_pathspec(const std::string& path)
{
    if (path.empty())
        return fail("Path cannot be empty");
    return ":(top,literal)" + unquote_path(path);
}

void append_octal(std::string& out, unsigned char byte)
{
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// Git's one-letter escapes, by the byte they stand for.
constexpr std::string_view ESCAPED = "\a\b\t\n\v\f\r\"\\";
constexpr std::string_view ESCAPES = "abtnvfr\"\\";

} // namespace

std::string quote_path(std::string_view bytes)
{
    if (text::is_valid_utf8(bytes) && !bytes.starts_with('"'))
        return std::string(bytes);
    std::string quoted = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        text::next_code_point(bytes, i);
        const std::string_view piece = bytes.substr(start, i - start);
        // A character of more than one byte stays readable; the bytes of an invalid one are escaped.
        if (piece.size() > 1 && text::is_valid_utf8(piece)) {
            quoted += piece;
            continue;
        }
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            if (const auto escape = ESCAPED.find(c); escape != std::string_view::npos) {
                quoted += '\\';
                quoted += ESCAPES[escape];
            } else if (byte >= 0x20 && byte < 0x7F) {
                quoted += c;
            } else {
                append_octal(quoted, byte);
            }
        }
    }
    return quoted + '"';
}

std::string unquote_path(std::string_view shown)
{
    if (shown.size() < 2 || !shown.starts_with('"') || !shown.ends_with('"'))
        return std::string(shown);
    const std::string_view inner = shown.substr(1, shown.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '"')
            return std::string(shown);
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i == inner.size())
            return std::string(shown);
        if (const auto escape = ESCAPES.find(inner[i]); escape != std::string_view::npos) {
            bytes += ESCAPED[escape];
            continue;
        }
        // Three octal digits, at most 377.
        if (i + 2 >= inner.size() || inner[i] < '0' || inner[i] > '3' || inner[i + 1] < '0' || inner[i + 1] > '7'
            || inner[i + 2] < '0' || inner[i + 2] > '7')
            return std::string(shown);
        bytes += static_cast<char>(((inner[i] - '0') << 6) | ((inner[i + 1] - '0') << 3) | (inner[i + 2] - '0'));
        i += 2;
    }
    return bytes;
}

// The repository's own config may name clean, smudge and process filters that git would run on
// the files a status or diff looks at. Views only look, so each filter found is switched off;
// the keys go through the environment, as a name may hold "=" that `-c` would misread. A status
// that refreshes the index writes it when it can, and that write would run the repository's
// post-index-change hook: looking runs no hook at all.
ConfigOverrides look_only_overrides(const std::string& folder)
{
    ConfigOverrides overrides { { "core.hooksPath", "/dev/null" } };
    // Most repositories name no filter anywhere; then git need not be asked which.
    if (!config_may_name_filters(folder))
        return overrides;
    auto listed = run_git(folder, { "config", "-z", "--name-only", "--get-regexp", "^filter\\." });
    if (!listed || !listed->status.success())
        return overrides;
    std::set<std::string> drivers;
    std::string_view rest = listed->out;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\0'), rest.size());
        const std::string_view key = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto last_dot = key.rfind('.');
        if (key.starts_with("filter.") && last_dot != std::string_view::npos && last_dot > 7)
            drivers.emplace(key.substr(7, last_dot - 7));
    }
    for (const auto& driver : drivers) {
        for (const char* command : { "clean", "smudge", "process" })
            overrides.emplace_back("filter." + driver + "." + command, "");
        overrides.emplace_back("filter." + driver + ".required", "false");
    }
    return overrides;
}

namespace {

// A name that begins with "-" would reach git as an option ("--orphan=x" empties the tree);
// git itself never accepts such a branch name.
Result<std::string> branch_argument(const std::string& branch)
{
    std::string name(text::trim(text::lossy_utf8(branch)));
    if (name.empty())
        return fail("Branch name cannot be empty");
    if (name.front() == '-')
        return fail("Branch name cannot start with \"-\"");
    return name;
}

std::size_t utf8_length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Splits valid UTF-8 at Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_at_white_space(std::string_view value)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0;
    while (i < value.size()) {
        const std::size_t length = std::min(utf8_length(static_cast<unsigned char>(value[i])), value.size() - i);
        if (text::trim(value.substr(i, length)).empty()) {
            if (i > start)
                pieces.push_back(value.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    if (start < value.size())
        pieces.push_back(value.substr(start));
    return pieces;
}

std::optional<std::uint32_t> parse_u32(std::string_view token)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// Rust-like last component: trailing "/" and "." are ignored; none for "/", "." or "..".
std::optional<std::string> last_component(const std::string& path)
{
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        const std::string_view piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (piece.empty() || piece == ".") {
            if (piece == "." && slash == std::string_view::npos)
                return std::nullopt;
            continue;
        }
        if (piece == "..")
            return std::nullopt;
        return std::string(piece);
    }
    return std::nullopt;
}

bool is_folder(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The path of a status record: what follows its first `fields` fields.
std::optional<std::string_view> after_fields(std::string_view record, int fields)
{
    std::size_t at = 0;
    for (int i = 0; i < fields; ++i) {
        at = record.find(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    return record.substr(at);
}

// A branch's own name, the one "switch" and "branch -d" take: git's short form would read
// "heads/main" where a tag "main" exists too.
std::string branch_name(std::string ref)
{
    constexpr std::string_view heads = "refs/heads/";
    if (ref.starts_with(heads))
        ref.erase(0, heads.size());
    return ref;
}

// Porcelain v2 writes "." where the short format writes a blank.
std::string status_letter(char letter)
{
    return letter == '.' ? std::string(" ") : decoded(std::string_view(&letter, 1));
}

// "+<ahead> -<behind>".
std::optional<AheadBehind> parse_counts(std::string_view text)
{
    const auto space = text.find(' ');
    if (!text.starts_with('+') || space == std::string_view::npos || text.substr(space + 1).size() < 2
        || text[space + 1] != '-')
        return std::nullopt;
    const auto ahead = parse_u32(text.substr(1, space - 1));
    const auto behind = parse_u32(text.substr(space + 2));
    if (!ahead || !behind)
        return std::nullopt;
    return AheadBehind { .ahead = *ahead, .behind = *behind };
}

void read_header(std::string_view line, PorcelainStatus& status)
{
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "branch.head")
        status.head = decoded(value);
    else if (key == "branch.upstream")
        status.upstream = decoded(value);
    else if (key == "branch.ab")
        status.counts = parse_counts(value);
}

} // namespace

Json to_json(const GitFileStatus& file)
{
    return Json {
        { "path", file.path },
        { "originalPath", optional_text(file.original_path) },
        { "indexStatus", file.index_status },
        { "worktreeStatus", file.worktree_status },
    };
}

Json to_json(const GitStatusResult& status)
{
    Json files = Json::array();
    for (const auto& file : status.files)
        files.push_back(to_json(file));
    return Json {
        { "isRepository", status.is_repository },
        { "branch", optional_text(status.branch) },
        { "upstream", optional_text(status.upstream) },
        { "ahead", status.ahead },
        { "behind", status.behind },
        { "files", std::move(files) },
    };
}

Json to_json(const GitBranchInfo& branch)
{
    return Json { { "name", branch.name }, { "current", branch.current } };
}

Json to_json(const GitRepository& repository)
{
    return Json {
        { "name", repository.name },
        { "path", repository.path },
        { "relativePath", repository.relative_path },
    };
}

namespace {

// Every git run of ours: no file-system monitor, signature check, pager or prompt, and no
// inherited pathspec switch.
sys::SpawnOptions guarded_git(std::vector<std::string> lead, const std::vector<std::string>& arguments,
    const ConfigOverrides& config)
{
    sys::SpawnOptions options;
    // A repository's config could name programs that git runs on its own: a file-system monitor
    // on every index read, the signature program for each commit a log shows.
    options.argv = { "git", "--no-pager" };
    options.argv.insert(options.argv.end(), lead.begin(), lead.end());
    options.argv.insert(options.argv.end(), { "-c", "core.fsmonitor=false", "-c", "log.showSignature=false" });
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // No prompt may wait on the missing terminal, and inherited pathspec switches must not
    // change how our ":(top,literal)" paths are read.
    std::vector<std::pair<std::string, std::string>> environment {
        { "GIT_TERMINAL_PROMPT", "0" },
        { "GIT_LITERAL_PATHSPECS", "0" },
        { "GIT_GLOB_PATHSPECS", "0" },
        { "GIT_NOGLOB_PATHSPECS", "0" },
        { "GIT_ICASE_PATHSPECS", "0" },
    };
    if (!config.empty())
        environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(config.size()));
    for (std::size_t i = 0; i < config.size(); ++i) {
        environment.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), config[i].first);
        environment.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), config[i].second);
    }
    options.environment = sys::environment_with(environment);
    return options;
}

} // namespace

Result<sys::Output> run_git(const std::string& folder, const std::vector<std::string>& arguments, const ConfigOverrides& config)
{
    // `-C ""` would leave git in this program's own directory.
    if (folder.empty())
        return fail("Git folder cannot be empty");
    return sys::run_captured(guarded_git({ "-C", folder }, arguments, config));
}

Result<sys::Output> run_git_in(
    const std::filesystem::path& cwd, const std::vector<std::string>& arguments, const ConfigOverrides& config)
{
    auto options = guarded_git({}, arguments, config);
    options.cwd = cwd;
    return sys::run_captured(std::move(options));
}

std::vector<Result<std::optional<sys::Output>>> run_git_together(
    const std::filesystem::path& cwd, const std::vector<std::vector<std::string>>& commands)
{
    std::vector<sys::SpawnOptions> spawns;
    for (const auto& arguments : commands) {
        auto options = guarded_git({}, arguments, {});
        options.cwd = cwd;
        spawns.push_back(std::move(options));
    }
    return sys::run_captured_together(std::move(spawns));
}

Result<std::string> run_git_success(
    const std::string& folder, const std::vector<std::string>& arguments, const ConfigOverrides& config)
{
    TRY(output, run_git(folder, arguments, config));
    if (!output.status.success())
        return fail(git_command_error(output.err, output.out));
    return decoded_trimmed(output.out);
}

std::string git_command_error(std::string_view standard_error, std::string_view standard_output)
{
    std::string message = decoded_trimmed(standard_error);
    if (message.empty())
        message = decoded_trimmed(standard_output);
    if (message.empty())
        return "Git command failed";
    return message;
}

bool is_git_repository(const std::string& folder)
{
    struct stat info {};
    return ::stat((std::filesystem::path(folder) / ".git").c_str(), &info) == 0;
}

PorcelainStatus parse_status(std::string_view porcelain_v2_z)
{
    std::vector<std::string_view> records;
    std::size_t start = 0;
    while (start <= porcelain_v2_z.size()) {
        const auto end = std::min(porcelain_v2_z.find('\0', start), porcelain_v2_z.size());
        if (end > start)
            records.push_back(porcelain_v2_z.substr(start, end - start));
        start = end + 1;
    }

    PorcelainStatus status;
    // git lists the changed entries and then the conflicts, each in path order; the short format
    // has them together in path order, which a merge by the raw path gives back.
    struct Listed {
        std::string_view raw_path;
        GitFileStatus file;
    };
    std::vector<Listed> changed, conflicts;
    std::vector<GitFileStatus> untracked;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        if (record.starts_with("# ")) {
            read_header(record.substr(2), status);
            continue;
        }
        if (record.starts_with("? ") && record.size() > 2) {
            untracked.push_back(GitFileStatus { quote_path(record.substr(2)), std::nullopt, "?", "?" });
            continue;
        }
        // "1 XY sub mH mI mW hH hI path", "2 XY ... Xscore path" then the source, "u XY sub m1 m2 m3
        // mW h1 h2 h3 path".
        const char kind = record.empty() ? '\0' : record[0];
        const int fields = kind == '1' ? 8 : kind == '2' ? 9 : kind == 'u' ? 10 : 0;
        if (fields == 0 || record.size() < 5 || record[1] != ' ' || record[4] != ' ')
            continue;
        const auto path = after_fields(record, fields);
        if (!path || path->empty())
            continue;
        GitFileStatus file;
        file.index_status = status_letter(record[2]);
        file.worktree_status = status_letter(record[3]);
        file.path = quote_path(*path);
        if (kind == '2' && i + 1 < records.size())
            file.original_path = quote_path(records[++i]);
        (kind == 'u' ? conflicts : changed).push_back(Listed { *path, std::move(file) });
    }
    std::vector<Listed> merged;
    merged.reserve(changed.size() + conflicts.size());
    std::merge(std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()),
        std::make_move_iterator(conflicts.begin()), std::make_move_iterator(conflicts.end()), std::back_inserter(merged),
        [](const Listed& a, const Listed& b) { return a.raw_path < b.raw_path; });
    status.files.reserve(merged.size() + untracked.size());
    for (Listed& listed : merged)
        status.files.push_back(std::move(listed.file));
    std::move(untracked.begin(), untracked.end(), std::back_inserter(status.files));
    return status;
}

AheadBehind parse_ahead_behind(std::string_view text)
{
    const std::string value = decoded(text);
    std::vector<std::uint32_t> numbers;
    for (const auto token : split_at_white_space(value))
        if (const auto number = parse_u32(token))
            numbers.push_back(*number);
    if (numbers.size() < 2)
        return {};
    return AheadBehind { .ahead = numbers[1], .behind = numbers[0] };
}

std::vector<GitBranchInfo> parse_branches(std::string_view listing)
{
    std::vector<GitBranchInfo> branches;
    for (const std::string_view line : text::split_lines(listing)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        branches.push_back(GitBranchInfo {
            .name = branch_name(decoded(line.substr(0, tab))),
            .current = decoded_trimmed(line.substr(tab + 1)) == "*",
        });
    }
    return branches;
}

Result<GitStatusResult> status(const std::string& folder)
{
    // One run tells the files, the branch and its upstream.
    TRY(listing, run_git(folder, { "status", "--porcelain=v2", "--branch", "--ahead-behind", "-z", "--untracked-files=all" },
        look_only_overrides(folder)));
    GitStatusResult result;
    if (!listing.status.success()) {
        // Outside a work tree that is no error; inside one git's refusal is.
        TRY(probe, run_git(folder, { "rev-parse", "--is-inside-work-tree" }));
        if (!probe.status.success())
            return result;
        return fail(git_command_error(listing.err, listing.out));
    }
    PorcelainStatus listed = parse_status(listing.out);
    result.is_repository = true;
    result.files = std::move(listed.files);

    // The status names the branch as it is. A head in parentheses is no branch ("(detached)"), or
    // a branch named so, which only the ref HEAD points at tells. The upstream is the separate
    // queries' wherever git could shorten it otherwise: when another ref has the same short name.
    const bool on_branch = listed.head && !listed.head->starts_with('(');
    if (on_branch) {
        result.branch = listed.head;
    } else if (auto ref = run_git_success(folder, { "symbolic-ref", "--quiet", "HEAD" })) {
        result.branch = branch_name(std::move(*ref));
    } else {
        if (auto id = run_git_success(folder, { "rev-parse", "--short", "HEAD" }))
            result.branch = "detached@" + *id;
        // A head that is no branch has no upstream.
        return result;
    }

    // Without counts the upstream's ref is gone or HEAD has no commit, which the queries tell apart.
    const auto folders = find_git_folders(folder);
    const auto unambiguous = [&](const std::string& name) {
        const auto others = folders ? refs_named(*folders, name) : std::nullopt;
        return others && *others <= 1;
    };
    if (on_branch && (!listed.upstream || (listed.counts && unambiguous(*listed.upstream)))) {
        result.upstream = listed.upstream;
        if (listed.counts) {
            result.ahead = listed.counts->ahead;
            result.behind = listed.counts->behind;
        }
    } else if (auto upstream = run_git_success(folder, { "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}" })) {
        result.upstream = std::move(*upstream);
        if (auto counts = run_git_success(folder, { "rev-list", "--left-right", "--count", "@{upstream}...HEAD" })) {
            const auto parsed = parse_ahead_behind(*counts);
            result.ahead = parsed.ahead;
            result.behind = parsed.behind;
        }
    }
    return result;
}

Result<std::vector<GitBranchInfo>> list_branches(const std::string& folder)
{
    TRY(output, run_git(folder, { "for-each-ref", "--format=%(refname)%09%(HEAD)", "refs/heads/" }));
    if (!output.status.success())
        return fail(git_command_error(output.err, output.out));
    return parse_branches(output.out);
}

Result<std::vector<GitRepository>> find_repositories(const std::string& folder)
{
    if (!is_folder(folder))
        return fail("Workspace directory does not exist");
    std::vector<GitRepository> repositories;
    if (is_git_repository(folder)) {
        const auto name = last_component(folder);
        repositories.push_back(GitRepository {
            .name = name && text::is_valid_utf8(*name) ? *name : "workspace",
            .path = folder,
            .relative_path = ".",
        });
    }

    TRY(listing, sys::list_directory(folder));
    std::vector<std::string> children;
    for (const auto& entry : listing) {
        const auto path = std::filesystem::path(folder) / entry.name;
        if (is_folder(path) && is_git_repository(path))
            children.push_back(entry.name);
    }
    // Siblings differ only in their last component, so byte order of names is path order.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        const std::string name = text::is_valid_utf8(child) ? child : "repository";
        repositories.push_back(GitRepository {
            .name = name,
            .path = decoded((std::filesystem::path(folder) / child).string()),
            .relative_path = name,
        });
    }
    return repositories;
}

Result<std::string> diff(const std::string& folder, const std::string& path, bool staged)
{
    TRY(pathspec, literal_pathspec(path));
    // External diff programs and text conversions are the repository's code, not a view's.
    std::vector<std::string> arguments = { "diff", "--no-ext-diff", "--no-textconv" };
    if (staged)
        arguments.push_back("--cached");
    arguments.insert(arguments.end(), { "--", pathspec });
    return run_git_success(folder, arguments, look_only_overrides(folder));
}

Result<void> stage(const std::string& folder, const std::string& path)
{
    TRY(pathspec, literal_pathspec(path));
    TRY(output, run_git_success(folder, { "add", "--", pathspec }));
    return {};
}

Result<void> unstage(const std::string& folder, const std::string& path)
{
    TRY(pathspec, literal_pathspec(path));
    TRY(head, run_git(folder, { "rev-parse", "--verify", "HEAD" }));
    if (head.status.success()) {
        TRY(output, run_git_success(folder, { "restore", "--staged", "--", pathspec }));
    } else {
        TRY(output, run_git_success(folder, { "rm", "--cached", "--quiet", "--", pathspec }));
    }
    return {};
}

Result<std::string> commit(const std::string& folder, const std::string& message)
{
    const std::string trimmed(text::trim(text::lossy_utf8(message)));
    if (trimmed.empty())
        return fail("Commit message cannot be empty");
    return run_git_success(folder, { "commit", "-m", trimmed });
}

Result<void> create_branch(const std::string& folder, const std::string& branch)
{
    TRY(name, branch_argument(branch));
    TRY(output, run_git_success(folder, { "switch", "-c", name }));
    return {};
}

Result<void> switch_branch(const std::string& folder, const std::string& branch)
{
    TRY(name, branch_argument(branch));
    TRY(output, run_git_success(folder, { "switch", name }));
    return {};
}

Result<void> delete_branch(const std::string& folder, const std::string& branch)
{
    TRY(name, branch_argument(branch));
    TRY(output, run_git_success(folder, { "branch", "-d", name }));
    return {};
}

Result<std::string> pull(const std::string& folder)
{
    return run_git_success(folder, { "pull", "--ff-only" });
}

Result<std::string> push(const std::string& folder)
{
    return run_git_success(folder, { "push" });
}

namespace {

// Standard output, decoded and trimmed, of a run that exited with 0; otherwise "".
std::string output_or_nothing(
    const std::filesystem::path& folder, const std::vector<std::string>& arguments, const ConfigOverrides& config = {})
{
    auto output = run_git_in(folder, arguments, config);
    if (!output || !output->status.success())
        return "";
    return std::string(text::trim(text::lossy_utf8(output->out)));
}

} // namespace

RecentChanges recent_changes(const std::filesystem::path& folder)
{
    RecentChanges changes;
    changes.commits = output_or_nothing(folder, { "log", "-10", "--pretty=format:%h %ad %s", "--date=short" });
    // A status may read changed files through filters and write the index, which runs a hook:
    // programs the folder's own config names.
    changes.working_tree = output_or_nothing(folder, { "status", "--short" }, look_only_overrides(folder.string()));
    return changes;
}

} // namespace git
