// The test main: every test runs with HOME and XDG_CONFIG_HOME in a temporary folder, so nothing
// can read or change the real user's agent configuration, and the run refuses to start otherwise.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

bool is_real_home(const std::filesystem::path& home)
{
    std::error_code error;
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir
        && std::filesystem::equivalent(home, account->pw_dir, error))
        return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const TempDir home;
    const auto config = home.path / ".config";
    std::filesystem::create_directories(config);
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("USERPROFILE");
    if (is_real_home(std::getenv("HOME"))) {
        std::fputs("tests: refusing to run with the real user's HOME\n", stderr);
        return 2;
    }
    return RUN_ALL_TESTS();
}
