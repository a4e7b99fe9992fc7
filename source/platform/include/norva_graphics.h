/* Vector graphics over Cairo: contexts, sources, paths (lines, rectangles,
 * arcs), text, linear gradients and image surfaces with alpha. Coordinates
 * are doubles in pixels, origin at the top left, y growing downward; a
 * coordinate is held within +-4194304 pixels, where Cairo's fixed point still
 * holds it. Every _create has its _destroy; a context from a view
 * belongs to the view and is not destroyed by the caller.
 * All calls here: [drawing thread] (or any one thread that owns the context).
 * A null context, surface or pattern is ignored; non-finite coordinates are
 * dropped before they reach Cairo.
 */
#ifndef NORVA_GRAPHICS_H
#define NORVA_GRAPHICS_H

#include "norva_box.h"

NORVA_BEGIN_C

typedef struct t_jrgba {
    double red, green, blue, alpha; /* each 0..1 */
} t_jrgba;

typedef struct t_jgraphics t_jgraphics;
typedef struct t_jsurface t_jsurface;
typedef struct t_jpattern t_jpattern;

/* The drawing context of a view, valid during one paint. */
NORVA_API t_jgraphics* patcherview_get_jgraphics(t_object* view);

NORVA_API void jgraphics_set_source_jrgba(t_jgraphics* g, const t_jrgba* c);
NORVA_API void jgraphics_set_source_rgba(t_jgraphics* g, double r, double gr, double b, double a);
NORVA_API void jgraphics_set_source(t_jgraphics* g, t_jpattern* p);
NORVA_API void jgraphics_rectangle(t_jgraphics* g, double x, double y, double w, double h);
/* Fills the rectangle with the source at once, leaving the path as it was. */
NORVA_API void jgraphics_rectangle_fill_fast(t_jgraphics* g, double x, double y, double w,
                                             double h);
/* Fills the current path and empties it. */
NORVA_API void jgraphics_fill(t_jgraphics* g);
NORVA_API void jgraphics_move_to(t_jgraphics* g, double x, double y);
NORVA_API void jgraphics_line_to(t_jgraphics* g, double x, double y);
/* Strokes the current path with the current line width (1) and empties it. */
NORVA_API void jgraphics_stroke(t_jgraphics* g);
/* Pixels, >= 0; a negative or non-finite width is ignored. */
NORVA_API void jgraphics_set_line_width(t_jgraphics* g, double w);
/* How the open ends of a stroked line are drawn: flat at the end point (the
 * default), rounded by a half circle, or squared by half the line width. */
enum { NORVA_LINE_CAP_BUTT = 0, NORVA_LINE_CAP_ROUND = 1, NORVA_LINE_CAP_SQUARE = 2 };
/* Other values are ignored. */
NORVA_API void jgraphics_set_line_cap(t_jgraphics* g, long cap);
/* A straight segment back to the start of the current piece of path, joined
 * to it as a stroke joins any corner. */
NORVA_API void jgraphics_close_path(t_jgraphics* g);

/* Arcs of the circle of centre (xc, yc) and `radius` pixels, from angle a1 to
 * angle a2 in radians. Angle 0 points along +x and angles grow toward +y, so
 * on screen jgraphics_arc turns clockwise and jgraphics_arc_negative
 * counter-clockwise. When the path has a current point, a straight line
 * joins it to the arc's start; the arc's end becomes the current point.
 * jgraphics_arc draws from a1 onward until it reaches a2 going clockwise (a2
 * below a1 goes round to the same angle a turn later); the turning is at most
 * one whole circle, since more would draw the same circle again. A radius of
 * 0 or less gives the centre point alone; the radius is held within
 * 2097152 pixels. */
NORVA_API void jgraphics_arc(t_jgraphics* g, double xc, double yc, double radius, double a1,
                             double a2);
NORVA_API void jgraphics_arc_negative(t_jgraphics* g, double xc, double yc, double radius,
                                      double a1, double a2);

/* Text. A context draws in one font at a time: until jgraphics_set_font, the
 * host's sans-serif face at 10 pixels. Text is UTF-8; an invalid byte is drawn
 * and measured as U+FFFD, the replacement character. */
enum { NORVA_FONT_REGULAR = 0, NORVA_FONT_BOLD = 1 };
/* The font of the text that follows: a family name as the system's font
 * configuration knows it (null, empty or not valid UTF-8: "sans-serif"; a
 * name with no font falls back to a face of the system's choosing), a weight
 * (NORVA_FONT_ values; others read as regular) and a size in pixels, the font's
 * em (for most faces about the distance from a capital's top to the lowest
 * descender). A size that is not finite or not above 0 keeps the previous
 * one; a size above NORVA_BOX_MAX_SIDE is held to it. */
