// The frames of a page's push stream, written by the window shell and read by the page's
// web-process extension (desktop/extension): a script to run, the bytes of one channel, or a
// fence. Each frame is a kind byte, a 4-byte value and the payload's length (both little-endian),
// then the payload. Header only: the extension links nothing of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::push {

// The user message that hands the page its stream, and that the extension answers.
inline constexpr std::string_view MESSAGE_NAME = "brambleyard-push";
// Bumped when the frames change, so an extension left from another build is not used.
inline constexpr std::uint32_t PROTOCOL = 1;
// The file in the extension directory.
inline constexpr std::string_view EXTENSION_FILE = "libbrambleyard_page_extension.so";

enum class Kind : std::uint8_t {
    // The payload is a script, run as the page's own.
    Script = 1,
    // The payload is bytes of the channel whose id is the value.
    Bytes = 2,
    // Nothing is delivered until the page has run `value` script batches sent before the stream.
    Fence = 3,
};

inline constexpr std::size_t HEADER_BYTES = 9;
// A longer payload is a broken stream (a channel message is at most a few hundred KiB).
inline constexpr std::uint32_t MAX_PAYLOAD = 64u << 20;

struct Frame {
    Kind kind = Kind::Script;
    std::uint32_t value = 0;
    std::string_view payload;
};

namespace detail {

inline void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

inline std::uint32_t get_u32(const char* in)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

} // namespace detail

inline void append_frame(std::string& out, Kind kind, std::uint32_t value, std::string_view payload)
{
    out += static_cast<char>(kind);
    detail::put_u32(out, value);
    detail::put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
}

// Collects what the stream delivers, however it is cut, and hands back whole frames in order.
class FrameReader {
public:
    void feed(std::string_view bytes)
    {
        // Drop what was taken before growing, so the buffer stays about one frame long.
        if (m_offset > 0 && m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
        } else if (m_offset > (1u << 20)) {
            m_buffer.erase(0, m_offset);
            m_offset = 0;
        }
        m_buffer.append(bytes);
    }

    // The next whole frame (valid until the next `feed`), none when it has not all come yet.
    // A frame of an unknown kind or an oversized one makes the reader broken for good.
    std::optional<Frame> next()
    {
        if (m_broken || m_buffer.size() - m_offset < HEADER_BYTES)
            return std::nullopt;
        const char* header = m_buffer.data() + m_offset;
        const auto kind = static_cast<std::uint8_t>(header[0]);
        const std::uint32_t length = detail::get_u32(header + 5);
        if (kind < 1 || kind > 3 || length > MAX_PAYLOAD) {
            m_broken = true;
            return std::nullopt;
        }
        if (m_buffer.size() - m_offset - HEADER_BYTES < length)
            return std::nullopt;
        Frame frame { static_cast<Kind>(kind), detail::get_u32(header + 1),
            std::string_view(header + HEADER_BYTES, length) };
        m_offset += HEADER_BYTES + length;
        return frame;
    }

    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_offset = 0;
    bool m_broken = false;
};

} // namespace desktop::push
