// A region of a frame as its consumers take it: a PNG file written with
// libpng at a speed the caller picks, or raw RGBA bytes. Both unpremultiply
// as the whole-image PNG writer does, so that a region reads back as the same
// pixels as the whole image would.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "norva_frames.h"

namespace norva {
namespace {

// A premultiplied ARGB word to RGBA bytes: each colour channel scaled back
// by its alpha, rounded to nearest, and 0 where the pixel is clear.
inline void unpremultiply(uint32_t px, unsigned char* out) {
    const uint32_t a = px >> 24;
    if (a == 255) {
        out[0] = uint8_t(px >> 16);
        out[1] = uint8_t(px >> 8);
        out[2] = uint8_t(px);
        out[3] = 255;
        return;
    }
    if (a == 0) {
        std::memset(out, 0, 4);
        return;
    }
    auto un = [a](uint32_t c) { return uint8_t((c * 255 + a / 2) / a); };
    out[0] = un((px >> 16) & 0xff);
    out[1] = un((px >> 8) & 0xff);
    out[2] = un(px & 0xff);
    out[3] = uint8_t(a);
}

void unpremultiply_row(const uint32_t* px, size_t n, unsigned char* out) {
    for (size_t i = 0; i < n; i++) unpremultiply(px[i], out + 4 * i);
}

bool region_fits(const FrameRegion& r) {
    return !r.rect.empty() && r.pixels.size() == size_t(r.rect.width) * size_t(r.rect.height);
}

// libpng's writes go to a string; a failed append ends the file through
// libpng's own error path, never an exception through C frames.
void append_bytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}
void no_flush(png_structp) {}
void quiet_warning(png_structp, png_const_charp) {}
// libpng's errors jump back to encode_rows, which reports them as false.
[[noreturn]] void jump_on_error(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}

// The rows through libpng. No object with a destructor lives in this frame,
// since an error leaves it by a long jump.
bool encode_rows(const FrameRegion& r, int level, unsigned char* row, std::string* out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, png_uint_32(r.rect.width), png_uint_32(r.rect.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level < 0 ? 0 : level > 9 ? 9 : level);
    // The Up filter alone: a box's rows mostly repeat the row above, which it
    // turns into runs of zeros, at a fraction of the cost of trying every
    // filter; deflating those as runs makes files as small as the
    // whole-image writer's at a quarter of its time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < r.rect.height; y++) {
        unpremultiply_row(r.pixels.data() + long(y) * r.rect.width, size_t(r.rect.width), row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool region_png(const FrameRegion& region, int level, std::string* out) {
    if (!out) return false;
    out->clear();
    if (!region_fits(region)) return false;
    try {
        std::string row(size_t(region.rect.width) * 4, '\0');
        if (encode_rows(region, level, reinterpret_cast<unsigned char*>(row.data()), out))
            return true;
    } catch (const std::bad_alloc&) {
    }
    out->clear();
    return false;
}

bool region_rgba(const FrameRegion& region, std::string* out) {
    if (!out) return false;
    out->clear();
    if (!region_fits(region)) return false;
    try {
        out->resize(region.pixels.size() * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    unpremultiply_row(region.pixels.data(), region.pixels.size(),
                      reinterpret_cast<unsigned char*>(out->data()));
    return true;
}

}  // namespace norva
