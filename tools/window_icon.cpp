// Build tool: decodes the 32 x 32 window icon into raw RGBA bytes in a C++ source, so the
// program sets its icon without decoding an image at start-up.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// Loads the image, brings it to four channels, checks its size and depth, then builds the whole
// source text in memory. The output is opened last, so a rejected image leaves an existing output
// file untouched.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_icon <icon.png> <output.cpp>\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!loaded) {
        std::fprintf(stderr, "window_icon: %s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    // Yields RGBA whether or not the image had alpha; FALSE means no colour is turned transparent.
    // The result is a new pixbuf, so the loaded one can be released.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
        std::fprintf(stderr, "window_icon: %s must be a 32 x 32 image with 8-bit channels\n", argv[1]);
        g_object_unref(rgba);
        return 1;
    }
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::ostringstream out;
    // A namespace-scope const array has internal linkage unless declared extern.
    out << "// Generated from the window icon by tools/window_icon.cpp.\n"
           "#include <cstddef>\n\nnamespace desktop {\n\n"
           "extern const unsigned char WINDOW_ICON_RGBA[32 * 32 * 4] = {";
    // Rows may be padded, hence stride. x counts bytes: 128 per row, printed as 8 lines of 16.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            out << (x % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(pixels[y * stride + x]) << ",";
    out << "\n};\n\n} // namespace desktop\n";
    g_object_unref(rgba);
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
