// Views a box paints into: an ARGB image (at a whole pixel scale) or an SVG file
// of the box's size, with an optional log of every drawing call and the count
// of the frames consumers take; and box_paint, which runs one paint.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "fill_batch.h"
#include "frame_damage.h"
#include "internal.h"
#include "jgraphics_impl.h"
#include "rect_path.h"

namespace norva {
namespace {

class ViewImpl;

// The object a paint handler receives as its view.
struct ViewObject {
    t_object ob;
    ViewImpl* owner;
};

t_class* view_class() {
    static t_class* c = detail::host_class("patcherview");
    return c;
}

// A side in pixels from a box side: at least 1, at most Cairo's image limit,
// a fraction rounded up so the whole box lands on the image.
constexpr double kMaxSide = 32767.0;
constexpr double kMaxScaledPixels = double(NORVA_BOX_MAX_SIDE) * double(NORVA_BOX_MAX_SIDE);
int pixels_for(double side) {
    if (!std::isfinite(side) || side < 1) return 1;
    return int(std::min(std::ceil(side), kMaxSide));
}
double sane_side(double side) { return std::isfinite(side) && side > 0 ? side : 0; }

class ViewImpl final : public View {
public:
    ViewImpl(Kind kind, const std::string& svg_path) : kind_(kind), svg_path_(svg_path) {
        vob_.ob.cls = view_class();
        vob_.ob.impl = nullptr;
        vob_.owner = this;
    }
    ~ViewImpl() override {
        detail::jgraphics_free(g_);
        if (surface_) cairo_surface_destroy(surface_);
    }

    // Makes a surface of this size unless the current one already has it.
    // On failure the view has no surface until a later resize succeeds, and
    // status() says why.
    bool resize(double width, double height) {
        width_ = sane_side(width);
        height_ = sane_side(height);
        // A box too large for Cairo's image at the asked scale is painted
        // whole at a smaller one rather than cut, and no scale makes an image
        // of more pixels than the largest box has at scale 1.
        paint_scale_ = kind_ == Kind::image ? scale_ : 1;
        while (paint_scale_ > 1 && !fits(paint_scale_)) paint_scale_--;
        int pw = pixels_for(width_ * paint_scale_), ph = pixels_for(height_ * paint_scale_);
        if (surface_ && pw == pw_ && ph == ph_) return true;
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = nullptr;
        pw_ = pw;
        ph_ = ph;
        remade_ = true;
        columns_held_ = false;
        if (kind_ == Kind::image && detail::image_refused(4.0 * pw * ph)) {
            status_ = CAIRO_STATUS_NO_MEMORY;
            return false;
        }
        surface_ = kind_ == Kind::image
                       ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph)
                       : cairo_svg_surface_create(svg_path_.c_str(), width_ > 0 ? width_ : 1,
                                                  height_ > 0 ? height_ : 1);
        detail::count_graphics_object();
        status_ = cairo_surface_status(surface_);
        if (status_ == CAIRO_STATUS_SUCCESS) return true;
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return false;
    }
    bool fits(int s) const {
        const double w = std::ceil(width_ * s), h = std::ceil(height_ * s);
        return w <= kMaxSide && h <= kMaxSide && w * h <= kMaxScaledPixels;
    }
    cairo_status_t status() const { return status_; }
    int pixel_width() const { return pw_; }
    int pixel_height() const { return ph_; }

