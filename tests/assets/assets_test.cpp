#include "assets/assets.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

namespace {

std::string compress(const std::string& input)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
        reinterpret_cast<const std::uint8_t*>(input.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

} // namespace

TEST(Assets, LookupByExactPath)
{
    // Larger than one 4,096-byte step, with every byte value.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += static_cast<char>((i * 7) & 0xff);
    const std::string page = compress("<!doctype html>");
    const std::string script = compress(big);
    const std::string truncated = script.substr(0, script.size() / 2);
    const std::string trailing = page + "junk";
    const assets::Entry table[] = {
        { "/index.html", page },
        { "/assets/index-abc.js", script },
        { "/assets/broken.js", "not brotli at all" },
        { "/assets/truncated.js", truncated },
        { "/assets/trailing.js", trailing },
    };
    struct Case {
        const char* path;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        { "/index.html", "<!doctype html>" },
        { "/index.html?v=2", "<!doctype html>" },
        { "/index.html#top", "<!doctype html>" },
        { "/assets/index-abc.js", big },
        { "/", std::nullopt },
        { "index.html", std::nullopt },
        { "/INDEX.html", std::nullopt },
        { "/index.html/", std::nullopt },
        { "/assets/../index.html", std::nullopt },
        { "/assets/broken.js", std::nullopt },
        { "/assets/truncated.js", std::nullopt },
        { "/assets/trailing.js", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(assets::lookup(table, c.path), c.body);
    }
}

TEST(Assets, EmbeddedTableHoldsThePage)
{
    const auto page = assets::lookup(assets::embedded(), "/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>BrambleYard</title>"), std::string::npos);
    for (const auto& entry : assets::embedded()) {
        SCOPED_TRACE(std::string(entry.path));
        EXPECT_TRUE(entry.path.starts_with("/"));
        EXPECT_TRUE(assets::lookup(assets::embedded(), entry.path));
    }
}

TEST(Assets, ContentTypeByExtension)
{
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        { "/index.html", "text/html; charset=utf-8" },
        { "/assets/index-C5hCkNcW.js", "text/javascript; charset=utf-8" },
        { "/assets/index.CSS", "text/css; charset=utf-8" },
        { "/assets/logo-ZMVhX1CZ.png", "image/png" },
        { "/favicon.svg?x=1", "image/svg+xml" },
        { "/assets/font.woff2", "font/woff2" },
        { "/LICENSE", "application/octet-stream" },
        { "/assets.d/noext", "application/octet-stream" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(assets::content_type(c.path), c.type);
    }
}
