/*
 * Turns pictures held in memory into PNG, WebP or JPEG bytes, and writes PNG bytes to disk. The C
 * libraries read the pixels through raw pointers, so each encoder first compares the buffer's size
 * with the stated width and height. Ordinary PNG output takes one of two routes: a block encoder
 * when png_rows_want_blocks asks for it, otherwise libpng. libpng and libjpeg report errors
 * through callbacks that longjmp, and the code around each setjmp is kept in a small function of
 * its own; whatever the library, a failure reaches the caller as a Result with a text.
 */
#include "raster/encoding.hpp"

#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "raster/png_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace kestrune {
namespace {

void check_buffer_size(std::uint32_t width, std::uint32_t height, std::size_t channels,
                       std::size_t size, const char* what) {
    // The product is taken in 64 bits: a 70000 x 70000 RGBA picture needs 19,600,000,000 bytes,
    // which would wrap in 32 bits and let a far smaller buffer pass.
    const std::uint64_t expected = std::uint64_t{width} * height * channels;
    check_invariant(size == expected, what);
}

void check_rgba_size(const RgbaPicture& picture) {
    check_buffer_size(picture.width, picture.height, 4, picture.pixels.size(), "RGBA buffer size");
}

// What one PNG encode writes: 8 bits a channel, `channels` channels of the colour type.
struct PngRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Must agree with `channels`: libpng reads each row by the colour type, while the row step in
    // encode_png_into comes from the channel count.
    int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    std::size_t channels = 4;
    // Borrowed from the picture, which must outlive the encode. Rows are packed, with no padding
    // between them.
    const std::uint8_t* pixels = nullptr;
};

// Given to libpng both as its error pointer and as its output pointer, so png_fail finds where to
// leave its text and png_write_bytes finds the vector. The message is a fixed array so that it can
// still be stored when memory has run out.
struct PngWriteContext {
    std::vector<std::uint8_t>* out = nullptr;
    char message[256] = {};
};

// Longer texts are cut to 255 characters; the result is terminated in any case.
void set_message(PngWriteContext& context, const char* text) {
    std::snprintf(context.message, sizeof context.message, "%s", text);
}

// Growing the vector can throw, and a C++ exception must not travel through libpng's C frames. The
// failure is therefore caught, noted in a flag and handed to png_error, which ends in png_fail and
// does not return.
void png_write_bytes(png_structp png, png_bytep data, std::size_t length) {
    auto* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        context->out->insert(context->out->end(), data, data + length);
    } catch (...) {
        failed = true;
    }
    // Leave libpng by its own error path, outside the handler.
    if (failed) {
        png_error(png, "out of memory");
    }
}

// The bytes are already in the vector, so there is nothing to flush. The empty function is still
// needed: given a null one, libpng may use its default, which treats the output pointer as a FILE.
void png_flush_bytes(png_structp /*png*/) {}

// libpng requires that its error callback does not return. The text is copied before the jump,
// because it may lie in a frame that the jump discards.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    set_message(*context, message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped; without a callback libpng would print them to stderr.
void png_warn(png_structp /*png*/, png_const_charp /*message*/) {}

// libpng reports failures by longjmp into this frame, so no object with a destructor may live
// here: the output vector belongs to the caller.
bool encode_png_into(const PngRaster& picture, PngWriteContext& context) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_warn);
    if (png == nullptr) {
        set_message(context, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        set_message(context, "cannot create the PNG header");
        return false;
    }
    // Errors raised by the calls below come back here as a non-zero value. `png` and `info` are
    // set before the setjmp and not changed until they are destroyed, so both can still be
    // released here. The output vector may then hold part of a PNG, which encode_png_raster
    // discards.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, png_write_bytes, png_flush_bytes);
    png_set_IHDR(png, info, picture.width, picture.height, 8, picture.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Bytes from one row to the next: an RGBA picture 3 pixels wide has a stride of 12, so row 2
    // starts at byte 24. The widening comes before the multiplication, so a wide picture does not
    // wrap in 32 bits.
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        png_write_row(png, picture.pixels + row * stride);
    }
    // With no info passed, no text or time chunk follows the pixels, only the end chunk.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The switch has no default, so a compiler that warns about unhandled enum values will point out a
// code added by a newer library. Until then such a code gives "unknown error".
const char* webp_error_text(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_OK:
        return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory for the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER:
        return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
        return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
        return "aborted";
    // Marks the end of the enum and is not an error in itself.
    case VP8_ENC_ERROR_LAST:
        break;
    }
    return "unknown error";
}

