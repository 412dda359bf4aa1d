/*
 * Checks the desktop file dialogs without showing one: the filters offered for input files, and
 * dialogs answered from a script. The filters are tested by turning each into glob patterns and
 * matching names with fnmatch, so both the extension lists and the case handling are exercised.
 * The scripted dialogs read one answers file, so the order of the picks has to follow the order of
 * its lines.
 */
#include "desktop/commands/dialogs.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace kestrune::desktop {
namespace {

// The flags are 0, so fnmatch compares case exactly; "Track.Sl2" passes only because the pattern
// itself lists both cases. One matching pattern is enough, and a filter without patterns accepts
// nothing.
bool filter_accepts(const FileFilter& filter, const std::string& name) {
    for (const std::string& pattern : dialog_filter_patterns(filter)) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(Dialogs, InputFileFiltersInOrderWithTheirExtensions) {
    const std::vector<FileFilter>& filters = input_file_filters();
    ASSERT_EQ(filters.size(), 4U);
    EXPECT_EQ(filters[0].label, "Sonar files");
    EXPECT_EQ(filters[1].label, "NMEA logs and live sessions");
    EXPECT_EQ(filters[2].label, "Magnetometer exports (Marine Magnetics CSV)");
    EXPECT_EQ(filters[3].label, "All files");
    struct Case {
        std::size_t filter;
        std::string name;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {0, "Sonar_0001.RSD", true}, {0, "sonar_0001.rsd", true},  {0, "Track.Sl2", true},
             {0, "B001.SON", true},       {0, "scan.81S", true},        {0, "survey.kmall", true},
             {0, "survey.logdoc", true},  {0, "survey.rsd.png", false}, {0, "rsd", false},
             {0, "log.nmea", false},      {1, "gps.NMEA", true},        {1, "session.log", true},
             {1, "feed.TXT", true},       {1, "mag.csv", true},         {1, "a.rsd", false},
             {2, "SeaSPY.CSV", true},     {2, "survey.BAK", true},      {2, "mag.txt", false},
             {3, "anything.else", true},  {3, "noextension", true}}) {
        EXPECT_EQ(filter_accepts(filters[c.filter], c.name), c.accepted)
            << filters[c.filter].label << " / " << c.name;
    }
    // A digit has no case and stays bare, a letter becomes a pair in brackets, and the "*" is
    // bracketed so that fnmatch takes it literally.
    EXPECT_EQ(case_insensitive_pattern("81s"), "*.81[sS]");
    EXPECT_EQ(case_insensitive_pattern("a*b"), "*.[aA][*][bB]");
}

TEST(Dialogs, ScriptedAnswersInOrder) {
    fixtures::TemporaryFolder folder;
    ASSERT_TRUE(
        write_file_atomic(folder / "answers", "/data/Øresund/Sonar.RSD\ncancel\n\r\n/data/out\n"));
    FileDialogs dialogs = scripted_file_dialogs(folder / "answers");
    // One line is used up per pick, whichever dialog asks: "cancel" and the bare "\r\n" line both
    // come back as nullopt.
    EXPECT_EQ(dialogs.pick_input_file(), std::filesystem::path("/data/Øresund/Sonar.RSD"));
    EXPECT_EQ(dialogs.pick_folder(), std::nullopt);
    EXPECT_EQ(dialogs.pick_input_file(), std::nullopt);
    EXPECT_EQ(dialogs.pick_folder(), std::filesystem::path("/data/out"));
    EXPECT_EQ(dialogs.pick_folder(), std::nullopt); // no more answers: cancelled
    EXPECT_EQ(dialog_answer_json(std::filesystem::path("/data/Øresund/Sonar.RSD")),
              "\"/data/Øresund/Sonar.RSD\"");
}

} // namespace
} // namespace kestrune::desktop
