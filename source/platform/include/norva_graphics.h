/* Vector graphics over Cairo: contexts, sources, paths, linear gradients and
 * image surfaces with alpha. Coordinates are doubles, origin at the top left,
 * y growing downward. Every _create has its _destroy; a context from a view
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
NORVA_API void jgraphics_set_line_width(t_jgraphics* g, double w);

/* Linear gradients along (x0, y0) -> (x1, y1). Destroy with
 * jgraphics_pattern_destroy. */
NORVA_API t_jpattern* jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1);
NORVA_API void jgraphics_pattern_add_color_stop_rgba(t_jpattern* p, double offset, double r,
                                                     double g, double b, double a);
/* Applies a proportion 0..1 to a pattern's stops: see the implementation's
 * comment for the rule. */
NORVA_API void jgraphics_pattern_add_color_for_proportion(t_jpattern* p, double proportion);
NORVA_API void jgraphics_pattern_destroy(t_jpattern* p);

/* The colour `over` laid on `base` by its own alpha: see the implementation
 * for the rule. */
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
