/*
 * Builds MP4 files byte by byte: small writers append big-endian values to a byte vector, the box
 * functions put a size and type in front of a finished payload, and mp4_moov nests the boxes from
 * the inside out. The AV1 route has its packets in memory, so it knows all sizes beforehand and
 * writes ftyp, moov and mdat in one pass. The H.264 route streams: mp4_avc_body opens the file,
 * mp4_write_sample runs once per picture, and mp4_finish_avc then fills in the mdat size and
 * appends the moov. AvcMp4Writer carries the sample sizes and the running total between those
 * calls.
 */
#include "video/mp4_av1_body.hpp"

#include <limits>

namespace kestrune {

namespace {

void put_u8(Bytes& out, std::uint8_t v) {
    out.push_back(v);
}
// Takes a 32-bit value so callers need no cast, and keeps the low 16 bits only.
void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}
void put_u64(Bytes& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}
void put_zeros(Bytes& out, std::size_t n) {
    out.insert(out.end(), n, 0);
}
void put_fourcc(Bytes& out, FourCc type) {
    for (char c : type) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
}
void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// The identity transform as nine 32-bit values, 36 bytes in all; mvhd and tkhd both embed it.
void put_matrix(Bytes& out) {
    const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (std::uint32_t v : matrix) {
        put_u32(out, v);
    }
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) {
        put_bytes(out, part);
    }
    return out;
}

// The duration is the frame count, because one tick of the time scale is one frame: 48 frames at
// 24 give two seconds.
Bytes mvhd(std::uint32_t fps, std::uint32_t count) {
    Bytes p;
    put_u32(p, 0);
    put_u32(p, 0);
    put_u32(p, fps);
    put_u32(p, count);
    put_u32(p, 0x00010000);
    put_u16(p, 0x0100);
    put_zeros(p, 2 + 8);
    put_matrix(p);
    put_zeros(p, 24);
    // The next free track id, one above the id 1 that tkhd gives the only track.
    put_u32(p, 2);
    return mp4_full_box({'m', 'v', 'h', 'd'}, 0, p);
}

// A track's duration is counted in the movie's time scale. mp4_moov gives mvhd and mdhd the same
// scale, so the plain frame count fits here without conversion.
Bytes tkhd(std::uint32_t count, std::uint32_t width, std::uint32_t height) {
    Bytes p;
    put_u32(p, 0);
    put_u32(p, 0);
    put_u32(p, 1);
    put_zeros(p, 4);
    put_u32(p, count);
    put_zeros(p, 8);
    put_u16(p, 0); // layer
    put_u16(p, 0); // alternate group
    put_u16(p, 0); // volume
    put_zeros(p, 2);
    put_matrix(p);
    // 16.16 fixed point; wider values keep their low bits as the field allows
    put_u32(p, static_cast<std::uint32_t>(static_cast<std::uint64_t>(width) << 16));
    put_u32(p, static_cast<std::uint32_t>(static_cast<std::uint64_t>(height) << 16));
    return mp4_full_box({'t', 'k', 'h', 'd'}, 3, p);
}

Bytes mdhd(std::uint32_t fps, std::uint32_t count) {
    Bytes p;
    put_u32(p, 0);
    put_u32(p, 0);
    put_u32(p, fps);
    put_u32(p, count);
    put_u16(p, 0x55C4);
    put_u16(p, 0);
    return mp4_full_box({'m', 'd', 'h', 'd'}, 0, p);
}

Bytes hdlr() {
    Bytes p;
    put_zeros(p, 4);
    put_fourcc(p, {'v', 'i', 'd', 'e'});
    put_zeros(p, 12);
    for (char c : std::string_view("Kestrune")) {
        p.push_back(static_cast<std::uint8_t>(c));
    }
    // The handler name ends in a zero byte, which the string_view loop leaves out.
    put_u8(p, 0);
    return mp4_full_box({'h', 'd', 'l', 'r'}, 0, p);
}

