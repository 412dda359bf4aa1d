/*
 * Keeps healing discoveries in one JSON file and computes the hashes that identify them. A store
 * reads the whole file, appends the discovery if its id is new, and writes the file back
 * atomically, all under one process-wide lock. Reading is strict: a single bad value makes the
 * whole file unusable, and a store then renames that file before starting a new one. Ids and
 * fingerprints come from the same hash, so changing the hash or its input would stop new
 * discoveries from matching stored ones.
 */
#include "garmin/healing_cache.hpp"

#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"

#include <array>
#include <chrono>
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrune {
namespace {

// Only the start of a recording is hashed, so the cost does not grow with its size.
constexpr std::size_t kFingerprintBytes = 4096;
constexpr std::size_t kDiscoveryFields = 13;

// One lock for every store of the process: a store is a read-modify-write of the whole file.
std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Without a folder the bare file name is used, which resolves against the working folder.
std::filesystem::path cache_path(const std::optional<std::filesystem::path>& folder) {
    return folder ? *folder / kHealingCacheFile : std::filesystem::path(kHealingCacheFile);
}

// Zero-padded to 16 digits, so ids and fingerprints have a fixed width.
std::string hex16(std::uint64_t value) {
    return fmt::format("{:016x}", value);
}

// b must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// The four-word state of SipHash. The constants, the rotation amounts and the order of the steps
// in round() define the hash, so none of them can change without changing the stored ids.
struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // The word enters v3 before the round and v0 after it. The single round per word is the "1" in
    // SipHash-1-3.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// --- reading ---------------------------------------------------------------------------------

class ParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Returns a reference into value, so the parsed document must outlive the result.
const nlohmann::json& member(const nlohmann::json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end()) {
        throw ParseError(std::string("missing field `") + key + "`");
    }
    return *it;
}

std::string as_text(const nlohmann::json& value) {
    if (!value.is_string()) {
        throw ParseError("expected a string");
    }
    return value.get<std::string>();
}

template <class Unsigned> Unsigned as_unsigned(const nlohmann::json& value) {
    // The library marks non-negative integers as unsigned, so -1 and 1.0 are both refused here.
    if (!value.is_number_unsigned()) {
        throw ParseError("expected an unsigned integer");
    }
    const auto v = value.get<std::uint64_t>();
    // Checked before narrowing: 4294967296 read as a 32-bit value throws, where a plain cast would
    // give 0.
    if (v > std::numeric_limits<Unsigned>::max()) {
        throw ParseError("integer out of range");
    }
    return static_cast<Unsigned>(v);
}

// A missing key and an explicit null both mean no value; anything else has to be a valid 32-bit
// integer.
std::optional<std::uint32_t> as_optional_u32(const nlohmann::json* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    return as_unsigned<std::uint32_t>(*value);
}

std::vector<std::uint32_t> as_u32_list(const nlohmann::json& value) {
    if (!value.is_array()) {
        throw ParseError("expected an array");
    }
    std::vector<std::uint32_t> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        list.push_back(as_unsigned<std::uint32_t>(element));
    }
    return list;
}

float as_f32(const nlohmann::json& value) {
    if (!value.is_number()) {
        throw ParseError("expected a number");
    }
    return static_cast<float>(value.get<double>());
}

// Collects pointers to the thirteen values first and converts them in one place, so objects and
// arrays share the same checks. Any value of the wrong type throws ParseError.
HealingDiscovery discovery_from_json(const nlohmann::json& value) {
    // The same thirteen values, by name or by position.
    std::array<const nlohmann::json*, kDiscoveryFields> fields{};
    // The order is part of the format: it gives the positions in the array form and the indices
    // used for conversion below.
    static constexpr std::array<const char*, kDiscoveryFields> names = {
        "id",
        "discovered_at",
        "app_version",
        "magic",
        "firmware_version",
        "generation",
        "channel_ids",
        "correction_type",
        "original_interpretation",
        "corrected_interpretation",
        "records_parsed",
        "confidence",
        "file_fingerprint",
    };
    constexpr std::size_t kFirmware = 4;
    if (value.is_object()) {
        for (std::size_t i = 0; i < kDiscoveryFields; ++i) {
            // Only the firmware version may be absent from an object. In the array form its place
            // must still be filled, because the length has to be exactly thirteen, but it can be
            // null.
            if (i == kFirmware) {
                const auto it = value.find(names[i]);
                fields[i] = it == value.end() ? nullptr : &*it;
            } else {
                fields[i] = &member(value, names[i]);
            }
        }
    } else if (value.is_array() && value.size() == kDiscoveryFields) {
        for (std::size_t i = 0; i < kDiscoveryFields; ++i) {
            fields[i] = &value[i];
        }
    } else {
        throw ParseError("expected a discovery");
    }
    HealingDiscovery d;
    d.id = as_text(*fields[0]);
    d.discovered_at = as_text(*fields[1]);
    d.app_version = as_text(*fields[2]);
    d.magic = as_unsigned<std::uint32_t>(*fields[3]);
    d.firmware_version = as_optional_u32(fields[4]);
    d.generation = as_text(*fields[5]);
    d.channel_ids = as_u32_list(*fields[6]);
    d.correction_type = as_text(*fields[7]);
    d.original_interpretation = as_text(*fields[8]);
    d.corrected_interpretation = as_text(*fields[9]);
    d.records_parsed = as_unsigned<std::uint64_t>(*fields[10]);
    d.confidence = as_f32(*fields[11]);
    d.file_fingerprint = as_text(*fields[12]);
    return d;
}

