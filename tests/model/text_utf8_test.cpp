/*
 * Checks that Latin-1 bytes become UTF-8, from a byte array and from a string view alike.
 */
#include "model/text_utf8.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

TEST(Latin1ToString, MapsEveryByteToItsCodePoint) {
    const std::uint8_t bytes[] = {0x41, 0xE9, 0x00, 0x7F, 0x80, 0xFF};
    // The explicit length keeps the embedded zero: 1+2+1+1+2+2 = 9 bytes.
    EXPECT_EQ(latin1_to_string(bytes), std::string("A\xC3\xA9\0\x7F\xC2\x80\xC3\xBF", 9));
    EXPECT_EQ(latin1_to_string(std::string_view("\xE9t\xE9")), "\xC3\xA9t\xC3\xA9");
}

} // namespace
} // namespace kestrune
