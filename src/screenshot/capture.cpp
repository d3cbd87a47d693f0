// X11 capture: RandR 1.5 monitors, MIT-SHM reads of the root window (plain XGetImage when the
// extension is missing), BGRX turned into RGBA, and libpng. Requests stay inside the root
// window, so the server never answers with an error: the GUI's handler would end the program.
#include "screenshot/capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace capture {

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

Result<DisplayPtr> open_display()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland)
            return fail("screen capture needs an X11 display and is not available under Wayland");
        return fail("no X11 display to capture (DISPLAY is not set)");
    }
    Display* display = XOpenDisplay(name);
    if (!display)
        return fail(std::string("cannot open the X11 display ") + name);
    return DisplayPtr(display);
}

unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return maximum == 255 ? static_cast<unsigned>(value) : static_cast<unsigned>(value * 255 / maximum);
}

// 32-bit little-endian BGRX is the common case and gets a straight copy; anything else goes
// through the image's own pixel reader.
Image to_rgba(XImage* image)
{
    Image out;
    out.width = static_cast<unsigned>(image->width);
    out.height = static_cast<unsigned>(image->height);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    auto* target = reinterpret_cast<unsigned char*>(out.rgba.data());
    const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000
        && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (unsigned row = 0; row < out.height; ++row) {
        unsigned char* line = target + static_cast<std::size_t>(row) * out.width * 4;
        if (bgrx) {
            const auto* source = reinterpret_cast<const unsigned char*>(image->data) + static_cast<std::size_t>(row) * image->bytes_per_line;
            for (unsigned column = 0; column < out.width; ++column) {
                line[column * 4] = source[column * 4 + 2];
                line[column * 4 + 1] = source[column * 4 + 1];
                line[column * 4 + 2] = source[column * 4];
                line[column * 4 + 3] = 255;
            }
            continue;
        }
        for (unsigned column = 0; column < out.width; ++column) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
            line[column * 4] = static_cast<unsigned char>(channel(pixel, image->red_mask));
            line[column * 4 + 1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
            line[column * 4 + 2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
            line[column * 4 + 3] = 255;
        }
    }
    return out;
}

Result<Image> read_with_shm(Display* display, Window root, int x, int y, unsigned width, unsigned height)
{
    const int screen = DefaultScreen(display);
    XShmSegmentInfo segment {};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
        ZPixmap, nullptr, &segment, width, height);
    if (!image)
        return fail("could not create a shared-memory image");
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return fail("could not create a shared-memory segment");
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached, even if we crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        image->data = nullptr;
        XDestroyImage(image);
        return fail("could not attach the shared-memory segment");
    }
    segment.readOnly = False;
    Result<Image> result = fail("the X server did not attach the shared-memory segment");
    if (XShmAttach(display, &segment)) {
        if (XShmGetImage(display, root, image, x, y, AllPlanes))
            result = to_rgba(image);
        else
            result = fail("the X server did not hand over the screen image");
        XShmDetach(display, &segment);
        XSync(display, False);
    }
    shmdt(segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    return result;
}

Result<Image> read_plain(Display* display, Window root, int x, int y, unsigned width, unsigned height)
{
    XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
        return fail("the X server did not hand over the screen image");
    Image out = to_rgba(image);
    XDestroyImage(image);
    return out;
}

void write_to_string(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

} // namespace

unsigned logical_width(const Monitor& monitor)
{
    return static_cast<unsigned>(std::lround(monitor.width / std::max(1.0, monitor.scale)));
}

unsigned logical_height(const Monitor& monitor)
{
    return static_cast<unsigned>(std::lround(monitor.height / std::max(1.0, monitor.scale)));
}

double shell_scale()
{
    const char* value = std::getenv("GDK_SCALE");
    if (!value || !*value)
        return 1;
    char* end = nullptr;
    const long scale = std::strtol(value, &end, 10);
    return *end == '\0' && scale >= 1 && scale <= 16 ? static_cast<double>(scale) : 1;
}