// The tables describe one chunk holding every sample, so a single stsc entry and a single chunk
// offset are enough. A reader finds sample k by adding the sizes before it to that offset, so
// `sizes` must follow the order of the samples in the file.
Bytes stbl(std::span<const std::uint8_t> sample_entry, std::span<const std::uint32_t> sizes,
           std::optional<std::span<const std::uint32_t>> sync, std::uint64_t chunk_offset) {
    const auto count = static_cast<std::uint32_t>(sizes.size());
    Bytes stsd_payload;
    put_u32(stsd_payload, 1);
    put_bytes(stsd_payload, sample_entry);
    Bytes stts;
    // One run covers the whole track: `count` samples, each lasting one tick.
    put_u32(stts, 1);
    put_u32(stts, count);
    put_u32(stts, 1);
    Bytes stsc;
    put_u32(stsc, 1);
    put_u32(stsc, 1);
    put_u32(stsc, count);
    put_u32(stsc, 1);
    Bytes stsz;
    // A zero common size tells the reader that a table of individual sizes follows.
    put_u32(stsz, 0);
    put_u32(stsz, count);
    for (std::uint32_t size : sizes) {
        put_u32(stsz, size);
    }
    Bytes body = concat({mp4_full_box({'s', 't', 's', 'd'}, 0, stsd_payload),
                         mp4_full_box({'s', 't', 't', 's'}, 0, stts)});
    // No list and an empty list differ: the first leaves the box out, the second writes an stss
    // with zero entries, which declares that no sample is a sync sample.
    if (sync) {
        Bytes stss;
        put_u32(stss, static_cast<std::uint32_t>(sync->size()));
        for (std::uint32_t number : *sync) {
            put_u32(stss, number);
        }
        put_bytes(body, mp4_full_box({'s', 't', 's', 's'}, 0, stss));
    }
    put_bytes(body, mp4_full_box({'s', 't', 's', 'c'}, 0, stsc));
    put_bytes(body, mp4_full_box({'s', 't', 's', 'z'}, 0, stsz));
    Bytes offset;
    put_u32(offset, 1);
    if (chunk_offset <= std::numeric_limits<std::uint32_t>::max()) {
        put_u32(offset, static_cast<std::uint32_t>(chunk_offset));
        put_bytes(body, mp4_full_box({'s', 't', 'c', 'o'}, 0, offset));
    } else {
        put_u64(offset, chunk_offset);
        put_bytes(body, mp4_full_box({'c', 'o', '6', '4'}, 0, offset));
    }
    return mp4_box({'s', 't', 'b', 'l'}, body);
}

// Reads a LEB128 value of at most 8 bytes; none when the bytes run out or it is longer.
std::optional<std::pair<std::uint64_t, std::size_t>> read_leb128(std::span<const std::uint8_t> in) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i >= in.size()) {
            return std::nullopt;
        }
        // Seven bits per byte, lowest group first, with the top bit marking that more follow. The
        // bytes 0x96 0x01 give 22 + (1 << 7) = 150 and a length of 2. Eight bytes carry 56 bits at
        // most, so the shift stays inside the 64-bit value.
        value |= static_cast<std::uint64_t>(in[i] & 0x7F) << (7 * i);
        if ((in[i] & 0x80) == 0) {
            return std::pair{value, i + 1};
        }
    }
    return std::nullopt;
}

} // namespace

// The stored size includes the 8 header bytes, so a 4-byte payload gives a box of size 12. The
// payload must be complete when it is passed in, since nothing goes back to correct the size.
Bytes mp4_box(FourCc type, std::span<const std::uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    put_u32(out, static_cast<std::uint32_t>(payload.size() + 8));
    put_fourcc(out, type);
    put_bytes(out, payload);
    return out;
}

// Like mp4_box with four more header bytes: a zero version and 24 flag bits, of which only the
// lowest 8 can be set here.
Bytes mp4_full_box(FourCc type, std::uint8_t flags, std::span<const std::uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size() + 12);
    put_u32(out, static_cast<std::uint32_t>(payload.size() + 12));
    put_fourcc(out, type);
    put_u8(out, 0);
    put_u8(out, 0);
    put_u8(out, 0);
    put_u8(out, flags);
    put_bytes(out, payload);
    return out;
}

