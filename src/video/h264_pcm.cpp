/*
 * Encodes pictures as H.264 without compressing them: each macroblock is I_PCM and carries its raw
 * 4:2:0 samples, so there is no prediction or transform. The constructor builds the two parameter
 * sets once from the picture size, and each encode call then produces one IDR slice whose header
 * layout depends on the fields chosen there. BitWriter assembles the payload, and nal adds the
 * header byte and escapes the rest. The units carry neither start codes nor length prefixes.
 */
#include "video/h264_pcm.hpp"

#include <cstring>

namespace kestrune {

namespace {

// Writes bits most significant first. Bits reach bytes_ only in groups of eight, so a payload must
// be aligned before bytes appends to it or take hands it over; up to seven pending bits would
// otherwise be misplaced or lost.
class BitWriter {
  public:
    void bit(std::uint32_t b) {
        current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1));
        if (++filled_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            filled_ = 0;
        }
    }
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit(static_cast<std::uint32_t>((value >> i) & 1));
        }
    }
    // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its leading
    // one. For 25, v is 26 (11010) and length is 4, giving 000011010; 0 is the single bit 1.
    void ue(std::uint64_t value) {
        const std::uint64_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1) {
            ++length;
        }
        bits(0, length);
        bits(v, length + 1);
    }
    // Interleaves the signs for ue: 0, 1, -1, 2 become 0, 1, 2, 3.
    void se(std::int64_t value) {
        ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1)
                     : static_cast<std::uint64_t>(-2 * value));
    }
    bool aligned() const { return filled_ == 0; }
    void align_zero() {
        while (!aligned()) {
            bit(0);
        }
    }
    // Whole bytes once aligned.
    void bytes(const std::uint8_t* data, std::size_t n) {
        bytes_.insert(bytes_.end(), data, data + n);
    }
    // The stop bit is written even when already aligned, which then adds a full byte 0x80.
    void trailing() {
        bit(1);
        align_zero();
    }
    void reserve(std::size_t n) { bytes_.reserve(n); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

// Appends the RBSP with 0x03 inserted after every two zero bytes followed by 0..3. Runs of
// bytes without a zero, most of a picture, are copied whole.
void append_emulation_prevented(std::span<const std::uint8_t> rbsp,
                                std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    const std::size_t n = rbsp.size();
    out.resize(start + n + n / 2 + 1); // at most one 0x03 for every two bytes
    std::uint8_t* to = out.data() + start;
    const std::uint8_t* in = rbsp.data();
    std::size_t i = 0;
    int zeros = 0;
    while (i < n) {
        if (zeros == 0) {
            // Skipping ahead is possible only with no zeros pending; after a zero, the following
            // bytes are checked one at a time.
            const void* zero = std::memchr(in + i, 0, n - i);
            const std::size_t next =
                zero == nullptr
                    ? n
                    : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - in);
            std::memcpy(to, in + i, next - i);
            to += next - i;
            i = next;
            if (i == n) {
                break;
            }
        }
        const std::uint8_t b = in[i++];
        // Keeps start codes from appearing inside the payload: 00 00 01 becomes 00 00 03 01. The
        // count restarts but then includes the byte just written, so four zero bytes become 00 00
        // 03 00 00.
        if (zeros >= 2 && b <= 3) {
            *to++ = 3;
            zeros = 0;
        }
        *to++ = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // Trims the worst-case size to what was written. The single resize up front is what keeps the
    // raw output pointer valid throughout.
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::vector<std::uint8_t> nal(std::uint8_t header, const std::vector<std::uint8_t>& rbsp) {
    // The header stays outside the escaping; being non-zero in all uses here, it cannot begin a
    // run of zeros.
    std::vector<std::uint8_t> out = {header};
    append_emulation_prevented(rbsp, out);
    return out;
}

} // namespace

std::vector<std::uint8_t> add_emulation_prevention(std::span<const std::uint8_t> rbsp) {
    std::vector<std::uint8_t> out;
    append_emulation_prevented(rbsp, out);
    return out;
}

// Sizes are rounded up to whole macroblocks, so 1080 rows become 68 macroblock rows, or 1088
// lines. Width and height must be at least 1, because the counts are stored minus one.
H264PcmEncoder::H264PcmEncoder(std::uint32_t width, std::uint32_t height)
    : mb_cols_((width + 15) / 16), mb_rows_((height + 15) / 16) {
    BitWriter s;
    s.bits(66, 8);   // profile_idc: Baseline
    s.bits(0xC0, 8); // constraint_set0 and set1
    s.bits(52, 8);   // level_idc 5.2
    s.ue(0);         // seq_parameter_set_id
    s.ue(0);         // log2_max_frame_num_minus4
    s.ue(2);         // pic_order_cnt_type: output in decoding order
    s.ue(0);         // max_num_ref_frames
    s.bit(0);        // gaps_in_frame_num_value_allowed_flag
    s.ue(mb_cols_ - 1);
    s.ue(mb_rows_ - 1);
    s.bit(1); // frame_mbs_only_flag
    s.bit(1); // direct_8x8_inference_flag
    // Crop offsets count in steps of two luma samples for 4:2:0: 1088 coded lines for 1080 visible
    // give (1088 - 1080) / 2 = 4.
    const std::uint32_t crop_right = (mb_cols_ * 16 - width) / 2;
    const std::uint32_t crop_bottom = (mb_rows_ * 16 - height) / 2;
    const bool crop = crop_right != 0 || crop_bottom != 0;
    s.bit(crop ? 1 : 0);
    if (crop) {
        // The offsets go in the order left, right, top, bottom; padding lies only at the right and
        // bottom, so the other two are zero.
        s.ue(0);
        s.ue(crop_right);
        s.ue(0);
        s.ue(crop_bottom);
    }
    // VUI: full-range BT.601 samples, as converted
    s.bit(1);     // vui_parameters_present_flag
    s.bit(0);     // aspect_ratio_info_present_flag
    s.bit(0);     // overscan_info_present_flag
    s.bit(1);     // video_signal_type_present_flag
    s.bits(5, 3); // video_format: unspecified
    s.bit(1);     // video_full_range_flag
    s.bit(1);     // colour_description_present_flag
    s.bits(6, 8); // colour_primaries: SMPTE 170M
    s.bits(6, 8); // transfer_characteristics
    s.bits(6, 8); // matrix_coefficients
    s.bit(0);     // chroma_loc_info_present_flag
    s.bit(0);     // timing_info_present_flag
    s.bit(0);     // nal_hrd_parameters_present_flag
    s.bit(0);     // vcl_hrd_parameters_present_flag
    s.bit(0);     // pic_struct_present_flag
    s.bit(0);     // bitstream_restriction_flag
    s.trailing();
    sps_ = nal(0x67, s.take());

    BitWriter p;
    p.ue(0);  // pic_parameter_set_id
    p.ue(0);  // seq_parameter_set_id
    p.bit(0); // entropy_coding_mode_flag: CAVLC
    p.bit(0); // bottom_field_pic_order_in_frame_present_flag
    p.ue(0);  // num_slice_groups_minus1
    p.ue(0);  // num_ref_idx_l0_default_active_minus1
    p.ue(0);  // num_ref_idx_l1_default_active_minus1
    p.bit(0); // weighted_pred_flag
    p.bits(0, 2);
    p.se(0);  // pic_init_qp_minus26
    p.se(0);  // pic_init_qs_minus26
    p.se(0);  // chroma_qp_index_offset
    // This flag puts the deblocking field into the slice header; encode_picture writes that field
    // and must change together with it.
    p.bit(1); // deblocking_filter_control_present_flag
    p.bit(0); // constrained_intra_pred_flag
    p.bit(0); // redundant_pic_cnt_present_flag
    p.trailing();
    pps_ = nal(0x68, p.take());
}

std::vector<std::uint8_t> H264PcmEncoder::encode(const YuvPlanes& planes) {
    std::vector<std::uint8_t> picture = encode_picture(planes, idr_pic_id_);
    idr_pic_id_ ^= 1; // neighbouring IDR pictures differ
    return picture;
}

std::vector<std::uint8_t> H264PcmEncoder::encode_picture(const YuvPlanes& planes,
                                                         std::uint32_t idr_pic_id) const {
    const std::size_t stride = planes.luma_stride;
    const std::size_t chroma_stride = stride / 2;
    // The planes must cover the padded macroblock grid, not just the visible picture: a height of
    // 1080 needs 1088 luma rows. Anything smaller yields an empty result.
    if (stride < std::size_t{mb_cols_} * 16 || planes.luma_rows < mb_rows_ * 16 ||
        planes.y.size() < stride * planes.luma_rows ||
        planes.cb.size() < chroma_stride * (planes.luma_rows / 2) ||
        planes.cr.size() < chroma_stride * (planes.luma_rows / 2)) {
        return {};
    }
    BitWriter w;
    w.ue(0);      // first_mb_in_slice
    w.ue(7);      // slice_type: I, every slice of the picture
    w.ue(0);      // pic_parameter_set_id
    // Four bits wide because log2_max_frame_num_minus4 is 0 in the sequence parameter set.
    w.bits(0, 4); // frame_num
    w.ue(idr_pic_id);
    w.bit(0); // no_output_of_prior_pics_flag
    w.bit(0); // long_term_reference_flag
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc: off
    // A macroblock holds 256 luma and 2 x 64 chroma bytes, 384 in all, plus two bytes for the
    // 9-bit mb_type and its padding.
    w.reserve(16 + std::size_t{mb_cols_} * mb_rows_ * (384 + 2));
    for (std::uint32_t my = 0; my < mb_rows_; ++my) {
        for (std::uint32_t mx = 0; mx < mb_cols_; ++mx) {
            w.ue(25); // mb_type I_PCM
            // I_PCM samples start on a byte boundary, which also lets whole rows be copied instead
            // of single bits.
            w.align_zero();
            for (std::size_t r = 0; r < 16; ++r) {
                w.bytes(planes.y.data() + (my * 16 + r) * stride + mx * 16, 16);
            }
            // All of Cb precedes Cr. Chroma has half the resolution each way, so the macroblock at
            // mx = 2, my = 1 starts at luma column 32, row 16, but at chroma column 16, row 8.
            for (const auto* plane : {&planes.cb, &planes.cr}) {
                for (std::size_t r = 0; r < 8; ++r) {
                    w.bytes(plane->data() + (my * 8 + r) * chroma_stride + mx * 8, 8);
                }
            }
        }
    }
    w.trailing();
    return nal(0x65, w.take());
}

} // namespace kestrune
