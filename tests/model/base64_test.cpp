#include "model/base64.hpp"

#include <gtest/gtest.h>
#include <string_view>
#include <utility>

namespace kestrune {
namespace {

TEST(Base64Encode, StandardAlphabetWithPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
        {std::string_view("\0\0", 2), "AAA="},
    };
    for (const auto& [bytes, text] : cases) {
        const std::span<const std::uint8_t> span(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(base64_encode(span), text);
    }
}

} // namespace
} // namespace kestrune