// The payload is six 4-byte fields whatever the codec brand, so the box is 32 bytes long.
Bytes mp4_ftyp(FourCc codec_brand) {
    Bytes p;
    put_fourcc(p, {'i', 's', 'o', 'm'});
    put_u32(p, 0);
    put_fourcc(p, {'i', 's', 'o', 'm'});
    put_fourcc(p, {'i', 's', 'o', '2'});
    put_fourcc(p, codec_brand);
    put_fourcc(p, {'m', 'p', '4', '1'});
    return mp4_box({'f', 't', 'y', 'p'}, p);
}

// A fixed part of 78 bytes comes first and the codec's configuration box follows inside the same
// entry. Width and height have 16-bit fields here, so only their low 16 bits are stored.
Bytes mp4_visual_sample_entry(FourCc entry_type, FourCc config_type,
                              std::span<const std::uint8_t> config_payload, std::uint32_t width,
                              std::uint32_t height) {
    Bytes p;
    put_zeros(p, 6);
    // The data reference index counts from 1 and points at the single dref entry that mp4_moov
    // writes.
    put_u16(p, 1);
    put_zeros(p, 16);
    put_u16(p, width & 0xFFFF);
    put_u16(p, height & 0xFFFF);
    put_u32(p, 0x00480000);
    put_u32(p, 0x00480000);
    put_zeros(p, 4);
    put_u16(p, 1);
    put_zeros(p, 32);
    put_u16(p, 0x0018);
    put_u16(p, 0xFFFF);
    put_bytes(p, mp4_box(config_type, config_payload));
    return mp4_box(entry_type, p);
}

Bytes mp4_moov(std::span<const std::uint8_t> sample_entry, std::span<const std::uint32_t> sizes,
               std::optional<std::span<const std::uint32_t>> sync_samples,
               std::uint64_t chunk_offset, std::uint32_t width, std::uint32_t height,
               std::uint32_t fps) {
    // A time scale of zero would leave the durations without meaning, so a zero rate counts as one
    // frame per second.
    const std::uint32_t timescale = fps == 0 ? 1 : fps;
    const auto count = static_cast<std::uint32_t>(sizes.size());
    Bytes vmhd_payload(8, 0);
    // Flag 1 with no location string says that the media data lies in this same file.
    Bytes url = mp4_full_box({'u', 'r', 'l', ' '}, 1, {});
    Bytes dref_payload;
    put_u32(dref_payload, 1);
    put_bytes(dref_payload, url);
    Bytes dinf = mp4_box({'d', 'i', 'n', 'f'}, mp4_full_box({'d', 'r', 'e', 'f'}, 0, dref_payload));
    Bytes minf = mp4_box({'m', 'i', 'n', 'f'},
                         concat({mp4_full_box({'v', 'm', 'h', 'd'}, 1, vmhd_payload), dinf,
                                 stbl(sample_entry, sizes, sync_samples, chunk_offset)}));
    Bytes mdia = mp4_box({'m', 'd', 'i', 'a'}, concat({mdhd(timescale, count), hdlr(), minf}));
    Bytes trak = mp4_box({'t', 'r', 'a', 'k'}, concat({tkhd(count, width, height), mdia}));
    return mp4_box({'m', 'o', 'o', 'v'}, concat({mvhd(timescale, count), trak}));
}

Bytes mp4_av1_mdat_header(std::uint64_t packet_total) {
    Bytes out;
    // The size field includes the header, so the largest total in the short form is 4294967287,
    // giving 4294967295. Callers add the length of the returned header to the chunk offset, so
    // they need not know which form was chosen.
    if (packet_total + 8 <= std::numeric_limits<std::uint32_t>::max()) {
        put_u32(out, static_cast<std::uint32_t>(packet_total + 8));
        put_fourcc(out, {'m', 'd', 'a', 't'});
    } else {
        // A size of 1 announces that the real size follows the type as a 64-bit value; that form's
        // header is 16 bytes.
        put_u32(out, 1);
        put_fourcc(out, {'m', 'd', 'a', 't'});
        put_u64(out, packet_total + 16);
    }
    return out;
}