Error webp_failure(const char* cause) {
    return Error(cause).with_context("In-memory WebP encode failed");
}

// Picks the route for a raster whose size the caller has already checked. Both routes add
// `failure_text` to their error, so the context reads the same whichever one ran.
Result<std::vector<std::uint8_t>> encode_png_raster(const PngRaster& raster,
                                                    const char* failure_text) {
    if (png_rows_want_blocks(raster.width, raster.height, raster.channels)) {
        // The false leaves out the sRGB chunk that encode_png_rgb asks for.
        Result<std::vector<std::uint8_t>> blocks = encode_png_in_blocks(
            {raster.width, raster.height, static_cast<std::uint8_t>(raster.channels), false,
             raster.pixels});
        if (!blocks) {
            return fail(blocks.error().with_context(failure_text));
        }
        return blocks;
    }
    std::vector<std::uint8_t> out;
    PngWriteContext context;
    context.out = &out;
    if (!encode_png_into(raster, context)) {
        return fail(Error(context.message).with_context(failure_text));
    }
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaPicture& picture) {
    check_rgba_size(picture);
    return encode_png_raster(
        {picture.width, picture.height, PNG_COLOR_TYPE_RGB_ALPHA, 4, picture.pixels.data()},
        "In-memory RGBA PNG encode failed");
}

Result<std::vector<std::uint8_t>> encode_png_gray(const GrayPicture& picture) {
    check_buffer_size(picture.width, picture.height, 1, picture.pixels.size(), "grey buffer size");
    return encode_png_raster(
        {picture.width, picture.height, PNG_COLOR_TYPE_GRAY, 1, picture.pixels.data()},
        "In-memory grey PNG encode failed");
}

Result<std::vector<std::uint8_t>> encode_png_gray_quick(const GrayPicture& picture) {
    check_buffer_size(picture.width, picture.height, 1, picture.pixels.size(), "grey buffer size");
    // The widest picture that goes on to the block encoder is 2147483646 pixels; an empty one
    // never does.
    if (picture.width == 0 || picture.height == 0 || picture.width >= (1U << 31) - 1) {
        return encode_png_gray(picture); // the library's own refusal or limits
    }
    // png_rows_want_blocks is not asked here, so small pictures are encoded in blocks too.
    Result<std::vector<std::uint8_t>> png = encode_png_in_blocks(
        {picture.width, picture.height, 1, false, picture.pixels.data(), /*quick=*/true});
    if (!png) {
        return fail(png.error().with_context("In-memory grey PNG encode failed"));
    }
    return png;
}

