// Standard Base64 both ways, and the strict decoder's refusals.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Base64, RoundTripsAndRefusesWhatIsNotStrictlyBase64)
{
    for (const std::string& bytes : std::vector<std::string> { "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3) }) {
        SCOPED_TRACE(bytes);
        const auto decoded = base64::decode(base64::encode(bytes));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes);
    }
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case bad[] = {
        { "length", "Zm8", "Invalid input length: 3 is not a multiple of 4." },
        { "padding in the middle", "Zg==Zm8=", "Invalid symbol 61, offset 2." },
        { "three padding characters", "Z===", "Invalid symbol 61, offset 1." },
        { "bad character", "Zm!v", "Invalid symbol 33, offset 2." },
        { "line break", "Zm9v\nZm9v", "Invalid input length: 9 is not a multiple of 4." },
        { "stray bits in the last group", "Zm9=", "Invalid last symbol 57, offset 2." },
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        const auto decoded = base64::decode(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
}