// Walks the OBUs of each packet by their own length fields. An OBU whose length is unreadable or
// runs past the packet ends the walk of that packet only, and the search goes on with the next
// one.
std::optional<Bytes> find_av1_sequence_header(std::span<const Av1Packet> packets) {
    for (const Av1Packet& packet : packets) {
        const std::span<const std::uint8_t> data = packet.bytes;
        std::size_t p = 0;
        while (p < data.size()) {
            const std::uint8_t h = data[p];
            // The payload or its size field starts after one header byte, or after two when the
            // extension bit is set.
            const std::size_t size_start = p + ((h & 0x04) != 0 ? 2 : 1);
            // An OBU without a size field runs to the end of its packet.
            std::size_t end = data.size();
            if ((h & 0x02) != 0) {
                if (size_start >= data.size()) {
                    break;
                }
                const auto leb = read_leb128(data.subspan(size_start));
                if (!leb) {
                    break;
                }
                // This cannot go below zero, since read_leb128 counts only bytes it found inside
                // the packet. Comparing the declared length with the room left, before any
                // addition, keeps a huge value from wrapping `end`.
                const std::uint64_t room = data.size() - size_start - leb->second;
                if (leb->first > room) {
                    break;
                }
                end = size_start + leb->second + static_cast<std::size_t>(leb->first);
            }
            // The type sits in bits 3 to 6: a header byte of 0x0A gives 0x08 >> 3 = 1, a sequence
            // header.
            if (((h & 0x78) >> 3) == 1) {
                return Bytes(data.begin() + static_cast<std::ptrdiff_t>(p),
                             data.begin() + static_cast<std::ptrdiff_t>(end));
            }
            if (end <= p) {
                break;
            }
            p = end;
        }
    }
    return std::nullopt;
}

Status mp4_av1_body(BufferedFile& out, std::span<const Av1Packet> packets, std::uint32_t width,
                    std::uint32_t height, std::uint32_t fps, std::uint8_t level_index) {
    if (packets.empty()) {
        return fail("no packets");
    }
    const std::optional<Bytes> sequence_header = find_av1_sequence_header(packets);
    if (!sequence_header) {
        return fail("no AV1 sequence header OBU");
    }
    // Four fixed bytes go ahead of the sequence header OBU. The mask keeps the level within its
    // five bits, so it cannot spill into the three bits above.
    Bytes av1c = {0x81, static_cast<std::uint8_t>(level_index & 0x1F), 0x0C, 0x00};
    put_bytes(av1c, *sequence_header);
    const Bytes entry =
        mp4_visual_sample_entry({'a', 'v', '0', '1'}, {'a', 'v', '1', 'C'}, av1c, width, height);
    std::vector<std::uint32_t> sync;
    std::vector<std::uint32_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].key_frame) {
            // Sync sample numbers count from 1: key frames at packets 0 and 120 are listed as 1
            // and 121.
            sync.push_back(static_cast<std::uint32_t>(i + 1));
        }
        sizes.push_back(static_cast<std::uint32_t>(packets[i].bytes.size()));
        total += packets[i].bytes.size();
    }
    const Bytes ftyp = mp4_ftyp({'a', 'v', '0', '1'});
    const Bytes mdat = mp4_av1_mdat_header(total);
    // The chunk offset depends on the size of the moov that contains it. A first build with offset
    // 0 measures that size and the second stores the real offset; both have the same length while
    // the offset fits in 32 bits.
    const std::size_t moov_size =
        mp4_moov(entry, sizes, std::span<const std::uint32_t>(sync), 0, width, height, fps).size();
    const Bytes moov = mp4_moov(entry, sizes, std::span<const std::uint32_t>(sync),
                                ftyp.size() + moov_size + mdat.size(), width, height, fps);
    // The chunk offset was computed for exactly this order, so nothing may be added or moved
    // between these parts.
    for (std::span<const std::uint8_t> part :
         {std::span<const std::uint8_t>(ftyp), std::span<const std::uint8_t>(moov),
          std::span<const std::uint8_t>(mdat)}) {
        if (Status written = out.write(part); !written) {
            return written;
        }
    }
    for (const Av1Packet& packet : packets) {
        if (Status written = out.write(packet.bytes); !written) {
            return written;
        }
    }
    return {};
}

