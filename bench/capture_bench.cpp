// Region capture of the whole screen: reading the root window and writing the PNG, against
// ImageMagick's `import -window root` on the same display, rounds alternating.
// Run by hand under a display that shows a photo-like picture (the bench puts one up):
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/capture_bench
#include "timing.h"
#include "screenshot/capture.h"
#include "sys/file.h"
#include "sys/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

constexpr int ROUNDS = 7;

// A window over the whole screen whose background is a smooth picture with grain, as a photo
// has: PNG neither collapses it nor finds nothing to squeeze.
struct Picture {
    Display* display = nullptr;
    Window window = 0;
    Pixmap pixmap = 0;

    explicit Picture(Display* d)
        : display(d)
    {
        const int screen = DefaultScreen(display);
        const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
        const Window root = RootWindow(display, screen);
        const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
        pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), depth);
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0,
            static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4)), static_cast<unsigned>(width),
            static_cast<unsigned>(height), 32, 0);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto channel = [&](double phase) {
                    const double v = 128 + 90 * std::sin(x / 97.0 + phase) * std::cos(y / 61.0 - phase) + grain(random);
                    return static_cast<unsigned long>(std::clamp(v, 0.0, 255.0));
                };
                XPutPixel(image, x, y, (channel(0) << 16) | (channel(1.3) << 8) | channel(2.6));
            }
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(display, gc);
        XDestroyImage(image);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixmap = pixmap;
        window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~Picture()
    {
        XDestroyWindow(display, window);
        XFreePixmap(display, pixmap);
        XSync(display, False);
    }
};

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("capture_bench: no X11 display; run it under xvfb-run -a -s \"-screen 0 1600x1000x24\"\n", stderr);
        return 1;
    }
    // The picture stays up for the whole run; the connection closes after it.
    struct Close {
        Display* display;
        ~Close() { XCloseDisplay(display); }
    } close { display };
    Picture picture(display);
    const auto folder = std::filesystem::temp_directory_path() / ("capture_bench_" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    auto monitors = capture::list_monitors();
    if (!monitors || monitors->empty()) {
        std::fprintf(stderr, "capture_bench: no monitor: %s\n", monitors ? "empty list" : monitors.error().c_str());
        return 1;
    }
    const capture::Monitor& screen = monitors->back();
    const unsigned width = capture::logical_width(screen), height = capture::logical_height(screen);

    std::vector<double> ours, anchor;
    std::size_t our_bytes = 0, anchor_bytes = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto image = capture::capture_rectangle(screen, 0, 0, width, height);
        auto png = image ? capture::encode_png(*image) : Result<std::string>(fail(image.error()));
        if (!png || !sys::replace_file(folder / "ours.png", *png)) {
            std::fprintf(stderr, "capture_bench: our capture failed: %s\n", png ? "write" : png.error().c_str());
            return 1;
        }
        ours.push_back(elapsed_ms(start));
        our_bytes = png->size();

        sys::SpawnOptions options;
        options.argv = { "import", "-window", "root", (folder / "anchor.png").string() };
        options.environment = sys::environment_with({});
        start = std::chrono::steady_clock::now();
        auto done = sys::run_captured(options, std::chrono::seconds(60));
        if (!done || !done->status.success()) {
            std::fprintf(stderr, "capture_bench: import failed or took over 60 s: %s\n", done ? done->err.c_str() : done.error().c_str());
            return 1;
        }
        anchor.push_back(elapsed_ms(start));
        anchor_bytes = std::filesystem::file_size(folder / "anchor.png", error);
    }
    std::printf("whole screen %ux%u, %d rounds each, alternating\n", width, height, ROUNDS);
    const double our_median = print_rounds("capture + PNG (ours)", ours);
    const double anchor_median = print_rounds("import -window root", anchor);
    std::printf("PNG sizes: ours %zu bytes, import %zu bytes\n", our_bytes, anchor_bytes);
    std::printf("ratio of medians (ours / import): %.2f\n", our_median / anchor_median);
    std::filesystem::remove_all(folder, error);
    return 0;
}
