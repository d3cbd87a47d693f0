// The single-instance socket. A later launch's arguments are not sent: the running instance only
// learns that someone launched it again.
#include "plugins/single_instance.h"

#include "sys/file.h"
#include "sys/thread.h"
#include "sys/unix_socket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace plugins {

namespace {

constexpr auto SEND_TIMEOUT = std::chrono::milliseconds(2000);

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

constexpr std::string_view GREETING = "launched\n";

// Someone answered at the socket, so an instance runs even if the greeting does not arrive.
Result<Launch> tell_running_instance(const sys::UnixSocket& socket)
{
    (void)sys::send_all(socket, GREETING);
    return Launch::Second;
}

void serve(std::shared_ptr<sys::UnixSocket> listener, std::function<void()> on_second_launch)
{
    for (;;) {
        auto peer = sys::accept_unix(*listener, std::chrono::steady_clock::now() + std::chrono::hours(24));
        if (!peer) {
            if (peer.error().find("timed out") != std::string::npos)
                continue;
            std::fputs(("single-instance: accept failed: " + peer.error() + "\n").c_str(), stderr);
            return;
        }
        // Read the greeting before closing, so the sender never writes to a closed socket.
        char greeting[GREETING.size()];
        (void)sys::receive_exact(*peer, greeting, sizeof greeting, std::chrono::steady_clock::now() + SEND_TIMEOUT);
        on_second_launch();
    }
}

} // namespace

std::filesystem::path instance_socket_path(std::string_view identifier, const std::filesystem::path& data_dir)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path directory = runtime && *runtime ? std::filesystem::path(runtime) : data_dir;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(data_dir.string())));
    return directory / (std::string(identifier) + "-" + hash + ".sock");
}

Result<Launch> claim_instance(const std::filesystem::path& socket_path, std::function<void()> on_second_launch)
{
    if (auto running = sys::connect_unix(socket_path, SEND_TIMEOUT))
        return tell_running_instance(*running);
    // Nobody answers: a file left by an instance that ended is taken over.
    TRY_VOID(sys::remove_file_if_exists(socket_path));
    TRY_VOID(sys::create_private_directories(socket_path.parent_path()));
    auto listener = sys::listen_unix(socket_path);
    if (!listener) {
        // Another launch bound it first; it is the running instance now.
        if (auto running = sys::connect_unix(socket_path, SEND_TIMEOUT))
            return tell_running_instance(*running);
        return fail("Could not claim the single-instance socket: " + listener.error());
    }
    auto shared = std::make_shared<sys::UnixSocket>(std::move(*listener));
    if (auto started = sys::start_detached([shared, on_second_launch = std::move(on_second_launch)] {
            serve(shared, on_second_launch);
        });
        !started)
        return fail("Could not watch for second launches: " + started.error());
    return Launch::First;
}

} // namespace plugins
