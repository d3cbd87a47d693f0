// Build tool: compresses every file below a folder with brotli into a C++ source holding the
// page's asset table. Writes the output only when it changed, so an unchanged page costs no
// rebuild.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

bool compress(const std::string& input, std::string& output)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0)
        size = input.size() + 1024;
    output.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
            reinterpret_cast<const std::uint8_t*>(input.data()), &size, reinterpret_cast<std::uint8_t*>(output.data())))
        return false;
    output.resize(size);
    return true;
}

// A string literal of the bytes, split into lines; octal escapes cannot swallow what follows.
void write_literal(std::ostream& out, const std::string& bytes)
{
    out << "\"";
    std::size_t column = 0;
    for (const unsigned char c : bytes) {
        if (column > 100) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: embed_assets <dist folder> <output.cpp>\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (std::none_of(files.begin(), files.end(), [&](const fs::path& p) { return p == root / "index.html"; })) {
        std::fprintf(stderr, "embed_assets: %s/index.html is missing: build the page first\n", root.c_str());
        return 1;
    }

    std::ostringstream out;
    out << "// Generated from the page's build; do not edit.\n#include \"assets/assets.h\"\n\nnamespace assets {\n\nnamespace {\n\n";
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string compressed;
        if (!compress(read_all(files[i]), compressed)) {
            std::fprintf(stderr, "embed_assets: could not compress %s\n", files[i].c_str());
            return 1;
        }
        keys.push_back("/" + fs::relative(files[i], root).generic_string());
        out << "constexpr char DATA_" << i << "[] = ";
        write_literal(out, compressed);
        out << ";\n\n";
    }
    out << "constexpr Entry TABLE[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    { ";
        write_literal(out, keys[i]);
        out << ", { DATA_" << i << ", sizeof DATA_" << i << " - 1 } },\n";
    }
    out << "};\n\n} // namespace\n\nstd::span<const Entry> embedded()\n{\n    return TABLE;\n}\n\n} // namespace assets\n";

    const std::string text = out.str();
    const fs::path output = argv[2];
    std::error_code error;
    if (fs::exists(output, error) && read_all(output) == text)
        return 0;
    fs::create_directories(output.parent_path(), error);
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    return file ? 0 : 1;
}
