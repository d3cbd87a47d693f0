// Asset lookup and brotli decompression in 4,096-byte steps.
#include "assets/assets.h"

#include "core/text.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace assets {

std::string_view strip_query(std::string_view path)
{
    const auto end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

std::optional<std::string> decompress(std::string_view compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::string out;
    out.reserve(compressed.size());
    std::array<std::uint8_t, 4096> buffer;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        const auto status = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // An error, or input that ends before the stream does.
        return std::nullopt;
    }
}

std::optional<std::string> lookup(std::span<const Entry> table, std::string_view path)
{
    const std::string_view key = strip_query(path);
    const auto it = std::find_if(table.begin(), table.end(), [key](const Entry& entry) { return entry.path == key; });
    if (it == table.end())
        return std::nullopt;
    return decompress(it->compressed);
}

std::string_view content_type(std::string_view path)
{
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type TYPES[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    const std::string_view clean = strip_query(path);
    const auto slash = clean.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? clean : clean.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = text::lower_ascii(name.substr(dot));
        for (const Type& type : TYPES)
            if (type.extension == extension)
                return type.type;
    }
    return "application/octet-stream";
}

} // namespace assets
