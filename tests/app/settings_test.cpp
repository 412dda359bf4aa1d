/*
 * Checks the settings suggested for an input, from the facts read about it to the JSON text of the
 * answer. The command tests call survey_of_input and api_suggested_settings themselves, so they
 * assert only what does not depend on the machine. The JSON tests fill SuggestedSettings by hand,
 * which makes host values such as cores and memory fixed and the text comparable.
 */
#include "app/app_api/settings.hpp"
#include "app/json_forms/preview_forms.hpp"
#include "app/json_forms/request_forms.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// Relies on ordered_json keeping keys as they stand in the text; plain nlohmann::json would sort
// them and hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(SuggestedSettingsCommand, SurveyOfEachKindOfInput) {
    fixtures::TemporaryFolder dir("kestrune_settings");
    const std::filesystem::path unknown = dir / "notes.bin";
    // Exists but matches no reader, which gives the format "Unknown" where a missing file gives an
    // empty one.
    ASSERT_TRUE(write_file_atomic(unknown, std::string_view("nothing a reader knows")).has_value());

    struct Case {
        std::optional<std::string> name;
        SurveyInfo survey;
    };
    // No input and a missing file are not errors here: both give an empty survey with zero pings,
    // so settings can be suggested before a file is chosen.
    const Case cases[] = {
        {std::nullopt, SurveyInfo{0, "", std::nullopt}},
        {(dir / "missing.rsd").string(), SurveyInfo{0, "", std::nullopt}},
        {unknown.string(), SurveyInfo{0, "Unknown", std::nullopt}},
        {"demo:survey", SurveyInfo{7918, "Garmin RSD", std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto survey = survey_of_input(c.name);
        ASSERT_TRUE(survey.has_value()) << c.name.value_or("(none)");
        EXPECT_EQ(*survey, c.survey) << c.name.value_or("(none)");
    }
}

TEST(SuggestedSettingsCommand, TierWordAndFolderReachThePolicy) {
    // The word "Quality" selects the full tier, and the leading double slash is enough for the
    // folder to count as a network share.
    const auto settings = api_suggested_settings(std::nullopt, "//nas/out", "Quality");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->tier, OutputTier::full);
    EXPECT_EQ(settings->resolved_tier, OutputTier::full);
    EXPECT_TRUE(settings->output_on_network_share);

    const auto automatic = api_suggested_settings(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(automatic.has_value());
    EXPECT_EQ(automatic->tier, OutputTier::automatic);
    // An automatic request must resolve to some concrete tier. Which one is left open, because it
    // may differ between hosts.
    EXPECT_NE(automatic->resolved_tier, OutputTier::automatic);
    EXPECT_FALSE(automatic->output_on_network_share);
}

TEST(SuggestedSettingsJson, KeysInOrderAndHardwareOnlyWhenKnown) {
    SuggestedSettings settings;
    settings.host.logical_cores = 8;
    settings.host.total_ram_gb = 31.5;
    settings.host.tier = HostTier::high;
    settings.host.suggested_worker_threads = 8;
    settings.host.platform = "linux";
    settings.survey = SurveyInfo{12, "Garmin RSD", std::nullopt};
    settings.tier = OutputTier::automatic;
    settings.resolved_tier = OutputTier::balanced;
    settings.options = pipeline_options_default();
    settings.notes = {"note"};
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(suggested_settings_to_json(settings));
    EXPECT_EQ(keys_of(json),
              (std::vector<std::string>{"host", "survey", "tier", "resolvedTier",
                                        "outputOnNetworkShare", "options", "notes"}));
    // The enum value automatic is spelled "auto" in the JSON.
    EXPECT_EQ(json["tier"], "auto");
    EXPECT_EQ(json["resolvedTier"], "balanced");
    // Unknown hardware leaves its key out instead of writing null.
    EXPECT_EQ(keys_of(json["survey"]), (std::vector<std::string>{"pingCount", "format"}));
    EXPECT_EQ(host_profile_to_json(settings.host),
              "{\"logicalCores\":8,\"totalRamGb\":31.5,\"tier\":\"high\","
              "\"suggestedWorkerThreads\":8,\"platform\":\"linux\",\"allocatorActive\":false}");

    settings.survey.hardware = "UHD";
    const nlohmann::ordered_json with_hardware =
        nlohmann::ordered_json::parse(suggested_settings_to_json(settings));
    EXPECT_EQ(keys_of(with_hardware["survey"]),
              (std::vector<std::string>{"pingCount", "format", "hardware"}));
}

TEST(SuggestedSettingsJson, WholeAnswer) {
    SuggestedSettings settings;
    settings.host = HostProfile{4, static_cast<double>(0.1F), HostTier::mid, 3, "linux", true};
    // 18446744073709551615 is the largest 64-bit unsigned value. A count that passed through a
    // double would be rounded to 2^64 and lose its last digit.
    settings.survey = SurveyInfo{18446744073709551615ULL, "Lowrance SL2", "HDS"};
    settings.tier = OutputTier::full;
    settings.resolved_tier = OutputTier::full;
    settings.output_on_network_share = true;
    settings.options = pipeline_options_default();
    settings.notes = {"one", "two"};
    // The options text comes from pipeline_options_to_json, so this fixes where the options stand
    // in the answer, not their own members.
    EXPECT_EQ(
        suggested_settings_to_json(settings),
        R"({"host":{"logicalCores":4,"totalRamGb":0.10000000149011612,"tier":"mid",)"
        R"("suggestedWorkerThreads":3,"platform":"linux","allocatorActive":true},)"
        R"("survey":{"pingCount":18446744073709551615,"format":"Lowrance SL2",)"
        R"("hardware":"HDS"},"tier":"full","resolvedTier":"full","outputOnNetworkShare":true,)"
        R"("options":)" +
            pipeline_options_to_json(settings.options) + R"(,"notes":["one","two"]})");
}

} // namespace
} // namespace kestrune
