/*
 * Checks how the notes gathered while reading a recording are shortened for the user. Notes that
 * are alike apart from their numbers fold into the first of them, which keeps its own numbers and
 * place and gains a count of the rest.
 */
#include "model/input_notes.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using Notes = std::vector<std::string>;

TEST(InputNotesForUser, NotesThatDifferOnlyInTheirNumbersAreGivenOnce) {
    struct Case {
        const char* what;
        Notes notes;
        Notes shown;
    };
    // In the Garmin case the three "Skipped" notes become the one at 120 with "2 more", and the
    // two "Failed parsing" notes become the one at 300 with "1 more". Position follows the first
    // note of a kind, so the folded lines stay in reading order. A number still counts as a part
    // of the text: a note with one and a note without are different kinds.
    const Case cases[] = {
        {"none", {}, {}},
        {"each of its own kind",
         {"lowrance: the file ends inside the frame at byte 458216 (536 of its 3216 bytes are "
          "there); its ping keeps the samples written before the end",
          "xtf: 3 position fix(es) far from the track were dropped"},
         {"lowrance: the file ends inside the frame at byte 458216 (536 of its 3216 bytes are "
          "there); its ping keeps the samples written before the end",
          "xtf: 3 position fix(es) far from the track were dropped"}},
        {"a Garmin walk: kinds interleaved, each where its first note stands",
         {"Generation: UHD", "Skipped 2 byte(s) while resynchronizing to header at 120.",
          "Failed parsing at 300; jumped to 420.",
          "Skipped 2 byte(s) while resynchronizing to header at 422.",
          "Skipped 14 byte(s) while resynchronizing to header at 1036.",
          "Failed parsing at 2000; jumped to 2100.",
          "No additional record sync found; dropped trailing 7 byte(s)."},
         {"Generation: UHD",
          "Skipped 2 byte(s) while resynchronizing to header at 120. (and 2 more like it)",
          "Failed parsing at 300; jumped to 420. (and 1 more like it)",
          "No additional record sync found; dropped trailing 7 byte(s)."}},
        {"the same words with a number where the other has none stay apart",
         {"starfish: depth from the echo", "starfish: depth from the echo 2"},
         {"starfish: depth from the echo", "starfish: depth from the echo 2"}},
        {"repeated word for word", {"a", "a", "a"}, {"a (and 2 more like it)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input_notes_for_user(c.notes), c.shown) << c.what;
    }
}

TEST(InputNotesForUser, OneNotePerRecordOfABigRecordingStaysOneLine) {
    Notes notes;
    for (int i = 0; i < 100000; ++i) {
        // The offsets run from 1000 to 319997800, so notes must fold even when their numbers
        // differ in length. The first is shown and the other 99999 are counted.
        notes.push_back("Skipped 2 byte(s) while resynchronizing to header at " +
                        std::to_string(1000 + i * 3200) + ".");
    }
    EXPECT_EQ(input_notes_for_user(notes),
              (Notes{"Skipped 2 byte(s) while resynchronizing to header at 1000. (and 99999 "
                     "more like it)"}));
}

} // namespace
} // namespace kestrune