    // A fresh context for one paint, clipped to the box, on a cleared image.
    t_jgraphics* begin_paint() {
        // The image still holds the frame whose columns are kept when
        // nothing has handed its pixels over since that paint ended.
        const t_pixel_sync* was = surface_ ? detail::find_pixel_sync(surface_) : nullptr;
        const bool held = columns_held_ && was && was->touches == columns_touches_;
        columns_held_ = false;
        detail::jgraphics_free(g_);
        g_ = surface_ ? detail::jgraphics_wrap(surface_, width_, height_) : nullptr;
        if (!g_) return nullptr;
        if (paint_scale_ != 1) {
            // The box draws in its own pixels on a scaled context. The direct
            // fill writes device pixels and knows no transform, so at any
            // other scale than 1 every fill is Cairo's.
            g_->pixels = nullptr;
            g_->scale = paint_scale_;
            cairo_reset_clip(g_->cr);
            cairo_scale(g_->cr, paint_scale_, paint_scale_);
            cairo_rectangle(g_->cr, 0, 0, width_, height_);
            cairo_clip(g_->cr);
        }
        if (kind_ == Kind::image) {
            // Where the clip is the whole image, the clear waits for the
            // first drawing, which may cover it all; elsewhere it is the
            // clip's and made now.
            if (g_->sync && g_->clip_x1 * paint_scale_ == pw_ &&
                g_->clip_y1 * paint_scale_ == ph_) {
                g_->clear_pending = true;
                g_->paint_touches = g_->sync->touches;
                g_->columns = &columns_;
                g_->columns_held = held;
            } else {
                cairo_save(g_->cr);
                cairo_set_operator(g_->cr, CAIRO_OPERATOR_CLEAR);
                cairo_paint(g_->cr);
                cairo_restore(g_->cr);
            }
        }
        g_->log = recording_ ? &calls_ : nullptr;
        return g_;
    }
    void end_paint() {
        // When a sweep is all that wrote, the image holds its frame, and
        // what the paint changed is known if the sweep found it.
        PixelRect known;
        const bool alone =
            g_ && !g_->clear_pending && g_->sync && g_->sync->touches == g_->changes_at;
        const bool is_known = alone && g_->changes_known;
        if (is_known)
            known = PixelRect{g_->changed_x0, g_->changed_y0, g_->changed_x1 - g_->changed_x0,
                              g_->changed_y1 - g_->changed_y0};
        const bool laid = alone && g_->columns_laid;
        detail::jgraphics_free(g_);
        g_ = nullptr;
        // Every pixel of the paint is in place when it ends, in the images
        // it drew into as well as in the view.
        detail::settle_thread_images();
        if (surface_) cairo_surface_flush(surface_);
        const t_pixel_sync* sync = surface_ ? detail::find_pixel_sync(surface_) : nullptr;
        columns_held_ = laid && sync;
        if (sync) columns_touches_ = sync->touches;
        if (damage_.counting()) count_frame(is_known ? &known : nullptr);
    }

    // The frame the image holds now, for the consumers that take frames.
    void count_frame(const PixelRect* known = nullptr) {
        if (kind_ != Kind::image || !surface_) return;
        damage_.count(cairo_image_surface_get_data(surface_),
                      cairo_image_surface_get_stride(surface_), pw_, ph_, remade_, known);
        remade_ = false;
    }
    uint64_t frame() const { return damage_.frame(); }
    bool take_changes(uint64_t* since, FrameRegion* out) {
        out->rect = PixelRect{};
        out->pixels.clear();
        if (kind_ != Kind::image || !surface_) return false;
        // The paints before the first take were seen by nobody; this one is whole.
        if (!damage_.counting()) {
            detail::settle(detail::find_pixel_sync(surface_));
            cairo_surface_flush(surface_);
            count_frame();
        }
        const PixelRect r = damage_.changed_since(*since);
        if (r.empty()) return false;
        out->frame = damage_.frame();
        out->image_width = pw_;
        out->image_height = ph_;
        out->scale = paint_scale_;
        if (!detail::copy_region(cairo_image_surface_get_data(surface_),
                                 cairo_image_surface_get_stride(surface_), r, out))
            return false;
        out->rect = r;
        *since = damage_.frame();
        return true;
    }
    t_jgraphics* context() const { return g_; }
    bool recording() const { return recording_; }
    std::vector<DrawCall>* log() { return &calls_; }

    t_object* object() override { return &vob_.ob; }
    void set_recording(bool on) override { recording_ = on; }
    bool set_scale(int scale) override {
        if (scale < 1 || scale > kMaxScale) return false;
        scale_ = scale;
        return true;
    }
    int scale() const override { return paint_scale_; }
    const std::vector<DrawCall>& calls() const override { return calls_; }
    void clear_calls() override { calls_.clear(); }