// Accepts an object with "discoveries" or a one-element array holding the list. One bad discovery
// throws and discards the whole cache, so no partial list is returned.
HealingCache cache_from_json(const nlohmann::json& value) {
    const nlohmann::json* list = nullptr;
    if (value.is_object()) {
        list = &member(value, "discoveries");
    } else if (value.is_array() && value.size() == 1) {
        list = &value[0];
    } else {
        throw ParseError("expected a healing cache");
    }
    if (!list->is_array()) {
        throw ParseError("expected a list of discoveries");
    }
    HealingCache cache;
    cache.discoveries.reserve(list->size());
    for (const auto& element : *list) {
        cache.discoveries.push_back(discovery_from_json(element));
    }
    return cache;
}

// unusable is kept apart from missing because a store must move an existing file out of the way
// before writing, while a missing one needs no such step.
enum class FileState { missing, unusable, loaded };

struct LoadedCache {
    FileState state = FileState::missing;
    std::vector<HealingDiscovery> discoveries;
};

LoadedCache load_cache_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    LoadedCache loaded;
    // Set before the file is read, so that the early returns below report a file that exists but
    // cannot be used.
    loaded.state = FileState::unusable;
    const auto text = read_file_text(path);
    if (!text || !is_valid_utf8(*text)) {
        return loaded;
    }
    auto cache = parse_healing_cache_json(*text);
    if (!cache) {
        return loaded;
    }
    loaded.state = FileState::loaded;
    loaded.discoveries = std::move(cache->discoveries);
    return loaded;
}

std::string utc_stamp_now() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return date::format("%Y%m%dT%H%M%SZ", now);
}

// Keeps an unreadable cache file under a new name so that nothing in it is lost.
Status move_aside(const std::filesystem::path& path) {
    const std::string base = path.string() + ".unreadable-" + utc_stamp_now();
    std::filesystem::path target = base;
    // The stamp has a resolution of one second, so a second file set aside within it gets "-2",
    // the next "-3", and so on.
    for (int n = 2; std::filesystem::exists(target); ++n) {
        target = fmt::format("{}-{}", base, n);
    }
    std::error_code code;
    // The error_code form reports a failed rename as a value, which is passed on as a Status and
    // not thrown.
    std::filesystem::rename(path, target, code);
    if (code) {
        return fail(Error::from_error_code(code));
    }
    return {};
}

} // namespace

