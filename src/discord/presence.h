// Discord rich presence.
#pragma once

namespace shell {
class App;
}

namespace discord_rpc {

// Starts the presence thread; never fails its caller.
void start(shell::App& app);

} // namespace discord_rpc
