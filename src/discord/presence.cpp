// Discord presence is not in this build yet; starting it does nothing.
#include "discord/presence.h"

namespace discord_rpc {

void start(shell::App&)
{
}

} // namespace discord_rpc
