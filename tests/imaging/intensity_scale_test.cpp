/*
 * Checks how a mosaic's intensity scale is planned from logged channel levels and grey pixels, and
 * how it is written as JSON. Levels per role give the classic black and white points; covered
 * pixels give p995 and the top shares, which depend on those points. Each input is tested with the
 * other left empty, so fixed defaults such as the white point 0.6 apply. The trace switches are
 * shared state that decides the equalized flag.
 */
#include "imaging/intensity_scale.hpp"
#include "model/trace_switches.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TEST(WriteIntensityScaleJson, CompactMembersInOrder) {
    // The values are positional, so their order must follow the members of IntensityScale. NaN has
    // no JSON form and is expected as null.
    const IntensityScale scale{
        0.5F, 0.0F, 1.0F, 0.05F, 0.6F, 0.65F, 0.1F, 0.35F, std::numeric_limits<float>::quiet_NaN(),
        true};
    EXPECT_EQ(write_intensity_scale_json(scale),
              "{\"encode_gamma\":0.5,\"low\":0.0,\"high\":1.0,\"classic_black\":0.05,"
              "\"classic_white\":0.6,\"classic_gamma\":0.65,\"p995\":0.1,"
              "\"top_share_classic\":0.35,\"top_share_default\":null,\"equalized\":true}");
    EXPECT_NE(write_intensity_scale_json(IntensityScale{}).find("\"equalized\":false}"),
              std::string::npos);
}

TEST(PlanMosaicEnhancement, DefaultsWithoutLevelsOrCoveredPixels) {
    // Named so that the switches stay in force until the test ends; a temporary would be gone
    // before the plan is made.
    const ScopedTraceSwitches defaults(TraceSwitches{});
    const IntensityScale scale = plan_mosaic_enhancement({}, {});
    EXPECT_EQ(scale,
              (IntensityScale{0.5F, 0.0F, 1.0F, 0.05F, 0.6F, 0.65F, 1.0F, 0.0F, 0.0F, true}));
    const std::vector<std::uint8_t> uncovered(10, 0);
    EXPECT_EQ(plan_mosaic_enhancement({}, uncovered), scale) << "level 0 is never counted";
}

TEST(PlanMosaicEnhancement, BlackAndWhitePointsPerRole) {
    struct Case {
        const char* what;
        std::vector<RoleLevels> levels;
        float black;
        float white;
    };
    // Each point is (plain level - mosaic black) / mosaic span, limited to 0..1 per role before
    // the roles are averaged. Starboard's white is 250 / 200 = 1.25, limited to 1; averaging first
    // would give 0.925 instead of 0.8.
    const Case cases[] = {
        {"range 2: b = 0.05, t = 0.25",
         {{"Port", 0.1F, false, 0.5F}, {"Port", 0.0F, true, 2.0F}},
         0.05F,
         0.25F},
        {"a mosaic span of 0.2 counts as 1",
         {{"Port", 0.2F, false, 0.5F}, {"Port", 0.1F, true, 0.3F}},
         0.1F,
         0.4F},
        {"first plain and last mosaic entry of each role; roles averaged",
         {{"Starboard", 100.0F, true, 300.0F},
          {"Port", 20.0F, false, 60.0F},
          {"Port", 0.0F, false, 80.0F},
          {"Port", 0.0F, true, 10.0F},
          {"Port", 0.0F, true, 100.0F},
          {"Starboard", 150.0F, false, 250.0F},
          {"Starboard", 0.0F, true, 200.0F}},
         (0.2F + 0.75F) / 2.0F,
         (0.6F + 1.0F) / 2.0F},
        {"values outside 0..1 are limited",
         {{"Center", -5.0F, false, 500.0F}, {"Center", 0.0F, true, 100.0F}},
         0.0F,
         1.0F},
        {"a role with only mosaic entries contributes nothing",
         {{"Port", 0.0F, true, 10.0F}, {"Center", 1.0F, true, 3.0F}},
         0.05F,
         0.6F},
    };
    for (const Case& c : cases) {
        const IntensityScale scale = plan_mosaic_enhancement(c.levels, {});
        EXPECT_FLOAT_EQ(scale.classic_black, c.black) << c.what;
        EXPECT_FLOAT_EQ(scale.classic_white, c.white) << c.what;
    }
}

TEST(PlanMosaicEnhancement, StatisticsOfTheCoveredLevels) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> grey;
        float p995;
        float top_classic;
        float top_default;
    };
    std::vector<std::uint8_t> halves(10, 64);
    halves.resize(20, 200);
    // 995 at 100 and 5 at 250: p995 = (100.5 / 255)^2; the default white point is then
    // classic_white + 0.05 = 0.65.
    std::vector<std::uint8_t> tail(995, 100);
    tail.resize(1000, 250);
    tail.resize(1300, 0); // uncovered cells are never counted
    // p995 maps level n to ((n + 0.5) / 255)^2, limited to 1, since 255 alone would give 1.004;
    // the shares use (n / 255)^2. If the 300 uncovered cells of the tail were counted, its share
    // would be 5 / 1300 instead of 5 / 1000.
    const Case cases[] = {
        {"all 255", std::vector<std::uint8_t>(7, 255), 1.0F, 1.0F, 1.0F},
        {"half 64, half 200: (200/255)^2 = 0.615 reaches 0.6", halves, 0.6182276F, 0.5F, 0.0F},
        {"a thin bright tail", tail, 0.15532872F, 0.005F, 0.005F},
    };
    for (const Case& c : cases) {
        const IntensityScale scale = plan_mosaic_enhancement({}, c.grey);
        EXPECT_FLOAT_EQ(scale.p995, c.p995) << c.what;
        EXPECT_FLOAT_EQ(scale.top_share_classic, c.top_classic) << c.what;
        EXPECT_FLOAT_EQ(scale.top_share_default, c.top_default) << c.what;
    }
}

TEST(PlanMosaicEnhancement, EqualizedFollowsTheEnhanceSwitch) {
    // The text is compared as it stands, neither trimmed nor read as a number, so 00 and a leading
    // space leave equalizing on.
    for (const auto& [value, equalized] :
         {std::pair{"0", false}, std::pair{"00", true}, std::pair{" 0", true}}) {
        const ScopedTraceSwitches env({{"KESTRUNE_MOSAIC_ENHANCE", value}});
        EXPECT_EQ(plan_mosaic_enhancement({}, {}).equalized, equalized) << "'" << value << "'";
    }
}

} // namespace
} // namespace kestrune
