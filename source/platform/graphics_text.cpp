// jgraphics text over Cairo's own text calls: the font of a context, measuring
// and drawing one line of UTF-8, so that a box can draw its value as text.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "graphics_common.h"
#include "jgraphics_impl.h"
#include "pixel_handover.h"
#include "rect_path.h"

using norva::detail::before_cairo_draws;
using norva::detail::record_call;

namespace {

// The length of the valid UTF-8 sequence at s[0..n), 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < len; i++)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return len;
}

// The text with each byte that begins no valid sequence replaced by U+FFFD.
// Cairo refuses invalid UTF-8 by putting the whole context into an error
// state, after which it draws nothing more, so none may reach it.
std::string valid_utf8(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        if (size_t len = utf8_sequence(s + i, n - i)) {
            out.append(text + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i++;
        }
    }
    return out;
}

bool is_valid_utf8(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(s + i, n - i);
        if (!len) return false;
        i += len;
    }
    return true;
}

}  // namespace

void jgraphics_set_font(t_jgraphics* g, const char* family, long weight, double size) {
    if (!g) return;
    record_call(g, "set_font", {double(weight), size});
    const char* face = family && *family && is_valid_utf8(family) ? family : "sans-serif";
    cairo_select_font_face(
        g->cr, face, CAIRO_FONT_SLANT_NORMAL,
        weight == NORVA_FONT_BOLD ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // Glyphs are drawn through images of their size: one far beyond the
    // largest box would cost memory for pixels no box shows.
    if (std::isfinite(size) && size > 0)
        cairo_set_font_size(g->cr, std::min(size, double(NORVA_BOX_MAX_SIDE)));
}

t_err jgraphics_text_measure(t_jgraphics* g, const char* utf8, t_jtext_measure* out) {
    if (!g || !utf8 || !out) return NORVA_ERR_INVALID_PTR;
    record_call(g, "text_measure", {double(std::strlen(utf8))});
    cairo_font_extents_t fe{};
    cairo_font_extents(g->cr, &fe);
    cairo_text_extents_t te{};
    const std::string text = valid_utf8(utf8);
    if (!text.empty()) cairo_text_extents(g->cr, text.c_str(), &te);
    out->width = std::max(0.0, te.x_advance);
    out->ascent = std::max(0.0, fe.ascent);
    out->descent = std::max(0.0, fe.descent);
    out->height = out->ascent + out->descent;
    return NORVA_ERR_NONE;
}

void jgraphics_show_text(t_jgraphics* g, const char* utf8) {
    if (!g || !utf8) return;
    record_call(g, "show_text", {double(std::strlen(utf8))});
    const std::string text = valid_utf8(utf8);
    if (text.empty()) return;
    norva::detail::path_to_cairo(g);  // the current point is the path's
    before_cairo_draws(g);
    // Cairo starts at 0, 0 without a current point and leaves the path as it
    // was but for the current point, which it moves to the text's end.
    cairo_show_text(g->cr, text.c_str());
    g->path_pending = true;
}
