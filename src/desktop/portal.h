// The desktop portal (xdg-desktop-portal) on the session bus: requests that answer through a
// Response signal, whether the portal offers an interface, and the screenshot of the whole screen.
#pragma once

#include "core/result.h"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace portal {

inline constexpr const char* BUS_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* OBJECT_PATH = "/org/freedesktop/portal/desktop";

struct UnrefVariant {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, UnrefVariant>;

// A request's answer: its response code (0 granted, 1 cancelled by the user, 2 refused or failed)
// and its results, a vardict.
struct Response {
    unsigned code = 2;
    VariantPtr results;
};
using ResponseHandler = std::function<void(Result<Response>)>;

// The session bus, or why there is none; a new reference.
Result<GDBusConnection*> session_bus();

// A token no other request of this process uses, for "handle_token" and "session_handle_token".
std::string next_token();

// Calls `method` of the portal's `interface` with `parameters` (floating; its options carry
// "handle_token" = `token`) and hands the Response to `done`, on the caller's thread-default main
// context. A failed call reaches `done` as an error. The answer is no longer awaited once the
// returned function has run (on that same thread).
using Cancel = std::function<void()>;
[[nodiscard]] Cancel request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
    const std::string& token, ResponseHandler done);

// Whether the portal has `interface` (reading its version property starts the portal when it
// is not running). `done` runs on the caller's thread-default main context.
void offers(GDBusConnection* bus, const char* interface, std::function<void(bool)> done);

// The whole screen through the Screenshot portal, not interactive: the PNG file the desktop
// wrote. Blocks the calling thread (never the GUI thread) for at most `deadline`.
Result<std::filesystem::path> take_screenshot(std::chrono::milliseconds deadline);

} // namespace portal
