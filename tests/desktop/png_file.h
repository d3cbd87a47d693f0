// For the window tests: a PNG file read back as RGBA, to compare a capture with what was shown.
#pragma once

#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

struct Png {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(unsigned x, unsigned y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

inline std::optional<Png> read_png(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Png png { image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image)) };
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr))
        return std::nullopt;
    return png;
}
