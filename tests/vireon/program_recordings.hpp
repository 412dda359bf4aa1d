/*
 * Encodes one textured sea floor in each sonar format with the fixture builders, so that the same
 * checks can hold for all of them. textured_row gives the samples of ping i and track_latitude its
 * place on a line running north; the encoders put the samples, and in some formats a position and
 * a time, into their own records. format_recordings ties each encoder to a file name and a
 * channel, but nothing is encoded or written until a caller runs an entry's `write`. xtf_pings
 * takes channel 0 from its caller, so that a suite can vary it ping by ping.
 */
#pragma once

#include "fixtures/byte_builder.hpp"
#include "fixtures/cerulean_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/garmin_builder.hpp"
#include "fixtures/humminbird_builder.hpp"
#include "fixtures/imagenex_builder.hpp"
#include "fixtures/jsf_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/starfish_builder.hpp"
#include "fixtures/vireon_builder.hpp"
#include "fixtures/xtf_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Recording files of every format the dispatcher opens, showing the textured sea floor of the
// tile-pair fixtures on one channel, for the suites that run the vireon program on them.
namespace kestrune::vireon::testing {

using Bytes = std::vector<std::uint8_t>;

// Sets the row length asked of the sea floor shape and also the sample counts stated in the Garmin
// and DVS fields, which have to agree with the rows stored beside them.
inline constexpr std::size_t kRowSamples = 200;
inline constexpr double kPi = 3.14159265358979323846;

// Row `ping` of the textured sea floor as samples of 0..max (8-bit stores, 7-bit for 81S).
inline Bytes textured_row(std::uint64_t seed, std::size_t ping, unsigned max = 255) {
    const std::vector<std::uint16_t> wide = fixtures::seabed_shape(seed, kRowSamples)(ping);
    Bytes row(wide.size());
    std::transform(wide.begin(), wide.end(), row.begin(), [max](std::uint16_t v) {
        // Scales 16 bits down to 0..max: for max 255, 65535 gives 65535 * 256 / 65536 = 255 and
        // 32768 gives 128; for max 127 they give 127 and 64. `max` must stay at or below 255,
        // since the result is cast to one byte.
        return static_cast<std::uint8_t>(std::min<unsigned>(max, v * (max + 1) / 65536U));
    });
    return row;
}

inline void append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Each ping lies 0.00001 degrees, about 1.1 m, north of the one before: ping 100 is at 45.001.
inline double track_latitude(std::size_t ping) {
    return 45.0 + static_cast<double>(ping) * 1e-5;
}
inline constexpr double kTrackLongitude = -63.0;

// XTF packets, ping i holding `channel0(i)` and, for i below `second_pings`, textured
// channel 1 (seed 11).
inline Bytes xtf_pings(std::size_t pings,
                       const std::function<fixtures::XtfChannelSpec(std::size_t)>& channel0,
                       std::size_t second_pings = 0) {
    fixtures::XtfFileSpec file;
    // Both channels are declared even when `second_pings` is 0, so the header can name a channel 1
    // that no packet holds.
    file.chaninfo = {{1, 1, "port", 100.0F}, {2, 1, "starboard", 100.0F}};
    Bytes bytes = fixtures::encode_xtf_file_header(file);
    for (std::size_t i = 0; i < pings; ++i) {
        fixtures::XtfPacketSpec packet;
        packet.ship_y = packet.sensor_y = track_latitude(i);
        packet.ship_x = packet.sensor_x = kTrackLongitude;
        // Ten pings a second: ping 159 is at 0 min 15.90 s, ping 605 at 1 min 0.50 s. No hour is
        // set, so the minute stays below 60 only for fewer than 36000 pings.
        packet.minute = static_cast<std::uint8_t>(i / 600);
        packet.second = static_cast<std::uint8_t>(i / 10 % 60);
        packet.hseconds = static_cast<std::uint8_t>(i % 10 * 10);
        packet.channels = {channel0(i)};
        // Channel 1 stops early when `second_pings` is less than `pings`; a larger value adds no
        // packets. Its seed differs from the 7 used for channel 0 in xtf_recording, so the two
        // sides are asked for different sea floors.
        if (i < second_pings) {
            packet.channels.push_back(fixtures::xtf_u8_channel(1, textured_row(11, i)));
        }
        append(bytes, fixtures::encode_xtf_packet(packet));
    }
    return bytes;
}

// Textured XTF pings of channel 0 (seed 7), with channel 1 in the first `second_pings`.
inline Bytes xtf_recording(std::size_t pings, std::size_t second_pings = 0) {
    return xtf_pings(
        pings, [](std::size_t i) { return fixtures::xtf_u8_channel(0, textured_row(7, i)); },
        second_pings);
}

// One format's recording: written into a folder under `input` (the path given to vireon,
// relative to the folder), textured on `channel`.
struct FormatRecording {
    // Has to equal the dispatcher's display name for the format, letter for letter: the formats
    // suite looks entries up by it and expects it in the program's first output line.
    const char* format_name;
    std::string input;
    // The number the program is expected to print for the channel, so it has to follow what the
    // encoder stores: 4 for Garmin's channel_id, for example.
    std::uint32_t channel;
    std::function<void(const std::filesystem::path& folder)> write;
};

// Every format, `pings` textured pings each.
inline std::vector<FormatRecording> format_recordings(std::size_t pings) {
    // Wraps an encoder as a `write` function. The name and the encoder are captured by value
    // because the returned function outlives this call; the encoder runs anew at each write.
    const auto file = [](std::string name, std::function<Bytes()> bytes) {
        return [name, bytes](const std::filesystem::path& folder) {
            fixtures::write_file(folder / name, bytes());
        };
    };
    const auto garmin = [pings] {
        fixtures::GarminRecordingBuilder recording;
        for (std::size_t i = 0; i < pings; ++i) {
            fixtures::GarminPingRecord ping;
            ping.fields.channel_id = 4;
            // The count is stated twice, here and on the ping itself below, and both have to match
            // the row put into `spec.samples`.
            ping.fields.sample_count = kRowSamples;
            ping.fields.beam_type = 2;
            ping.fields.latitude_deg = track_latitude(i);
            ping.fields.longitude_deg = kTrackLongitude;
            ping.sequence = static_cast<std::uint32_t>(i);
            ping.time_field = static_cast<std::uint32_t>(i * 100);
            ping.sample_count = kRowSamples;
            fixtures::GarminRecordSpec spec = fixtures::garmin_ping_record(ping);
            // The samples are set on the finished record spec, so this has to come after
            // garmin_ping_record and before the spec is added to the recording.
            spec.samples = textured_row(7, i);
            recording.record(spec);
        }
        return recording.take();
    };
    // SL2 and SL3 share the same frames; only the version handed to the file encoder differs.
    // Calling this with a version just returns the encoder for `file` to run later.
    const auto lowrance = [pings](int version) {
        return [pings, version] {
            std::vector<fixtures::LowranceFrameSpec> frames;
            for (std::size_t i = 0; i < pings; ++i) {
                fixtures::LowranceFrameSpec frame;
                frame.channel_type = 2;
                frame.frame_index = static_cast<std::uint32_t>(i);
                frame.time_offset_ms = static_cast<std::uint32_t>(i * 100);
                frame.easting = fixtures::lowrance_easting(kTrackLongitude);
                frame.northing = fixtures::lowrance_northing(track_latitude(i));
                frame.samples = textured_row(7, i);
                frames.push_back(frame);
            }
            return fixtures::encode_lowrance_file(version, frames);
        };
    };
    const auto humminbird = [pings](const std::filesystem::path& folder) {
        std::vector<fixtures::HumminbirdRecordSpec> records;
        for (std::size_t i = 0; i < pings; ++i) {
            fixtures::HumminbirdRecordSpec record;
            record.time_ms = static_cast<std::uint32_t>(i * 100);
            record.easting = fixtures::humminbird_easting(kTrackLongitude);
            record.northing = fixtures::humminbird_northing(track_latitude(i));
            record.samples = textured_row(7, i);
            records.push_back(record);
        }
        // This format needs more than one file, so the encoder writes into the folder itself
        // instead of going through `file`. The program is given the DAT file, while the echoes are
        // in B002.SON.
        fixtures::write_humminbird_recording(
            folder, "R00001.DAT", "R00001",
            {{"B002.SON", fixtures::encode_humminbird_son(records).son}});
    };
    const auto jsf = [pings] {
        Bytes bytes;
        for (std::size_t i = 0; i < pings; ++i) {
            fixtures::JsfSonarSpec sonar;
            // The spec is new for each ping, so this adds to its default start time and does not
            // build up over the loop: ping 37 is 3 s and 700 ms after the start.
            sonar.seconds += static_cast<std::uint32_t>(i / 10);
            sonar.millis = static_cast<std::uint32_t>(i % 10 * 100);
            sonar.samples = textured_row(7, i);
            append(bytes, fixtures::jsf_sonar_message(0, sonar));
        }
        return bytes;
    };
    const auto dvs = [pings] {
        fixtures::DvsHeaderSpec header;
        header.samples = kRowSamples;
        header.starboard = 0;
        std::vector<fixtures::DvsRecordSpec> records(pings);
        for (std::size_t i = 0; i < pings; ++i) {
            records[i].port = textured_row(7, i);
            // DVS records take radians, unlike the other formats here: 45 degrees becomes about
            // 0.7854.
            records[i].latitude_rad = track_latitude(i) * kPi / 180.0;
            records[i].longitude_rad = kTrackLongitude * kPi / 180.0;
        }
        return fixtures::encode_dvs(header, records);
    };
    const auto starfish = [pings] {
        fixtures::StarFishBuilder builder;
        const fixtures::StarFishClock start;
        for (std::size_t i = 0; i < pings; ++i) {
            // Each time is counted from the same `start`, 100 per ping, and not from the ping
            // before.
            builder.ping(fixtures::starfish_clock_after(start, i * 100),
                         {{50.0F, textured_row(7, i)}});
        }
        return builder.bytes();
    };
    const auto imagenex = [pings] {
        Bytes bytes;
        for (std::size_t i = 0; i < pings; ++i) {
            fixtures::Imagenex81sRecordSpec record;
            record.side_mask = 2; // port only: the echoes are one side's
            // Samples are limited to 7 bits here, hence 127 in place of the default 255.
            record.echoes = textured_row(7, i, 127);
            // The time moves on by one every ten pings, so ten records in a row share it: pings
            // 150 to 159 all get 36015.
            record.time = fixtures::format_81s_time(36000 + static_cast<int>(i / 10));
            record.latitude = fixtures::format_81s_coordinate(track_latitude(i), true);
            record.longitude = fixtures::format_81s_coordinate(kTrackLongitude, false);
            append(bytes, fixtures::encode_81s_record(record));
        }
        return bytes;
    };
    const auto cerulean = [pings] {
        Bytes bytes;
        for (std::size_t i = 0; i < pings; ++i) {
            // The position goes in ahead of the profile of the same ping, so each profile follows
            // its own fix in the stream.
            append(bytes, fixtures::cerulean_position(track_latitude(i), kTrackLongitude));
            append(bytes, fixtures::cerulean_profile(5000, static_cast<std::uint32_t>(i), 20000,
                                                     textured_row(7, i)));
        }
        return bytes;
    };
    // A file name stands twice in an entry, as the input given to the program and as the file
    // written; the two have to be the same or the program would be pointed at a file that is not
    // there.
    return {
        {"Garmin RSD", "Survey.RSD", 4, file("Survey.RSD", garmin)},
        {"Lowrance SL2", "Survey.sl2", 2, file("Survey.sl2", lowrance(2))},
        {"Lowrance SL3", "Survey.sl3", 2, file("Survey.sl3", lowrance(3))},
        {"Humminbird DAT/SON", "R00001.DAT", 2, humminbird},
        {"Triton XTF", "Survey.xtf", 0,
         file("Survey.xtf", [pings] { return xtf_recording(pings); })},
        {"EdgeTech JSF", "Survey.jsf", 0, file("Survey.jsf", jsf)},
        {"DeepVision DVS", "Survey.dvs", 0, file("Survey.dvs", dvs)},
        {"Tritech StarFish logdoc", "Survey.logdoc", 0, file("Survey.logdoc", starfish)},
        {"Imagenex SportScan 81S", "Survey.81s", 0, file("Survey.81s", imagenex)},
        {"Blue Robotics / Cerulean", "Survey.svlog", 0, file("Survey.svlog", cerulean)},
    };
}

} // namespace kestrune::vireon::testing