Result<std::vector<std::uint8_t>> encode_webp_rgba(const RgbaPicture& picture) {
    check_rgba_size(picture);
    // Past this the library refuses the picture anyway, and the stride no longer fits an int.
    if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION) {
        return fail(webp_failure(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
    }
    WebPConfig config;
    WebPPicture pic;
    // Both calls return 0 when the header and the linked library do not match, and the structs
    // cannot be used then. With lossless set below, the 70 governs how hard the encoder works on
    // size, not how much detail is lost.
    if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.0F) == 0 || WebPPictureInit(&pic) == 0) {
        return fail(webp_failure("library version mismatch"));
    }
    config.lossless = 1;
    // Without this the encoder may change the colour of fully transparent pixels to compress
    // better.
    config.exact = 1;
    // Must be set before the import, which otherwise converts the pixels to YUV and loses colour
    // precision.
    pic.use_argb = 1;
    pic.width = static_cast<int>(picture.width);
    pic.height = static_cast<int>(picture.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // At the largest width let through, 16383, the stride is 65532 and fits an int. A failed
    // import stops the chain, so WebPEncode never runs on a picture without pixels.
    const bool ok = WebPPictureImportRGBA(&pic, picture.pixels.data(),
                                          static_cast<int>(picture.width * 4)) != 0 &&
                    WebPEncode(&config, &pic) != 0;
    // Copied out first, so that one WebPPictureFree can serve success and failure alike.
    const WebPEncodingError code = pic.error_code;
    WebPPictureFree(&pic);
    if (!ok) {
        // The writer's buffer is separate from the picture's, and a failed encode may already have
        // put bytes in it.
        WebPMemoryWriterClear(&writer);
        return fail(webp_failure(webp_error_text(code)));
    }
    std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

Result<std::vector<std::uint8_t>> encode_png_rgb(const RgbPicture& picture) {
    check_invariant(picture.pixels.size() == std::size_t{picture.width} * picture.height * 3,
                    "RGB buffer size");
    if (png_rows_want_blocks(picture.width, picture.height, 3)) {
        // the same sRGB chunk the library's simple writer puts before the pixels
        Result<std::vector<std::uint8_t>> blocks =
            encode_png_in_blocks({picture.width, picture.height, 3, true, picture.pixels.data()});
        if (!blocks) {
            return fail(blocks.error().with_context("In-memory RGB PNG encode failed"));
        }
        return blocks;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    // Builds the error while `image` still holds its message, and only then frees what libpng
    // attached to it.
    const auto fail_with = [&image] {
        const Error cause(image.message[0] != '\0' ? image.message : "unknown error");
        png_image_free(&image);
        return fail(cause.with_context("In-memory RGB PNG encode failed"));
    };
    // The first call has no buffer and only measures the PNG; the second writes it. The row stride
    // of 0 tells libpng that rows are packed, here width * 3 bytes.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr) ==
        0) {
        return fail_with();
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(), 0,
                                  nullptr) == 0) {
        return fail_with();
    }
    // The second call sets `size` to the bytes it really wrote, so the vector is cut to that.
    bytes.resize(size);
    return bytes;
}

namespace {

struct JpegFailure {
    // Must stay the first member: libjpeg hands back only the address of this manager, and
    // jpeg_failed casts it to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // JMSG_LENGTH_MAX is the room that format_message expects.
    char text[JMSG_LENGTH_MAX];
};

// libjpeg would exit() on an error; jump back instead. Nothing with a destructor lives
// between the setjmp and the jump.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->text);
    std::longjmp(failure->jump, 1);
}

// Returns false with failure.text filled on an error; `buffer` is malloc'ed by libjpeg.
bool compress_rgb(const RgbPicture& picture, JpegFailure& failure, unsigned char** buffer,
                  unsigned long* size) {
    jpeg_compress_struct cinfo;
    // jpeg_std_error fills in every handler, so error_exit has to be replaced after it.
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_failed;
    // Set before jpeg_create_compress, because creation itself can report an error.
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Picks the file's colour space from in_color_space, so that must be set already; the quality
    // comes afterwards, since the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{picture.width} * 3;
    // jpeg_write_scanlines advances next_scanline, which is why the loop has no counter of its
    // own.
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

// A buffer of the wrong size is an ordinary error here, not a broken invariant as in the PNG and
// WebP encoders.
Result<std::vector<std::uint8_t>> encode_jpeg_rgb(const RgbPicture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 3) {
        return fail("JPEG encode failed: empty picture");
    }
    JpegFailure failure{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress_rgb(picture, failure, &buffer, &size);
    // Kept out of compress_rgb, whose frame libjpeg may leave by longjmp, which would skip the
    // vector's destructor.
    std::vector<std::uint8_t> bytes;
    if (ok) {
        bytes.assign(buffer, buffer + size);
    }
    std::free(buffer);
    if (!ok) {
        return fail(std::string("JPEG encode failed: ") + failure.text);
    }
    return bytes;
}

namespace {

// The disk is touched only once encoding has succeeded, so a failed encode leaves an existing file
// at `path` as it was.
Status write_encoded(const std::filesystem::path& path, Result<std::vector<std::uint8_t>> encoded) {
    if (!encoded) {
        return fail(encoded.error());
    }
    return write_file_atomic(path, *encoded);
}

} // namespace

Status write_png_file(const std::filesystem::path& path, const GrayPicture& picture) {
    return write_encoded(path, encode_png_gray(picture));
}
Status write_png_file(const std::filesystem::path& path, const RgbPicture& picture) {
    return write_encoded(path, encode_png_rgb(picture));
}
Status write_png_file(const std::filesystem::path& path, const RgbaPicture& picture) {
    return write_encoded(path, encode_png_rgba(picture));
}

} // namespace kestrune
