// A throwaway home for the agent integrations: HOME and XDG_CONFIG_HOME in a temporary folder,
// and fake agent tools (sh scripts that log their argv, working folder and PATH) that a login
// shell finds through $HOME/.profile, since the system's login profile resets PATH.
#pragma once

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "core/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

struct FakeHome {
    TempDir dir;
    std::filesystem::path home = dir.path / "home";
    std::filesystem::path bin = dir.path / "bin";
    std::filesystem::path logs = dir.path / "logs";
    ScopedEnv env;

    explicit FakeHome(const std::string& shell = "/bin/sh")
    {
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(logs);
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("USERPROFILE", std::nullopt);
        env.set("SHELL", shell);
        profile("");
    }

    // $HOME/.profile: our bin folder first on PATH, then `extra`.
    void profile(const std::string& extra) const
    {
        dir.write("home/.profile", "PATH=\"" + bin.string() + ":$PATH\"\nexport PATH\n" + extra);
    }

    // A tool on the fake PATH: logs its call to logs/<name>.log, then runs `body`.
    std::filesystem::path fake(const std::string& name, const std::string& body = "exit 0\n") const
    {
        const auto path = bin / name;
        dir.write("bin/" + name,
            "#!/bin/sh\n{ printf 'argv:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\ncwd: %s\\nPATH: %s\\n' "
            "\"$(pwd)\" \"$PATH\"; } >> '"
                + (logs / (name + ".log")).string() + "'\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string log(const std::string& name) const { return dir.read("logs/" + name + ".log"); }
};

// One JSON value per line, as the agents write their session logs.
inline std::string json_lines(std::initializer_list<Json> values)
{
    std::string text;
    for (const auto& value : values)
        text += value.dump() + "\n";
    return text;
}
