// Verbs that act on the box's view: mouse events, size proposals and paints
// written to PNG or SVG.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "verbs.h"

namespace norvarun {
namespace {

class MouseCommand : public Command {
public:
    MouseCommand(BoxSlot* slot, norva::MouseKind kind, double x, double y, int touch, uint32_t mods)
        : slot_(slot), kind_(kind), x_(x), y_(y), touch_(touch), mods_(mods) {}
    Outcome run(Script&, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        norva::box_mouse(slot_->box, kind_, x_, y_, touch_, mods_);
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
    norva::MouseKind kind_;
    double x_, y_;
    int touch_;
    uint32_t mods_;
};

class RectCommand : public Command {
public:
    RectCommand(BoxSlot* slot, double w, double h) : slot_(slot), w_(w), h_(h) {}
    Outcome run(Script& script, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        t_rect r = norva::box_propose_size(slot_->box, w_, h_);
        std::string& s = Printer::scratch();
        append_symbol(s, slot_->name);
        s += " rect ";
        append_float(s, r.width);
        s += ' ';
        append_float(s, r.height);
        script.printer().line(s);
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
    double w_, h_;
};

// Why a file could not be written there, found by looking at the path after
// the fact: the drawing library reports only that writing failed.
std::string why_not_written(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (fs::is_directory(p, ec)) return std::strerror(EISDIR);
    if (!fs::exists(dir, ec)) return "no folder " + dir.string();
    if (!fs::is_directory(dir, ec)) return dir.string() + ": " + std::strerror(ENOTDIR);
    if (access(dir.c_str(), W_OK) != 0) return dir.string() + ": " + std::strerror(errno);
    if (fs::exists(p, ec) && access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return "the image could not be written";
}

enum class PaintTarget { none, png, svg };

// "paint NAME" from a page: the page shows the box, so the paint is asked of
// the view that serves it, as any change of the box asks for one.
class PagePaintCommand : public Command {
public:
    explicit PagePaintCommand(BoxSlot* slot) : slot_(slot) {}
    Outcome run(Script&, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        jbox_redraw(reinterpret_cast<t_jbox*>(slot_->box));
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
};

class PaintCommand : public Command {
public:
    PaintCommand(BoxSlot* slot, PaintTarget target, std::string path)
        : slot_(slot), target_(target), path_(std::move(path)) {}
    Outcome run(Script&, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        t_rect r = norva::box_rect(slot_->box);
        norva::View* view = view_for(r, err);
        if (!view) return Outcome::error;
        const t_err painted = norva::box_paint(slot_->box, *view);
        // An image the memory cannot hold is the box's console line, and the
        // box goes on as it was; only a file that was asked for and is not
        // written stops the script.
        if (painted == NORVA_ERR_OUT_OF_MEM && target_ == PaintTarget::none) return Outcome::next;
        if (painted == NORVA_ERR_OUT_OF_MEM) {
            *err = "paint: cannot write " + path_ + ": no image for " + slot_->name;
            view_.reset();
            return Outcome::error;
        }
        if (painted != NORVA_ERR_NONE) {
            *err = "paint: " + slot_->name + " does not paint";
            return Outcome::error;
        }
        bool written = target_ == PaintTarget::none  ? true
                       : target_ == PaintTarget::png ? view->write_png(path_)
                                                     : view->finish();
        if (target_ != PaintTarget::none) view_.reset();  // a file is written once per paint
        if (!written) {
            *err = "paint: cannot write " + path_ + ": " + why_not_written(path_);
            return Outcome::error;
        }
        return Outcome::next;
    }

private:
    // Without a file the image is kept from one turn to the next while the box
    // keeps its size, so that "repeat N paint NAME" times the paint alone.
    norva::View* view_for(t_rect r, std::string* err) {
        if (view_ && target_ == PaintTarget::none && r.width == width_ && r.height == height_)
            return view_.get();
        width_ = r.width;
        height_ = r.height;
        auto kind = target_ == PaintTarget::svg ? norva::View::Kind::svg : norva::View::Kind::image;
        view_ = norva::View::create(kind, std::max(r.width, 1.0), std::max(r.height, 1.0),
                                    target_ == PaintTarget::svg ? path_ : "");
        if (!view_)
            *err = path_.empty() ? "paint: cannot make a view"
                                 : "paint: cannot write " + path_ + ": " + why_not_written(path_);
        return view_.get();
    }

    BoxSlot* slot_;
    PaintTarget target_;
    std::string path_;
    std::unique_ptr<norva::View> view_;
    double width_ = 0, height_ = 0;
};

bool ends_with(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); i++) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<norva::MouseKind> mouse_kind(std::string_view word) {
    if (word == "down") return norva::MouseKind::down;
    if (word == "drag") return norva::MouseKind::drag;
    if (word == "up") return norva::MouseKind::up;
    return std::nullopt;
}

CommandPtr compile_mouse(Script& script, Args args, std::string* err) {
    const char* usage = "mouse NAME down|drag|up X Y [touch N] [mods M]";
    if (!expect_count(args, 4, 8, usage, err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    std::string_view kind = token_text(args[1]);
    std::optional<norva::MouseKind> k = mouse_kind(kind);
    if (!k) {
        *err = std::string("usage: ") + usage;
        return nullptr;
    }
    double x = 0, y = 0;
    if (!number_arg(args[2], "mouse: X", &x, err) || !number_arg(args[3], "mouse: Y", &y, err))
        return nullptr;
    t_atom_long touch = 0, mods = 0;
    bool seen_touch = false, seen_mods = false;
    for (size_t i = 4; i < args.size(); i += 2) {
        std::string_view word = token_text(args[i]);
        bool is_touch = word == "touch" && !seen_touch;
        bool is_mods = word == "mods" && !seen_mods;
        if ((!is_touch && !is_mods) || i + 1 == args.size()) {
            *err = std::string("usage: ") + usage;
            return nullptr;
        }
        t_atom_long* target = is_touch ? &touch : &mods;
        if (!integer_arg(args[i + 1], is_touch ? "mouse: touch N" : "mouse: mods M", target, err))
            return nullptr;
        (is_touch ? seen_touch : seen_mods) = true;
    }
    // Any 32-bit touch index goes through: the object decides what an index
    // outside its slot table means.
    if (touch < INT32_MIN || touch > INT32_MAX || mods < 0 || mods > UINT32_MAX) {
        *err = "mouse: touch must be a 32-bit index and mods a 32-bit mask";
        return nullptr;
    }
    return std::make_unique<MouseCommand>(slot, *k, x, y, int(touch), uint32_t(mods));
}

CommandPtr compile_rect(Script& script, Args args, std::string* err) {
    if (!expect_count(args, 3, 3, "rect NAME W H", err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    double w = 0, h = 0;
    if (!number_arg(args[1], "rect: W", &w, err) || !number_arg(args[2], "rect: H", &h, err))
        return nullptr;
    // Infinity is a size like any too large one, which the box holds to its
    // largest side; NaN names no size at all.
    if (std::isnan(w) || std::isnan(h)) {
        *err = "rect: W and H must be numbers, not nan";
        return nullptr;
    }
    return std::make_unique<RectCommand>(slot, w, h);
}

CommandPtr compile_paint(Script& script, Args args, std::string* err) {
    if (!expect_count(args, 1, 2, "paint NAME [FILE.png|FILE.svg]", err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    // Whoever reaches the server could otherwise write an image over any
    // file the user may write, through any link.
    if (script.from_page() && args.size() == 2) {
        *err = "paint: a script from the page cannot write files; paint " + slot->name +
               " without FILE paints it on the page";
        return nullptr;
    }
    if (script.from_page()) return std::make_unique<PagePaintCommand>(slot);
    if (args.size() == 1) return std::make_unique<PaintCommand>(slot, PaintTarget::none, "");
    std::string path(token_text(args[1]));
    PaintTarget target = ends_with(path, ".png")   ? PaintTarget::png
                         : ends_with(path, ".svg") ? PaintTarget::svg
                                                   : PaintTarget::none;
    if (target == PaintTarget::none) {
        *err = "paint: FILE must end in .png or .svg";
        return nullptr;
    }
    return std::make_unique<PaintCommand>(slot, target, std::move(path));
}

}  // namespace norvarun