NORVA_API void jgraphics_set_font(t_jgraphics* g, const char* family, long weight, double size);

/* How much room a text takes in the context's font, in pixels. `width` is
 * the advance: from the starting point to where the next text would start.
 * `ascent` and `descent` are the font's, whatever the text: how far above and
 * below the baseline its tallest and deepest glyphs reach, and `height` is
 * their sum; one line of any text fits in `height`, so a box can centre a
 * number without its height changing with its digits. */
typedef struct t_jtext_measure {
    double width, height; /* pixels, >= 0 */
    double ascent;        /* pixels above the baseline, >= 0 */
    double descent;       /* pixels below the baseline, >= 0 */
} t_jtext_measure;
/* Fills *out; an empty text has the width 0. NORVA_ERR_INVALID_PTR, *out
 * unchanged, for a null context, text or out. */
NORVA_API t_err jgraphics_text_measure(t_jgraphics* g, const char* utf8, t_jtext_measure* out);
/* Draws the text with the source, starting at the current point (or at 0, 0
 * without one), on its baseline; the current point moves to the text's end,
 * so that more text goes on after it. The path otherwise stays as it was. */
NORVA_API void jgraphics_show_text(t_jgraphics* g, const char* utf8);

/* Linear gradients along (x0, y0) -> (x1, y1). Destroy with
 * jgraphics_pattern_destroy. */
NORVA_API t_jpattern* jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1);
NORVA_API void jgraphics_pattern_add_color_stop_rgba(t_jpattern* p, double offset, double r,
                                                     double g, double b, double a);
/* Sets where, between each two neighbouring stops of the pattern, the blend
 * is half way from the first colour to the second, as a proportion of the
 * distance between them: a stop of the two colours' mean goes there. 0.5
 * keeps the blend linear; smaller values bring the second colour in sooner,
 * larger ones hold the first colour longer, and 0 or 1 make a hard edge at
 * one end. Call it once, after the stops are added; values outside 0..1 are
 * held to it, a non-finite one changes nothing, and so does a pattern of
 * fewer than two stops. */
NORVA_API void jgraphics_pattern_add_color_for_proportion(t_jpattern* p, double proportion);
NORVA_API void jgraphics_pattern_destroy(t_jpattern* p);

/* The colour `over` laid on `base` by its own alpha (the usual "over"
 * rule): an opaque `over` gives `over` itself, a transparent one gives
 * `base`, and between them each channel is the two colours' mean weighted by
 * their share of the result, whose alpha is over.a + base.a * (1 - over.a).
 * Channels are read held to 0..1; a null colour reads as transparent black,
 * and two transparent colours give transparent black. */
NORVA_API t_jrgba jgraphics_jrgba_overlay(const t_jrgba* base, const t_jrgba* over);
NORVA_API void jrgba_copy(t_jrgba* dest, const t_jrgba* src);
/* Fills `dest` from the host's box colour palette, indexes 0..16 (others are
 * clamped into that range). */
NORVA_API void set_jrgba_from_boxcolor_index(long index, t_jrgba* dest);

/* Image surfaces: format 0 is 32-bit colour with alpha. A width or height
 * below 1 is made 1. Null on failure. */
NORVA_API t_jsurface* jgraphics_image_surface_create(long format, long width, long height);
NORVA_API long jgraphics_image_surface_get_width(t_jsurface* s);
NORVA_API long jgraphics_image_surface_get_height(t_jsurface* s);
/* Sets one pixel (unpremultiplied colour); points outside are ignored. */
NORVA_API void jgraphics_image_surface_set_pixel(t_jsurface* s, long x, long y, t_jrgba c);
/* Shifts the pixels inside (x, y, w, h) by (dx, dy); the exposed strip keeps
 * unspecified content. `exposed` may be null. */
NORVA_API void jgraphics_image_surface_scroll(t_jsurface* s, long x, long y, long w, long h,
                                              long dx, long dy, t_rect* exposed);
/* Draws the source rectangle of the image into the destination rectangle. */
NORVA_API void jgraphics_image_surface_draw(t_jgraphics* g, t_jsurface* s, t_rect src, t_rect dst);
/* A context drawing into the surface; destroy with jgraphics_destroy before or
 * after the surface (the context keeps it alive). */
NORVA_API t_jgraphics* jgraphics_create(t_jsurface* s);
NORVA_API void jgraphics_destroy(t_jgraphics* g);
NORVA_API void jgraphics_surface_destroy(t_jsurface* s);

NORVA_END_C

#endif