Result<Bytes> avc_decoder_config(std::span<const std::uint8_t> sps,
                                 std::span<const std::uint8_t> pps) {
    if (sps.size() < 4) {
        return fail("SPS shorter than 4 bytes");
    }
    // The profile, compatibility and level bytes repeat those of the SPS, so a level changed in
    // the SPS beforehand shows up in both places. The fifth byte declares 4-byte NAL lengths, the
    // form mp4_write_sample writes, and the sixth a single SPS.
    Bytes out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    put_u16(out, static_cast<std::uint32_t>(sps.size()));
    put_bytes(out, sps);
    put_u8(out, 1);
    put_u16(out, static_cast<std::uint32_t>(pps.size()));
    put_bytes(out, pps);
    return out;
}

// The returned writer keeps a pointer to `file`, which must therefore stay in place and outlive
// it.
Result<AvcMp4Writer> mp4_avc_body(BufferedFile& file, std::span<const std::uint8_t> avcc,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    const Bytes ftyp = mp4_ftyp({'a', 'v', 'c', '1'});
    Bytes mdat;
    // The total is not known yet, so the 64-bit size form is always used, with a zero that
    // mp4_finish_avc overwrites later.
    put_u32(mdat, 1);
    put_fourcc(mdat, {'m', 'd', 'a', 't'});
    put_u64(mdat, 0);
    if (Status written = file.write(ftyp); !written) {
        return fail(written.error());
    }
    if (Status written = file.write(mdat); !written) {
        return fail(written.error());
    }
    AvcMp4Writer writer;
    writer.file = &file;
    writer.sample_entry =
        mp4_visual_sample_entry({'a', 'v', 'c', '1'}, {'a', 'v', 'c', 'C'}, avcc, width, height);
    // Marks the start of the mdat box, not of its first sample, which comes 16 header bytes later.
    writer.media_data_start = ftyp.size();
    writer.width = width;
    writer.height = height;
    writer.fps = fps == 0 ? 1 : fps;
    return writer;
}

// Sizes are recorded only after every NAL unit is written. A failure leaves bytes in the file that
// neither `sample_sizes` nor `total` counts, so the writer cannot be used for further samples
// after one.
Status mp4_write_sample(AvcMp4Writer& writer, std::span<const Bytes> nal_units) {
    std::uint64_t size = 0;
    for (const Bytes& nal : nal_units) {
        Bytes length;
        put_u32(length, static_cast<std::uint32_t>(nal.size()));
        if (Status written = writer.file->write(length); !written) {
            return written;
        }
        if (Status written = writer.file->write(nal); !written) {
            return written;
        }
        // The length prefix belongs to the sample: NAL units of 10 and 20 bytes make a sample of
        // 38.
        size += nal.size() + 4;
    }
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return fail("sample over 4 GiB");
    }
    writer.sample_sizes.push_back(static_cast<std::uint32_t>(size));
    writer.total += size;
    return {};
}

Status mp4_finish_avc(AvcMp4Writer&& writer) {
    if (writer.sample_sizes.empty()) {
        return fail("no samples");
    }
    BufferedFile& file = *writer.file;
    Bytes large_size;
    // The box size covers its 16-byte header. With the mdat at 32 and 100 bytes of samples, the
    // size is 116 and the moov goes to 148.
    put_u64(large_size, writer.total + 16);
    const Bytes moov =
        mp4_moov(writer.sample_entry, writer.sample_sizes, std::nullopt,
                 writer.media_data_start + 16, writer.width, writer.height, writer.fps);
    // Skips the 4-byte size marker and the type to reach the 64-bit size field.
    if (Status s = file.seek(writer.media_data_start + 8); !s) {
        return s;
    }
    if (Status s = file.write(large_size); !s) {
        return s;
    }
    // Back past the last sample; without this the moov would overwrite the first samples.
    if (Status s = file.seek(writer.media_data_start + 16 + writer.total); !s) {
        return s;
    }
    if (Status s = file.write(moov); !s) {
        return s;
    }
    return file.flush();
}

} // namespace kestrune