    bool pixel(int x, int y, uint8_t rgba[4]) const override {
        return kind_ == Kind::image && detail::image_pixel(surface_, x, y, rgba);
    }
    bool write_png(const std::string& path) const override {
        if (kind_ != Kind::image || !surface_) return false;
        detail::settle(detail::find_pixel_sync(surface_));
        return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }
    bool png_bytes(std::string& out) const override {
        out.clear();
        if (kind_ != Kind::image || !surface_) return false;
        detail::settle(detail::find_pixel_sync(surface_));
        auto append = [](void* closure, const unsigned char* data,
                         unsigned int length) -> cairo_status_t {
            try {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data),
                                                           length);
                return CAIRO_STATUS_SUCCESS;
            } catch (...) {
                return CAIRO_STATUS_NO_MEMORY;
            }
        };
        return cairo_surface_write_to_png_stream(surface_, append, &out) == CAIRO_STATUS_SUCCESS;
    }
    bool finish() override {
        if (!surface_) return false;
        cairo_surface_finish(surface_);
        return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }

private:
    Kind kind_;
    std::string svg_path_;
    double width_ = 0, height_ = 0;  // the box's size, pixels, >= 0
    int scale_ = 1;                  // image pixels to a box pixel, as asked
    int paint_scale_ = 1;            // the same, as the latest paint could have it
    int pw_ = 0, ph_ = 0;            // the surface's size, pixels, >= 1
    cairo_surface_t* surface_ = nullptr;
    cairo_status_t status_ = CAIRO_STATUS_SUCCESS;  // of the latest surface made
    t_jgraphics* g_ = nullptr;                      // valid during a paint only
    ViewObject vob_{};
    bool recording_ = false;
    std::vector<DrawCall> calls_;
    detail::FrameDamage damage_;
    bool remade_ = true;  // the surface is new since the latest frame counted
    // The latest frame column by column, when a sweep laid it alone; the
    // image holds it while its hand-overs still number `columns_touches_`.
    t_column_frame columns_;
    bool columns_held_ = false;
    uint64_t columns_touches_ = 0;
};

// Recording of the calls that name no view context lasts exactly one paint.
struct PaintLogScope {
    explicit PaintLogScope(std::vector<DrawCall>* log) { detail::set_paint_log(log); }
    ~PaintLogScope() { detail::set_paint_log(nullptr); }
};

}  // namespace

std::unique_ptr<View> View::create(Kind kind, double width, double height,
                                   const std::string& svg_path) {
    if (kind == Kind::svg && svg_path.empty()) return nullptr;
    auto v = std::make_unique<ViewImpl>(kind, svg_path);
    if (!v->resize(width, height)) return nullptr;
    return v;
}

t_err box_paint(t_object* box, View& view) {
    auto* v = dynamic_cast<ViewImpl*>(&view);
    if (!box || !v) return NORVA_ERR_INVALID_PTR;
    auto paint = detail::private_method<paint_fn>(box, "paint");
    if (!paint) return NORVA_ERR_NOT_FOUND;
    t_rect r = box_rect(box);
    if (!v->resize(r.width, r.height)) {
        // The box keeps everything it has; its next paint asks again.
        if (v->status() == CAIRO_STATUS_NO_MEMORY) {
            object_error(box, "not enough memory for an image of %d x %d pixels; not painted",
                         v->pixel_width(), v->pixel_height());
            return NORVA_ERR_OUT_OF_MEM;
        }
        object_error(box, "no image of %d x %d pixels could be made (%s); not painted",
                     v->pixel_width(), v->pixel_height(), cairo_status_to_string(v->status()));
        return NORVA_ERR_GENERIC;
    }
    if (!v->begin_paint()) return NORVA_ERR_GENERIC;
    {
        PaintLogScope scope(v->recording() ? v->log() : nullptr);
        paint(box, v->object());
    }
    v->end_paint();
    return NORVA_ERR_NONE;
}

uint64_t view_frame(const View& view) {
    const auto* v = dynamic_cast<const ViewImpl*>(&view);
    return v ? v->frame() : 0;
}

bool view_take_changes(View& view, uint64_t* since, FrameRegion* out) {
    auto* v = dynamic_cast<ViewImpl*>(&view);
    if (!v || !since || !out) return false;
    return v->take_changes(since, out);
}

}  // namespace norva

// The drawing context of a view during its paint; null for anything else.
t_jgraphics* patcherview_get_jgraphics(t_object* view) {
    if (!view || view->cls != norva::view_class()) return nullptr;
    return reinterpret_cast<norva::ViewObject*>(view)->owner->context();
}
