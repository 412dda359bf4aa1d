// The readers of the request records the page sends (processing options, tuning, magnetometer
// options, channel alignments, the live session request and its parts) over arbitrary JSON.
// The first byte picks the reader, the rest is the JSON text. A record is read or refused,
// never a crash; what a record writes is JSON that reads back into a record writing the same.
#include "app/json_forms/live_forms.hpp"
#include "app/json_forms/request_forms.hpp"
#include "fuzz_target.hpp"
#include "model/diagnostics.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

using namespace kestrune;
using Json = nlohmann::json;

namespace {

// Only a non-finite number may fail to come back: it is written as null, which the number
// readers refuse.
bool refuses_written_null(const Error& error) {
    return error.message().starts_with("invalid type: null");
}

template <class Read, class Write>
void check_round_trip(const Json& value, Read read, Write write) {
    const auto record = read(value);
    if (!record) {
        return;
    }
    const std::string text = write(*record);
    const Json written = Json::parse(text, nullptr, false);
    if (written.is_discarded()) {
        std::abort();
    }
    const auto again = read(written);
    if (!again) {
        if (refuses_written_null(again.error())) {
            return;
        }
        std::abort();
    }
    if (write(*again) != text) {
        std::abort();
    }
}

std::string alignments_text(const std::vector<ChannelAlignment>& list) {
    JsonWriter out;
    serialize_channel_alignments(list, out);
    return out.take();
}

std::string mag_rule_text(const MagRule& rule) {
    return serialize_feed_format(rule).dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Json value = Json::parse(data + 1, data + size, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    // Unknown keys are noted; the notes of random input are of no interest.
    const DiagnosticCapture notes;
    switch (data[0] % 7) {
    case 0:
        check_round_trip(value, deserialize_pipeline_options, pipeline_options_to_json);
        break;
    case 1:
        check_round_trip(value, deserialize_output_tuning, output_tuning_to_json);
        break;
    case 2:
        check_round_trip(value, mag_options_from_json, mag_options_to_json);
        break;
    case 3:
        check_round_trip(value, deserialize_channel_alignments, alignments_text);
        break;
    case 4:
        check_round_trip(value, deserialize_mag_rule, mag_rule_text);
        break;
    case 5:
        (void)deserialize_live_config(value);
        break;
    default:
        (void)deserialize_source_spec(value);
        break;
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    const std::pair<std::uint8_t, std::string> requests[] = {
        {0, R"({"outputDir":"/tmp/out","video":false,"kml":true,"kmz":false,"mbtiles":false,)"
            R"("mosaic":true,"waterfall":true,"arcgis":false,"webViewer":true,)"
            R"("colormap":"sonar","mag":{"background":"surface"},"videoHeight":720,)"
            R"("detectionSensitivity":0.5,"stitchLayoutId":null,"extraInputFiles":["b.rsd"],)"
            R"("mosaicMaxGridDim":4096,"tuning":{"brightness":1.2,"waterColumn":"remove"},)"
            R"("channelAlignments":[{"channelId":4,"role":"port","generation":"uhd",)"
            R"("flip":true,"invert":false}]})"},
        {0, R"([null,false,true,false,false,false,true,true,false,true])"},
        {1, R"({"rangeFlatten":0.5,"brightness":1.0,"contrast":1.5,"gamma":0.8,)"
            R"("equalize":0.3,"centreTrim":3,"detail":1e-7,"waterColumn":"downscanFill",)"
            R"("recordedGain":true})"},
        {1, R"([1.0,2.0,0.5])"},
        {2, R"({"background":"running_median","surfaceOrder":2,"spikeRemoval":true,)"
            R"("spikeK":4.5,"position":"computed","slowWindowS":120.0,"pickMinPpNt":2.5,)"
            R"("maxProfileSheets":3})"},
        {3, R"([{"channelId":1,"role":"starboard","generation":"uhd","flip":false,)"
            R"("invert":true},[2,"port","uhd2",true,true]])"},
        {4, R"({"field":2,"delimiter":";","prefix":"$MAG","timeField":1,"scale":0.1,)"
            R"("minNt":1e3,"maxNt":1e5,"sourceLabel":"mag1","autoDetected":false,"x":1})"},
        {4, R"({})"},
        {5, R"({"sources":[{"label":"gps","type":"udp","port":10110},)"
            R"({"label":"mag","type":"tcp","host":"127.0.0.1","port":4001},)"
            R"({"label":"ser","type":"serial","port":"/dev/ttyUSB0","baud":4800}],)"
            R"("folder":"/tmp","magRule":{"field":0},"noAutoMag":true})"},
        {6, R"({"label":"gps","type":1,"port":10110})"},
    };
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& [reader, text] : requests) {
        std::vector<std::uint8_t> seed{reader};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(std::move(seed));
    }
    return seeds;
}
