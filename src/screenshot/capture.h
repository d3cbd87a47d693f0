// The screen-capture facility on X11: the monitors as RandR lists them, a rectangle of the root
// window read into RGBA, and PNG encoding. Each call opens its own display connection on the
// calling thread, so it never touches the GUI thread's.
#pragma once

#include "core/result.h"
#include "core/screen.h"

#include <string>
#include <vector>

namespace capture {

// Position and size in physical pixels of the root window, as the shell's monitors.
using Monitor = screen::Monitor;

// The size in logical units: physical over the scale (a scale below 1 counts as 1).
unsigned logical_width(const Monitor& monitor);
unsigned logical_height(const Monitor& monitor);

using Image = screen::Image;

// The scale the shell paints with: GDK_SCALE when it is a whole number of at least 1, else 1.
double shell_scale();

Result<std::vector<Monitor>> list_monitors();

// A rectangle in the monitor's logical units; the caller keeps it inside the monitor.
Result<Image> capture_rectangle(const Monitor& monitor, unsigned x, unsigned y, unsigned width, unsigned height);

// zlib level 6, 8 bits per channel; RGB when every pixel is opaque, else RGBA.
Result<std::string> encode_png(const Image& image);
// Any PNG, as RGBA.
Result<Image> decode_png(std::string_view bytes);

} // namespace capture