Result<std::vector<Monitor>> list_monitors()
{
    TRY(display, open_display());
    const Window root = DefaultRootWindow(display.get());
    const double scale = shell_scale();
    std::vector<Monitor> list;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    const bool randr15 = XRRQueryExtension(display.get(), &event_base, &error_base)
        && XRRQueryVersion(display.get(), &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    int count = 0;
    XRRMonitorInfo* monitors = randr15 ? XRRGetMonitors(display.get(), root, True, &count) : nullptr;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        char* name = m.name != None ? XGetAtomName(display.get(), m.name) : nullptr;
        list.push_back({ name ? name : "", m.x, m.y, static_cast<unsigned>(std::max(0, m.width)),
            static_cast<unsigned>(std::max(0, m.height)), scale, m.primary != 0 });
        if (name)
            XFree(name);
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    if (list.empty()) {
        // Without RandR 1.5 the screen itself is the one monitor.
        const int screen = DefaultScreen(display.get());
        list.push_back({ "", 0, 0, static_cast<unsigned>(DisplayWidth(display.get(), screen)),
            static_cast<unsigned>(DisplayHeight(display.get(), screen)), scale, true });
    }
    return list;
}

Result<Image> capture_rectangle(const Monitor& monitor, unsigned x, unsigned y, unsigned width, unsigned height)
{
    if (const char* forced = std::getenv("BRAMBLEYARD_CAPTURE_FAILURE"); forced && *forced)
        return fail(forced);
    if (screen::wayland_session())
        return fail("screen capture needs an X11 session and is not available under Wayland");
    TRY(display, open_display());
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display.get(), root, &attributes))
        return fail("could not read the size of the screen");
    // Logical to physical, then kept inside the root window.
    const long left = std::clamp<long>(monitor.x + std::lround(x * monitor.scale), 0, attributes.width - 1);
    const long top = std::clamp<long>(monitor.y + std::lround(y * monitor.scale), 0, attributes.height - 1);
    const long right = std::clamp<long>(monitor.x + std::lround((x + width) * monitor.scale), left + 1, attributes.width);
    const long bottom = std::clamp<long>(monitor.y + std::lround((y + height) * monitor.scale), top + 1, attributes.height);
    const auto w = static_cast<unsigned>(right - left), h = static_cast<unsigned>(bottom - top);
    if (XShmQueryExtension(display.get()))
        return read_with_shm(display.get(), root, static_cast<int>(left), static_cast<int>(top), w, h);
    return read_plain(display.get(), root, static_cast<int>(left), static_cast<int>(top), w, h);
}

Result<std::string> encode_png(const Image& image)
{
    if (image.width == 0 || image.height == 0 || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("cannot encode an empty or malformed image as PNG");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return fail("could not start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_bytep> rows(image.height);
    for (unsigned row = 0; row < image.height; ++row)
        rows[row] = reinterpret_cast<png_bytep>(const_cast<char*>(image.rgba.data())) + static_cast<std::size_t>(row) * image.width * 4;
    // libpng reports failures by longjmp; nothing with a destructor is created past this point.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return fail("PNG encoding failed");
    }
    png_set_write_fn(png, &out, write_to_string, nullptr);
    png_set_compression_level(png, 6);
    // A capture is opaque: written as RGB it is the same picture with a quarter less to squeeze.
    const bool opaque = [&] {
        for (std::size_t i = 3; i < image.rgba.size(); i += 4)
            if (static_cast<unsigned char>(image.rgba[i]) != 255)
                return false;
        return true;
    }();
    png_set_IHDR(png, info, image.width, image.height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Result<Image> decode_png(std::string_view bytes)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return fail(std::string("not a PNG image: ") + png.message);
    png.format = PNG_FORMAT_RGBA;
    Image image { png.width, png.height, std::string(PNG_IMAGE_SIZE(png), '\0') };
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail("the PNG image could not be read: " + message);
    }
    return image;
}

} // namespace capture
