// The Triton XTF reader over arbitrary bytes.
#include "fixtures/xtf_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/xtf_parser.hpp"

#include <cstdio>
#include <unistd.h>

using namespace kestrune;

namespace {

// The reader writes diagnostic lines to standard error; keep the replay's output readable.
struct QuietStderr {
    // Flushes first so that text already buffered still reaches the old destination, then keeps a
    // duplicate of descriptor 2 before replacing it. If /dev/null cannot be opened, standard error
    // stays as it was.
    QuietStderr() {
        std::fflush(stderr);
        saved = ::dup(2);
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), 2);
            // Closes just the descriptor fopen made; descriptor 2 is its own duplicate and stays
            // open.
            std::fclose(null);
        }
    }
    ~QuietStderr() {
        // Text buffered during the read must be flushed while descriptor 2 still points to
        // /dev/null, or it would appear after the restore.
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, 2);
            ::close(saved);
        }
    }
    // Stays -1 if dup fails, and the destructor then restores nothing.
    int saved = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the read.
    const QuietStderr quiet;
    (void)read_xtf_bytes(ByteSpan(data, size));
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    using namespace kestrune::fixtures;
    XtfFileSpec header;
    header.chaninfo = {{1, 1, "Port", 100.0F}, {2, 2, "Stbd", 100.0F}, {0, 4, "Wide", 0.0F}};
    std::vector<std::uint8_t> samples(96);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast wraps above 255: i = 86 gives 258, stored as 2.
        samples[i] = static_cast<std::uint8_t>(i * 3);
    }
    const std::vector<std::uint16_t> wide = {1, 200, 3000, 40000, 5, 6};
    XtfPacketSpec packet;
    packet.sensor_y = 48.2;
    packet.sensor_x = -4.4;
    packet.altitude_m = 12.0F;
    packet.channels = {xtf_u8_channel(0, samples),
                       xtf_u16_channel(1, wide),
                       {2, 30.0F, 3, std::vector<std::uint8_t>(12, 0x42)}};
    std::vector<std::uint8_t> file = encode_xtf_file_header(header);
    for (int i = 0; i < 3; ++i) {
        const auto bytes = encode_xtf_packet(packet);
        file.insert(file.end(), bytes.begin(), bytes.end());
        // Moves the position after encoding, so the three packets lie at 48.2, 48.2001 and
        // 48.2002.
        packet.sensor_y += 1e-4;
    }
    XtfFileSpec untyped;
    untyped.nav_units = 0;
    std::vector<std::uint8_t> plain = encode_xtf_file_header(untyped);
    // chans_to_follow is set to 7 while the packet still holds three channels, so the reader meets
    // a count that does not match the data.
    packet.chans_to_follow = 7;
    const auto odd = encode_xtf_packet(packet);
    plain.insert(plain.end(), odd.begin(), odd.end());
    // A file header as writers begin it, and enough wings for the orientation to judge where
    // the water column lies: port stored far range first.
    XtfFileSpec written = header;
    written.lead = XtfLead::file_format;
    std::vector<std::uint8_t> wings = encode_xtf_file_header(written);
    XtfWingSpec wing;
    wing.samples = 64;
    for (std::size_t i = 0; i < 24; ++i) {
        XtfPacketSpec two;
        two.sensor_y = 48.2 + static_cast<double>(i) * 1e-5;
        two.sensor_x = -4.4;
        // wing is reused for both sides, so the flag must be set again in each pass; the starboard
        // step leaves it false.
        wing.far_range_first = true;
        two.channels = {xtf_u8_channel(0, xtf_wing_samples(wing, i))};
        wing.far_range_first = false;
        two.channels.push_back(xtf_u8_channel(1, xtf_wing_samples(wing, i)));
        const auto bytes = encode_xtf_packet(two);
        wings.insert(wings.end(), bytes.begin(), bytes.end());
    }
    return {file, plain, wings};
}
