/*
 * Turns a whole recording into a SonarLog, with damage described in notes and fatal problems in an
 * error log. Magics, preamble channels, generation, firmware and file header are settled first,
 * because the records are parsed against that shared context. The walk then goes from sync to sync
 * and collects pings, counts per channel, raw field values and damage figures. Afterwards the
 * channels are labelled, sample counts checked and the results moved into the log; channel
 * building and track headings come last, since they work on the filled log.
 */
#include "garmin/garmin_rsd_parser/reader.hpp"

#include "garmin/garmin_rsd_parser/channel_labels.hpp"
#include "garmin/garmin_rsd_parser/channel_rework.hpp"
#include "garmin/garmin_rsd_parser/file_header.hpp"
#include "garmin/garmin_rsd_parser/generation.hpp"
#include "garmin/garmin_rsd_parser/magic_list.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/record_parser.hpp"
#include "garmin/garmin_rsd_parser/sample_consistency.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"
#include "model/file_io.hpp"
#include "nav/track_heading.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint64_t kMinimumFileBytes = 16;
constexpr std::uint64_t kSyncWindow = 16ULL << 20; // how far a damaged stretch is skipped
// With fewer bytes than this left after a sync the walk ends quietly, without a note.
constexpr std::uint64_t kMinimumRecordRoom = 12;
// Consulted only when no record header can be read near the failed position.
constexpr std::uint64_t kCutOffTailBytes = 40;
constexpr std::size_t kRawFieldKeys = 200; // body 0..99, header 100..199

// The record header starting 1 to 64 bytes before `pos` whose magic passes `accept`
// (checksum mismatches accepted).
template <class Accept>
std::optional<RecordHeader> header_before(ByteSpan data, std::uint64_t pos, Accept&& accept) {
    const auto start = find_header_start(data, pos, accept);
    return start ? parse_record_header(data, *start, data.size()) : std::nullopt;
}

// The tallies of raw field values, per key: values are collected as they come (with runs of
// one repeated value folded) and sorted once at the end, so the walk never touches a tree.
class RawFieldTally {
  public:
    void add(const GarminRawFields& fields) {
        for (const auto& [key, value] : fields) {
            // The key is used directly as an array index, so it must be below kRawFieldKeys. Only
            // the latest run is compared: 5, 5, 7, 5 is stored as 5 twice, 7 once, 5 once.
            auto& runs = runs_[key];
            if (!runs.empty() && runs.back().value == value) {
                ++runs.back().count;
            } else {
                runs.push_back({value, 1});
            }
        }
    }

    void finish(SonarLog& log) {
        for (std::size_t key = 0; key < runs_.size(); ++key) {
            auto& runs = runs_[key];
            if (runs.empty()) {
                continue;
            }
            // Sorting brings the runs of one value together, so the loop below can merge
            // neighbours: 5 twice, 7 once, 5 once becomes 5 three times and 7 once.
            std::sort(runs.begin(), runs.end(),
                      [](const Run& a, const Run& b) { return a.value < b.value; });
            auto& counts = log.field_value_counts[static_cast<std::uint32_t>(key)];
            auto& values = log.field_values[static_cast<std::uint32_t>(key)];
            for (const Run& run : runs) {
                if (!values.empty() && values.back() == run.value) {
                    // Values arrive in ascending order, so the last map entry belongs to the value
                    // just seen. This holds only if the log had no entries for the key beforehand.
                    std::prev(counts.end())->second += run.count;
                } else {
                    values.push_back(run.value);
                    counts.emplace_hint(counts.end(), run.value, run.count);
                }
            }
            // Swapping with an empty vector releases the memory at once, where clear() would keep
            // the capacity while the remaining keys are merged.
            std::vector<Run>().swap(runs);
        }
    }

  private:
    struct Run {
        std::uint32_t value;
        std::uint64_t count;
    };
    std::array<std::vector<Run>, kRawFieldKeys> runs_;
};

struct WalkResult {
    std::vector<SonarPing> pings;
    std::vector<std::string> notes;
    std::uint64_t resync_count = 0;
    std::uint64_t skipped_bytes = 0;
    std::uint64_t checksum_mismatches = 0;
    bool truncated = false;
    // The sync position the walk looked at last, whether or not its record could be parsed.
    std::uint64_t end_sync = 0;
};

