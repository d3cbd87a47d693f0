#include "core/text.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Text, OsErrorReadsAsDescriptionAndNumber)
{
    EXPECT_EQ(text::os_error(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(text::os_error(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(Text, Utf8ValidityAndLossyDecoding)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        { "ascii", "hello", true, "hello" },
        { "two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "lone continuation", "a\x80z", false, "a" + R + "z" },
        { "overlong slash", "\xC0\xAF", false, R + R },
        { "surrogate", "\xED\xA0\x80", false, R + R + R },
        { "truncated euro keeps one replacement", "x\xE2\x82", false, "x" + R },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R },
        { "empty", "", true, "" },
        { "a bad byte after eight ASCII ones", "abcdefgh\x80", false, "abcdefgh" + R },
        { "a sequence across eight-byte words", "abcdefg\xC3\xA9hijklmnop", true, "abcdefg\xC3\xA9hijklmnop" },
        { "a bad byte in the ASCII tail", "abcdefghijklmnopq\xFF", false, "abcdefghijklmnopq" + R },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(text::lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds)
{
    struct Case {
        const char* name;
        std::string input, expected;
    };
    const Case cases[] = {
        { "blanks and line feed", "  true\n", "true" },
        { "tabs and carriage return", "\t\rtrue\r\n", "true" },
        { "no-break space and ideographic space", "\xC2\xA0true\xE3\x80\x80", "true" },
        { "inner blanks stay", " a b ", "a b" },
        { "only white space", " \n\t ", "" },
        { "zero width space is not white space", "\xE2\x80\x8Btrue", "\xE2\x80\x8Btrue" },
        // Invalid bytes are never white space, whatever they would decode to when misread.
        { "lead byte before a blank", "\xC2 x", "\xC2 x" },
        { "stray continuation after a next line", "x\xC2\x85\x80", "x\xC2\x85\x80" },
        { "next line, then invalid", "\xC2\x85\xFFx", "\xFFx" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::trim(c.input), c.expected);
    }
}

TEST(Text, IncompleteUtf8Tail)
{
    EXPECT_EQ(text::incomplete_utf8_tail("abc"), 0u);
    EXPECT_EQ(text::incomplete_utf8_tail("a\xE2"), 1u);
    EXPECT_EQ(text::incomplete_utf8_tail("a\xE2\x82"), 2u);
    EXPECT_EQ(text::incomplete_utf8_tail("a\xE2\x82\xAC"), 0u);
    EXPECT_EQ(text::incomplete_utf8_tail("\xF0\x9F\x98"), 3u);
}

TEST(Text, PrefixIgnoringCaseFoldsOnlyAsciiLetters)
{
    struct Case {
        const char* value;
        const char* prefix;
        bool starts;
    };
    const Case cases[] = {
        { "HTTPS://example.test", "https://", true },
        { "https://example.test", "HTTPS://", true },
        { "http", "http://", false },
        { "file:/etc", "FILE:", true },
        { "\xC3\x89" "cole", "\xC3\xA9", false }, // non-ASCII letters are compared as bytes
        { "anything", "", true },
        { "", "x", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.prefix);
        EXPECT_EQ(text::starts_with_ignoring_case(c.value, c.prefix), c.starts);
    }
}

TEST(Text, LowerAsciiLowersOnlyAsciiLetters)
{
    EXPECT_EQ(text::lower_ascii("PowerShell.EXE"), "powershell.exe");
    EXPECT_EQ(text::lower_ascii("\xC3\x89T\xC3\x89-@[`{"), "\xC3\x89t\xC3\x89-@[`{");
    EXPECT_EQ(text::lower_ascii(""), "");
}

TEST(Text, SplitLinesCutsAtLineFeeds)
{
    using Lines = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::string_view text;
        Lines dropped; // FinalCr::Dropped, the default
        Lines kept;    // FinalCr::Kept
    };
    const Case cases[] = {
        { "empty text has no lines", "", {}, {} },
        { "a lone line feed is one empty line", "\n", { "" }, { "" } },
        { "last line without a line feed", "a\nb", { "a", "b" }, { "a", "b" } },
        { "final line feed starts no line", "a\nb\n", { "a", "b" }, { "a", "b" } },
        { "empty lines kept", "a\n\n\nb\n\n", { "a", "", "", "b", "" }, { "a", "", "", "b", "" } },
        { "CRLF", "a\r\nb\r\n", { "a", "b" }, { "a", "b" } },
        { "mixed endings", "a\r\nb\nc\r\n", { "a", "b", "c" }, { "a", "b", "c" } },
        { "only one CR before a line feed goes", "a\r\r\nb", { "a\r", "b" }, { "a\r", "b" } },
        { "CR inside a line stays", "a\rb\nc", { "a\rb", "c" }, { "a\rb", "c" } },
        { "CR ending the text", "a\r\nb\r", { "a", "b" }, { "a", "b\r" } },
        { "a lone CR", "\r", { "" }, { "\r" } },
        { "empty CRLF lines", "\r\n\r\n", { "", "" }, { "", "" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::split_lines(c.text), c.dropped);
        EXPECT_EQ(text::split_lines(c.text, text::FinalCr::Kept), c.kept);
    }
}

TEST(Text, HexDigits)
{
    using namespace std::string_literals;
    EXPECT_EQ(text::hex(""), "");
    EXPECT_EQ(text::hex("\x00\x0f\xa0\xff"s), "000fa0ff");
    EXPECT_EQ(text::hex("\xc3\xa9", text::HexCase::Upper), "C3A9");
    EXPECT_EQ(text::hex_number(0), "0");
    EXPECT_EQ(text::hex_number(0x1a2b), "1a2b");
    EXPECT_EQ(text::hex_number(UINT64_MAX), "ffffffffffffffff");
}
