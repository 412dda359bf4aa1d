/*
 * Checks base64 encoding against fixed pairs of bytes and text, then decoding of the same kind of
 * pairs, and that the decoder refuses text an encoder would not have produced. Large inputs go
 * through prefixed_base64 and are held against both base64_encode and the decoder, so a fault at a
 * block edge shows as a mismatch with either.
 */
#include "model/base64.hpp"

#include <gtest/gtest.h>
#include <string_view>
#include <utility>

namespace kestrune {
namespace {

TEST(Base64Encode, StandardAlphabetWithPadding) {
    // The bytes FF FE FD split into the six-bit values 63, 63, 59 and 61, which gives "//79" and
    // so reaches the slash. The two zero bytes need an explicit length, since a view made from the
    // bare literal would end at the first zero.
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

// Large inputs are written in blocks side by side: every length around the block edges and the
// tail must read back as the bytes, after the prefix.
TEST(Base64Encode, LargeInputsInBlocksReadBack) {
    // 196608 bytes, a multiple of 3, so a full block encodes to 262144 characters without padding.
    // The lengths below leave 0, 1 or 2 bytes over, which covers all three endings.
    constexpr std::size_t kBlockBytes = 3 * (std::size_t{1} << 16);
    for (const std::size_t length :
         {2 * kBlockBytes - 1, 2 * kBlockBytes, 2 * kBlockBytes + 1, 2 * kBlockBytes + 2,
          5 * kBlockBytes + 4, 7 * kBlockBytes - 2}) {
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            // i * 131 alone repeats every 256 bytes and so would be the same in each block; i / 7
            // shifts the pattern, so swapped blocks are noticed.
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        }
        const std::span<const std::uint8_t> span(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const std::string text = prefixed_base64("data:x;base64,", span);
        ASSERT_TRUE(text.starts_with("data:x;base64,")) << length;
        // 14 is the length of the prefix.
        const std::string_view body = std::string_view(text).substr(14);
        EXPECT_EQ(body, base64_encode(span)) << length;
        EXPECT_EQ(base64_decode_canonical(body), bytes) << length;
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
    // "Zh==" and "Zm9=" have the right shape but carry set bits that the decoded bytes do not use;
    // "Zg==" and "Zm8=" are the canonical forms. The others have missing or misplaced padding, a
    // trailing newline, or a character outside the standard alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm=v", "Z===", "Zm9v\n", "Zm-v"}) {
        EXPECT_FALSE(base64_decode_canonical(bad)) << bad;
    }
}

} // namespace
} // namespace kestrune