// A record failed and no further magic follows: was the writer stopped mid-record?
void end_of_file_decision(ByteSpan data, std::uint64_t pos, std::span<const std::uint32_t> magics,
                          WalkResult& walk) {
    const std::uint64_t size = data.size();
    const std::uint64_t trailing = size - pos;
    walk.skipped_bytes += trailing;
    // Any listed magic is accepted here, since the failed record may carry a different one from
    // the first record.
    const auto header = header_before(data, pos, [&](std::uint32_t magic) {
        return std::find(magics.begin(), magics.end(), magic) != magics.end();
    });
    bool cut_off = false;
    if (header) {
        const auto payload = header->fields.find(4);
        // A missing field 4, or one too short for a 16-bit number, counts as length 0 and so does
        // not indicate a cut.
        const std::uint64_t length =
            payload && payload->size() >= 2 ? load_le<std::uint16_t>(payload->data()) : 0;
        // The stated length is counted from the end of the header. In a file of 10000 bytes with
        // the header ending at 9500, a length of 800 reaches 10300 and means a cut; 300 reaches
        // 9800 and does not.
        cut_off = header->end + length > size;
    } else {
        // Without a header the size of the tail has to decide: 39 bytes count as a cut-off record,
        // 40 do not.
        cut_off = trailing < kCutOffTailBytes;
    }
    if (cut_off) {
        walk.truncated = true;
        walk.notes.push_back(fmt::format(
            "Last record is cut off by the end of the file (the writer stopped mid-record); "
            "dropped trailing {} byte(s).",
            trailing));
    } else {
        walk.notes.push_back(
            fmt::format("No additional record sync found; dropped trailing {} byte(s).", trailing));
    }
}

// Parses records from the first sync onwards until no further sync is found or too little room is
// left. `pos` is the sync being tried and `prev_end` the end of what is already accounted for, so
// the distance between them is data that was skipped. Pings go into the result, while channel
// counts and raw fields go straight to the caller's objects.
WalkResult walk_records(ByteSpan data, std::uint64_t first_sync, const GarminRecordContext& context,
                        std::map<std::uint32_t, std::uint64_t>& pings_per_channel,
                        RawFieldTally& tally) {
    const std::uint64_t size = data.size();
    WalkResult walk;
    std::uint64_t pos = first_sync;
    // Starting at zero makes everything ahead of the first sync a gap: a first sync at 4096 is
    // noted as 4096 skipped bytes and counts as one resync.
    std::uint64_t prev_end = 0;
    for (;;) {
        walk.end_sync = pos;
        if (pos + kMinimumRecordRoom > size) {
            break;
        }
        if (pos > prev_end) {
            const std::uint64_t gap = pos - prev_end;
            walk.notes.push_back(
                fmt::format("Skipped {} byte(s) while resynchronizing to header at {}.", gap, pos));
            walk.skipped_bytes += gap;
            ++walk.resync_count;
        }
        auto record = parse_garmin_record(data, pos, context);
        if (!record) {
            // The search starts behind the failed magic word and looks at most 16 MiB ahead, so a
            // longer damaged stretch ends the walk.
            const auto next =
                find_next_sync(data, pos + 4, std::min(size, pos + kSyncWindow), context.magics);
            if (!next) {
                end_of_file_decision(data, pos, context.magics, walk);
                break;
            }
            walk.notes.push_back(fmt::format("Failed parsing at {}; jumped to {}.", pos, *next));
            walk.skipped_bytes += *next - pos;
            ++walk.resync_count;
            // The jump has just been counted as skipped, so moving both positions together keeps
            // the gap check above from counting it again.
            pos = prev_end = *next;
            continue;
        }
        walk.checksum_mismatches += record->checksum_mismatches;
        ++pings_per_channel[record->ping.channel_id];
        tally.add(record->raw_fields);
        // The ping is moved out last, after its channel id has been counted.
        walk.pings.push_back(std::move(record->ping));
        // Guarantees progress even if the parser reports an end at or before `pos`: the next
        // search then starts at `pos + 3` or later and cannot return the same sync.
        prev_end = std::max(pos + 4, record->end_offset);
        // Searching from one byte before the end still finds a sync that overlaps the last byte of
        // the record; such a sync is not counted as a gap.
        const auto next = find_next_sync(data, prev_end == 0 ? 0 : prev_end - 1,
                                         std::min(size, prev_end + kSyncWindow), context.magics);
        // After a good record the absence of another sync is a normal end: the remaining bytes are
        // neither noted nor counted as skipped.
        if (!next) {
            break;
        }
        pos = *next;
    }
    return walk;
}

std::optional<std::uint32_t> firmware_before(ByteSpan data, std::uint64_t first_sync) {
    // The header must carry the very word found at this sync. The load is unchecked and depends on
    // the caller passing a position returned by the sync search.
    const std::uint32_t word = load_le<std::uint32_t>(data.data() + first_sync);
    const auto header =
        header_before(data, first_sync, [&](std::uint32_t magic) { return magic == word; });
    if (!header) {
        return std::nullopt;
    }
    const auto firmware = header->fields.find_min(1, 1);
    return firmware ? std::optional(field_u32(*firmware)) : std::nullopt;
}

