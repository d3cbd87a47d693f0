// The test main: every test runs with HOME and XDG_CONFIG_HOME in a temporary folder, so nothing
// can read or change the real user's agent configuration, and the run refuses to start otherwise.
// A test still running long after it failed ends the run.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <thread>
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

// A test that failed may go on to wait for what its failure left undone (a turn never released, a
// thread never joined, a future's destructor): it would hang until ctest's time-out, its failure
// lost among the stacks. So once a test has failed it has this long to end.
constexpr auto AFTER_FAILURE = std::chrono::seconds(20);

class EndsAHangAfterAFailure final : public testing::EmptyTestEventListener {
public:
    EndsAHangAfterAFailure()
    {
        // The watch keeps its share: gtest deletes the listener at exit, while the watch waits on.
        std::thread([watched = m_watched] { watch(*watched); }).detach();
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        std::lock_guard lock(m_watched->mutex);
        m_watched->test = std::string(test.test_suite_name()) + "." + test.name();
        m_watched->failed_at.reset();
    }
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        std::lock_guard lock(m_watched->mutex);
        if (!m_watched->failed_at) {
            m_watched->failed_at = std::chrono::steady_clock::now();
            m_watched->changed.notify_all();
        }
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard lock(m_watched->mutex);
        m_watched->failed_at.reset();
        m_watched->changed.notify_all();
    }

private:
    struct Watched {
        std::mutex mutex; // guards test and failed_at
        std::condition_variable changed;
        std::string test;
        std::optional<std::chrono::steady_clock::time_point> failed_at;
    };

    [[noreturn]] static void watch(Watched& watched)
    {
        std::unique_lock lock(watched.mutex);
        for (;;) {
            watched.changed.wait(lock, [&] { return watched.failed_at.has_value(); });
            const auto failed_at = *watched.failed_at;
            if (watched.changed.wait_until(lock, failed_at + AFTER_FAILURE, [&] { return watched.failed_at != failed_at; }))
                continue;
            const std::string line = "tests: " + watched.test + " is still running "
                + std::to_string(AFTER_FAILURE.count()) + " s after its first failure (above): ending the run\n";
            std::fflush(stdout);
            std::fputs(line.c_str(), stderr);
            std::_Exit(1);
        }
    }

    std::shared_ptr<Watched> m_watched = std::make_shared<Watched>();
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new EndsAHangAfterAFailure);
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
