// The NMEA sentence grammar, the sentence decoder and the field readers over arbitrary text.
#include "fixtures/nmea_builder.hpp"
#include "fuzz_target.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea.hpp"

#include <cstdlib>
#include <string_view>

using namespace kestrune;

// Treats the input bytes as one line of text and sends it through the sentence parser, the
// decoder, the field readers and the line classifier. Most results are dropped, so a run fails
// through a crash, a sanitizer report or one of the explicit aborts. The decoder and the pairwise
// field checks run just for text that parses as a sentence, while the classifier and the number
// and time readers get the raw text every time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto sentence = parse_nmea_sentence(text)) {
        if (sentence->sentence_type.size() < 3) {
            std::abort();
        }
        (void)decode_nmea_sentence(*sentence);
        // Writing i + 1 < size() keeps an empty field list from wrapping the unsigned count. The
        // parity of i alternates the last argument, so both settings are tried along one sentence.
        for (std::size_t i = 0; i + 1 < sentence->fields.size(); ++i) {
            (void)parse_nmea_coordinate(sentence->fields[i], sentence->fields[i + 1], i % 2 == 0);
            (void)parse_clock_time(sentence->fields[i]);
        }
    }
    // The classifier with the line as given, text or not, and as a learnt rule's sample.
    FeedClassifier classifier = new_feed_classifier({});
    // One classifier takes the same line ten times, one second apart, so state kept between calls
    // can build up.
    for (int i = 0; i < 10; ++i) {
        (void)classify_feed_line(classifier, text, 1709294400.0 + i, "fuzz");
    }
    flush_unclassified_lines(classifier);
    if (const auto value = parse_finite(text); value && !std::isfinite(*value)) {
        std::abort();
    }
    // The limit is 86401 rather than 86400 to admit a leap second: 23:59:60.9 is 86400.9 seconds
    // into the day.
    if (const auto time = parse_clock_time(text); time && (*time < 0.0 || *time >= 86401.0)) {
        std::abort();
    }
    if (const auto time = parse_nmea_time(text)) {
        (void)format_utc_millis(*time * 1e9);
    }
    return 0;
}

// The last seed, -1.5e-400, is smaller in magnitude than any nonzero double (about 4.9e-324), so
// it exercises underflow in the number reader.
std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    const std::string_view lines[] = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,290224,003.1,W*7D",
        "  \\s:r1,c:16*5C\\$GPHDT,274.1,T*35",
        "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26",
        "$PGRMZ,246,f,3*1B",
        "$GNZDA,103607.00,06,03,2021,00,00*7F",
        "$GPGLL,4916.45,N,12311.12,W,225444,V",
        "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K",
        "$SDDBT,10.0,f,,M,,F",
        "$IIMTW,50.0,F",
        "$SDDPT,4.5,0.3",
        "12:35:19.5",
        "-1.5e-400",
    };
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const std::string_view line : lines) {
        seeds.emplace_back(line.begin(), line.end());
    }
    const std::string sentence = fixtures::nmea_sentence("IIHDG,70.6,,,,W");
    seeds.emplace_back(sentence.begin(), sentence.end());
    return seeds;
}