// Does the reading proper and may throw; read_garmin_rsd turns exceptions into an error log. Notes
// are gathered in a fixed order: generation, firmware, file header, then those of the walk.
SonarLog read_records(ByteSpan data, const std::optional<std::filesystem::path>& path,
                      const GarminReaderOptions& options) {
    if (data.size() < kMinimumFileBytes) {
        return empty_log_with_error("Input appears too small to contain sonar records.");
    }
    const GarminMagicList magics = load_garmin_magics(path, options.working_folder);
    const auto first_sync = find_next_sync(data, 0, data.size(), magics);
    if (!first_sync) {
        return empty_log_with_error("No Garmin record header magic detected.");
    }

    SonarLog log;
    // Scanned ahead of the generation decision, because these ids take precedence over the first
    // record there.
    const std::vector<std::uint32_t> preamble = scan_preamble_channels(data, *first_sync);
    const GenerationDecision decision =
        detect_garmin_generation(data, magics, *first_sync, preamble);
    std::vector<std::string> notes = {decision.note};

    log.firmware_version = firmware_before(data, *first_sync);
    if (log.firmware_version) {
        notes.push_back(fmt::format("Firmware version (header f1): {}", *log.firmware_version));
    }
    std::optional<GarminFileHeader> file_header = read_garmin_file_header(data);
    if (file_header) {
        if (auto note = garmin_file_header_note(*file_header)) {
            notes.push_back(std::move(*note));
        }
    }

    // The context points into `file_header`, so that object has to stay where it is until the walk
    // is over; it is moved into the log only afterwards.
    const GarminRecordContext context{magics, decision.generation, preamble,
                                      file_header ? &*file_header : nullptr};
    RawFieldTally tally;
    WalkResult walk = walk_records(data, *first_sync, context, log.pings_per_channel, tally);
    notes.insert(notes.end(), std::make_move_iterator(walk.notes.begin()),
                 std::make_move_iterator(walk.notes.end()));

    std::vector<std::uint32_t> ids;
    ids.reserve(log.pings_per_channel.size());
    // The counts are keyed by channel, so each id is listed once however many pings it has.
    for (const auto& [id, count] : log.pings_per_channel) {
        ids.push_back(id);
    }
    log.channels = garmin_channel_labels(ids);
    for (const ChannelInfo& channel : log.channels) {
        if (!channel.key) {
            log.unknown_channels.push_back(fmt::format("id {}", channel.channel_id));
        }
    }
    // Has to follow the walk, since it hands the collected values to the log and empties the
    // tally.
    tally.finish(log);

    // Works on the pings while the walk result still owns them; both they and the notes are moved
    // into the log further down.
    const SampleConsistency check = check_sample_consistency(walk.pings, notes);
    if (healing_discovery_due(decision.generation, check)) {
        const HealingInputs inputs{data,          decision.generation, log.firmware_version,
                                   walk.end_sync, walk.pings.size(),   check};
        // An empty folder option means that none was chosen and is passed on as no value rather
        // than as an empty path.
        record_healing_discovery(inputs, options.working_folder.empty()
                                             ? std::nullopt
                                             : std::optional(options.working_folder));
    }

    if (file_header) {
        // Whether the recording was cut off is known only once the walk has ended, so the flag is
        // added to the header here.
        file_header->truncated = walk.truncated;
    }
    log.garmin_header = std::move(file_header);
    log.notes = std::move(notes);
    log.pings = std::move(walk.pings);
    // Counted from the log, because the vector in the walk result has just been moved from.
    log.records_parsed = log.pings.size();
    log.resync_count = walk.resync_count;
    log.skipped_bytes = walk.skipped_bytes;
    log.checksum_mismatches = walk.checksum_mismatches;
    log.generation = static_cast<std::uint8_t>(decision.generation);

    build_garmin_channels(log);
    print_track_heading_line(fill_heading_from_track(log.pings));
    return log;
}

} // namespace

// The outer guard for callers that already hold the bytes; `path` serves only to locate the magic
// variant list.
SonarLog read_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path,
                         const GarminReaderOptions& options) {
    try {
        return read_records(data, path, options);
    } catch (const std::exception& e) {
        // Out of memory on a huge file, or a broken invariant: still a log, never a throw.
        return empty_log_with_error(std::string("Garmin reader failed: ") + e.what());
    }
}

SonarLog read_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path) {
    return read_garmin_rsd(data, path, GarminReaderOptions{});
}

// This guard is for loading the file. Standard exceptions raised while parsing are already handled
// inside read_garmin_rsd and keep that function's message.
SonarLog read_garmin_file(const std::filesystem::path& path, const GarminReaderOptions& options) {
    try {
        const auto bytes = read_input_file(path);
        if (!bytes) {
            return empty_log_with_error("Failed to read file: " + bytes.error().message());
        }
        return read_garmin_rsd(bytes->bytes(), path, options);
    } catch (const std::exception& e) {
        // A file too large for memory.
        return empty_log_with_error(std::string("Failed to read file: ") + e.what());
    }
}

SonarLog read_garmin_file(const std::filesystem::path& path) {
    return read_garmin_file(path, GarminReaderOptions{});
}

bool sniff_garmin_rsd(const FileHead& head) {
    const ByteSpan b = head.first(4);
    // The size test comes first, so a head shorter than 4 bytes is refused before any byte is
    // indexed. Only the very start of the file is looked at, whereas the reader searches for its
    // first magic at any offset.
    return b.size() == 4 && (b[0] == 0x86 || b[0] == 0x87) && b[1] == 0xDA && b[2] == 0xE9 &&
           b[3] == 0xB7;
}

} // namespace kestrune
