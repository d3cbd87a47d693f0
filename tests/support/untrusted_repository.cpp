#include "support/untrusted_repository.h"

#include "support/processes.h"

#include <algorithm>
#include <utility>

void arm_untrusted_repository(
    const std::filesystem::path& repo, const std::filesystem::path& scripts, const std::filesystem::path& markers)
{
    std::filesystem::create_directories(markers);
    const auto script = [&](const std::string& name, const std::string& then) {
        const auto path = scripts / ("bin-" + name);
        run_script(scripts, "printf '#!/bin/sh\\ntouch \"" + (markers / name).string() + "\"\\n" + then + "\\n' > '"
                + path.string() + "' && chmod +x '" + path.string() + "'");
        return path.string();
    };
    const std::vector<std::pair<std::string, std::string>> keys = {
        { "core.fsmonitor", script("fsmonitor", "exit 1") },
        { "diff.external", script("external", "exit 0") },
        { "diff.x.command", script("command", "exit 0") },
        { "diff.x.textconv", script("textconv", "cat \"$1\"") },
        { "filter.x.clean", script("clean", "cat") },
        { "filter.x.smudge", script("smudge", "cat") },
        // A driver name with "=" in it, which a `-c key=value` would cut short.
        { "filter.a=b.clean", script("clean-odd", "cat") },
        { "filter.p.process", script("process", "exit 1") },
        { "core.pager", script("pager", "cat") },
        { "pager.log", script("log-pager", "cat") },
        { "core.askPass", script("askpass", "echo x") },
        // Checks the signature of every signed commit a log shows.
        { "log.showSignature", "true" },
        { "gpg.program", script("gpg", "exit 1") },
    };
    for (const auto& [key, value] : keys)
        run_script(repo, "git config '" + key + "' '" + value + "'");
    run_script(repo, "printf 'a.txt diff=x filter=x\\nb.txt filter=a=b\\nd.txt filter=p\\n' > .git/info/attributes");
    // A status that refreshes the index writes it when it can, and the write runs this hook.
    run_script(repo, "cp '" + script("post-index-change", "exit 0") + "' .git/hooks/post-index-change");
}

std::vector<std::string> markers_left(const std::filesystem::path& markers)
{
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(markers))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    return left;
}