// SipHash-1-3 of the message: full 8-byte words first, then one closing word, then three finishing
// rounds.
std::uint64_t siphash13(ByteSpan message) {
    SipState s; // key k0 = k1 = 0
    const std::size_t n = message.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.absorb(load_le<std::uint64_t>(message.data() + i));
    }
    // The closing word holds the low byte of the length on top and the leftover bytes below it.
    // For 11 bytes, 8 go through the loop, the other 3 land at shifts 0, 8 and 16, and the top
    // byte is 11. At most 7 bytes are left over, so they never reach the length. A message of
    // whole words, or an empty one, still absorbs this word.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t i = whole; i < n; ++i) {
        last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - whole));
    }
    s.absorb(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string compute_file_fingerprint(ByteSpan recording) {
    const std::size_t n = std::min(recording.size(), kFingerprintBytes);
    std::vector<std::uint8_t> message(8 + n);
    // The length hashed in front is the clipped one, at most 4096, so recordings that share their
    // first 4096 bytes share a fingerprint however long they are.
    const auto length = static_cast<std::uint64_t>(n);
    std::memcpy(message.data(), &length, 8);
    if (n != 0) {
        std::memcpy(message.data() + 8, recording.data(), n);
    }
    return hex16(siphash13(message));
}

// Time, ping count, confidence and the interpretation texts are left out, so reading the same
// recording again with the same outcome gives the same id and the store can recognise it.
std::string compute_discovery_id(const HealingDiscovery& discovery) {
    std::vector<std::uint8_t> message(4);
    std::memcpy(message.data(), &discovery.magic, 4);
    for (const std::string* text :
         {&discovery.generation, &discovery.correction_type, &discovery.file_fingerprint}) {
        message.insert(message.end(), text->begin(), text->end());
        // The 0xFF byte ends each text, so that "ab" then "c" hashes differently from "a" then
        // "bc". It cannot occur inside valid UTF-8.
        message.push_back(0xFF);
    }
    return "hd-" + hex16(siphash13(message));
}

std::string local_rfc3339_now() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::chrono::seconds offset{0};
    try {
        // Looking up the zone throws when none can be found; the offset then stays 0 and the text
        // ends in +00:00.
        offset = date::make_zoned(date::current_zone(), now).get_info().offset;
    } catch (const std::exception&) {
        // No zone configured: the time is given in UTC.
    }
    const auto local = now + offset;
    // The sign is printed separately, so hours and minutes come from the absolute offset: -12600
    // seconds is 210 minutes and prints as -03:30. Dividing the negative value would put a minus
    // sign in both parts.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
        offset < std::chrono::seconds{0} ? -offset : offset);
    return fmt::format("{}{}{:02}:{:02}", date::format("%Y-%m-%dT%H:%M:%S", local),
                       offset < std::chrono::seconds{0} ? '-' : '+', minutes.count() / 60,
                       minutes.count() % 60);
}

// The key names must match those discovery_from_json looks up, or the next store would find its
// own file unusable and move it aside.
Result<std::string> write_healing_cache_json(const HealingCache& cache) {
    JsonWriter w(JsonLayout::pretty);
    w.begin_object().key("discoveries").begin_array();
    for (const HealingDiscovery& d : cache.discoveries) {
        w.begin_object();
        w.key("id").string(d.id);
        w.key("discovered_at").string(d.discovered_at);
        w.key("app_version").string(d.app_version);
        w.key("magic").integer(d.magic);
        w.key("firmware_version").optional_integer(d.firmware_version);
        w.key("generation").string(d.generation);
        w.key("channel_ids").begin_array();
        for (const std::uint32_t id : d.channel_ids) {
            w.integer(id);
        }
        w.end_array();
        w.key("correction_type").string(d.correction_type);
        w.key("original_interpretation").string(d.original_interpretation);
        w.key("corrected_interpretation").string(d.corrected_interpretation);
        w.key("records_parsed").integer(d.records_parsed);
        w.key("confidence").f32(d.confidence);
        w.key("file_fingerprint").string(d.file_fingerprint);
        w.end_object();
    }
    w.end_array().end_object();
    return w.take();
}

Result<HealingCache> parse_healing_cache_json(std::string_view text) {
    try {
        return cache_from_json(nlohmann::json::parse(text));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::vector<HealingDiscovery>
load_healing_cache(const std::optional<std::filesystem::path>& folder) {
    // A missing file and an unusable one both give an empty list, and loading never moves or
    // changes the file.
    return load_cache_file(cache_path(folder)).discoveries;
}

Status store_healing_discovery(HealingDiscovery discovery,
                               const std::optional<std::filesystem::path>& folder) {
    // Held until the write is done; otherwise two threads could load the same list and the later
    // write would drop the other's discovery. It does not cover other processes.
    const std::lock_guard lock(store_mutex());
    const std::filesystem::path path = cache_path(folder);
    LoadedCache loaded = load_cache_file(path);
    if (loaded.state == FileState::unusable) {
        // If the old file cannot be moved, the store stops here, because going on would overwrite
        // it.
        if (auto aside = move_aside(path); !aside) {
            return aside;
        }
    }
    HealingCache cache{std::move(loaded.discoveries)};
    const bool known = std::any_of(cache.discoveries.begin(), cache.discoveries.end(),
                                   [&](const HealingDiscovery& d) { return d.id == discovery.id; });
    // A discovery with a known id is dropped and the stored one keeps its original time and
    // counts. The file is written again all the same.
    if (!known) {
        cache.discoveries.push_back(std::move(discovery));
    }
    const auto text = write_healing_cache_json(cache);
    if (!text) {
        return fail(text.error());
    }
    return write_file_atomic(path, *text);
}

} // namespace kestrune
