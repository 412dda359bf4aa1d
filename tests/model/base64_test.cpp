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

TEST(Base64Decode, CanonicalTextOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode_bytes(plain), encoded);
        EXPECT_EQ(base64_decode_canonical(encoded), std::string(plain));
    }
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm=v", "Z===", "Zm9v\n", "Zm-v"}) {
        EXPECT_FALSE(base64_decode_canonical(bad)) << bad;
    }
}

} // namespace
} // namespace kestrune
