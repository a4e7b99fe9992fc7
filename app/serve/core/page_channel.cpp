#include "page_channel.h"

#include "page_scales.h"

namespace norvarun {

using nlohmann::json;

PageChannel::PageChannel(ServeContext& ctx)
    : ctx_(ctx), sent_version_(ctx.boxes.size(), 0), sent_scale_(ctx.boxes.size(), 0) {}

PageChannel::~PageChannel() {
    if (scale_) ctx_.drawing.ask_scale(scale_, 0);
}

void PageChannel::open() {
    // Until the page says its pixel ratio, its frames are at 1.
    ctx_.drawing.ask_scale(0, 1);
    scale_ = 1;
    json hello = layout_json(ctx_);
    hello["type"] = "hello";
    if (json load = ctx_.load_outcome(); !load.is_null()) hello["load"] = std::move(load);
    notes_.push_back(json_text(hello));
}

void PageChannel::note_error(const std::string& what) {
    if (notes_.size() < kMaxNotes)
        notes_.push_back(json_text({{"type", "error"}, {"error", what}}));
}

void PageChannel::receive(std::string_view data, bool text) {
    if (!text) return note_error("binary messages are not understood");
    json m;
    std::string bad_number;
    if (!parse_json(data, m, &bad_number) || !m.is_object())
        return note_error(bad_number.empty() ? "a message must be a JSON object" : bad_number);
    auto type = m.find("type");
    std::string kind = type != m.end() && type->is_string() ? type->get<std::string>() : "";
    auto box = m.find("box");
    long i = box != m.end() && box->is_string() ? ctx_.find(*box) : -1;
    if (kind == "mouse") {
        if (i < 0) return note_error("unknown box");
        auto events = m.find("events");
        std::vector<MouseEvent> parsed;
        std::string err = "events must be a list of 1 to 1000 events";
        if (events == m.end() || !parse_mouse_events(*events, parsed, err)) return note_error(err);
        if (auto full = post_mouse_events(ctx_, size_t(i), parsed)) return note_error(*full);
    } else if (kind == "scale") {
        // The page's device pixel ratio, rounded: its frames are painted at it.
        auto s = m.find("scale");
        if (s == m.end() || !s->is_number_integer() || *s < 1 || *s > kMaxPageScale)
            return note_error("scale must be a whole number from 1 to 3");
        int now = s->get<int>();
        ctx_.drawing.ask_scale(scale_, now);
        scale_ = now;
    } else if (kind == "refresh") {
        // The page lost track of a box's image: it starts again from the whole.
        if (i < 0) return note_error("unknown box");
        sent_version_[size_t(i)] = 0;
    } else if (kind == "inspect") {
        if (i < 0 && !(box != m.end() && box->is_null())) return note_error("unknown box");
        inspected_ = i;
        sent_attrs_.clear();
        attrs_seq_ = 0;
        attrs_at_ = {};
    } else {
        note_error("unknown message type: " + kind);
    }
}

std::optional<PageChannel::Message> PageChannel::next(Clock::time_point now,
                                                      std::optional<Clock::time_point>& retry_at) {
    retry_at.reset();
    if (!notes_.empty()) {
        std::string s = std::move(notes_.front());
        notes_.pop_front();
        return Message{std::move(s), false};
    }
    // The history, the boxes' states and the inspected attributes are small
    // and looked at no more often than kAttrsInterval, so they go first: a
    // stream of frames and lines never holds them back. Frames and lines take turns, so that
    // neither starves the other.
    if (std::optional<Message> m = history()) return m;
    std::optional<Clock::time_point> states_retry, attrs_retry;
    if (std::optional<Message> m = states(now, states_retry)) return m;
    if (std::optional<Message> m = attrs(now, attrs_retry)) return m;
    for (int k = 0; k < 2; k++) {
        bool want_lines = prefer_lines_ == (k == 0);
        std::optional<Message> m = want_lines ? lines() : frame();
        if (m) {
            prefer_lines_ = !want_lines;
            return m;
        }
    }
    if (states_retry && (!attrs_retry || *states_retry < *attrs_retry))
        retry_at = states_retry;
    else
        retry_at = attrs_retry;
    return std::nullopt;
}

// What the next undo and redo would do, for the page's controls.
std::optional<PageChannel::Message> PageChannel::history() {
    if (!ctx_.history) return std::nullopt;
    UndoHistory::Summary h = ctx_.history->summary();
    if (h.version == history_version_) return std::nullopt;
    history_version_ = h.version;
    return Message{json_text({{"type", "history"},
                              {"undo", h.undo_count},
                              {"redo", h.redo_count},
                              {"next_undo", h.next_undo},
                              {"next_redo", h.next_redo}}),
                   false};
}

// Each box's state as the box holds it, whatever set it (a cord, a line,
// another page, a script): its values, range and place, for the readout,
// the slider's value for assistive technology and where the box stands.
// Looked at after a change, no more often than kAttrsInterval.
std::optional<PageChannel::Message> PageChannel::states(
    Clock::time_point now, std::optional<Clock::time_point>& retry_at) {
    uint64_t seq = ctx_.log.seq();
    if (seq == states_seq_) return std::nullopt;
    if (now - states_at_ < kAttrsInterval) {
        retry_at = states_at_ + kAttrsInterval;
        return std::nullopt;
    }
    states_at_ = now;
    states_seq_ = seq;
    if (sent_states_.size() != ctx_.boxes.size()) sent_states_.resize(ctx_.boxes.size());
    json changed = json::array();
    for (size_t i = 0; i < ctx_.boxes.size(); i++) {
        t_object* box = ctx_.boxes[i].box;
        norva::Atoms values, range, type, orientation;
        if (norva::box_getvalue(box, values) != NORVA_ERR_NONE) values.clear();
        t_rect r = norva::box_rect(box);
        json rest = {{"rect", {r.x, r.y, r.width, r.height}}, {"count", values.size()}};
        if (norva::attr_get(box, gensym("setminmax"), range) == NORVA_ERR_NONE && range.size() == 2)
            rest["range"] = atoms_json(range);
        if (norva::attr_get(box, gensym("settype"), type) == NORVA_ERR_NONE && type.size() == 1)
            rest["integer"] = atom_getlong(&type[0]) == 0;
        if (norva::attr_get(box, gensym("orientation"), orientation) == NORVA_ERR_NONE &&
            orientation.size() == 1)
            rest["orientation"] = atom_getlong(&orientation[0]);
        std::string rest_text = json_text(rest);
        SentState& sent = sent_states_[i];
        bool values_changed = !same_atoms(values, sent.values);
        if (!values_changed && rest_text == sent.rest) continue;
        sent.rest = std::move(rest_text);
        rest["box"] = ctx_.boxes[i].name;
        if (values.size() <= kMaxPushedValues) rest["values"] = atoms_json(values);
        sent.values = std::move(values);
        changed.push_back(std::move(rest));
    }
    if (changed.empty()) return std::nullopt;
    return Message{json_text({{"type", "state"}, {"boxes", changed}}), false};
}

// A binary message: the little-endian length of a JSON header, the header
// (the box, the frame's number and the one it builds on, where its pixels
// go, whether another band of the same paint follows), the PNG. Each page gets the pieces of its
// own pixel ratio, each piece only the rectangle that changed.
std::optional<PageChannel::Message> PageChannel::frame() {
    int scale = scale_ ? scale_ : 1;
    for (size_t i = 0; i < sent_version_.size(); i++) {
        FramePiece p;
        uint64_t sent = sent_scale_[i] == scale ? sent_version_[i] : 0;
        if (!ctx_.drawing.next_piece(i, scale, sent, p)) continue;
        sent_version_[i] = p.version;
        sent_scale_[i] = scale;
        json fields = {{"box", ctx_.boxes[i].name},
                       {"version", p.version},
                       {"base", p.base},
                       {"width", p.width},
                       {"height", p.height},
                       {"scale", p.scale},
                       {"iw", p.image_width},
                       {"ih", p.image_height},
                       {"x", p.rect.x},
                       {"y", p.rect.y},
                       {"w", p.rect.width},
                       {"h", p.rect.height}};
        if (p.more) fields["more"] = true;  // a band: the paint's next one follows
        std::string head = json_text(fields);
        std::string msg;
        msg.reserve(4 + head.size() + p.png->size());
        uint32_t n = uint32_t(head.size());
        for (int b = 0; b < 4; b++) msg += char((n >> (8 * b)) & 0xff);
        msg += head;
        msg += *p.png;
        return Message{std::move(msg), true};
    }
    return std::nullopt;
}

std::optional<PageChannel::Message> PageChannel::lines() {
    uint64_t seq = ctx_.log.seq();
    if (seq <= sent_seq_) return std::nullopt;
    bool missed = false, cut = false;
    std::vector<ConsoleLog::Line> got =
        ctx_.log.lines_after(sent_seq_, kMaxSocketLines, missed, kMaxSocketLineBytes, &cut);
    uint64_t next = seq;
    if (!got.empty()) next = cut ? got.back().seq : std::max(seq, got.back().seq);
    sent_seq_ = next;
    if (got.empty() && !missed) return std::nullopt;
    json out = json::array();
    for (const ConsoleLog::Line& l : got) out.push_back({l.kind, l.text, line_box(l.text)});
    return Message{
        json_text({{"type", "lines"}, {"seq", next}, {"missed", missed}, {"lines", out}}), false};
}

// The inspected box's attributes when they read otherwise than last sent,
// looked at no more often than kAttrsInterval and only after some change.
std::optional<PageChannel::Message> PageChannel::attrs(Clock::time_point now,
                                                       std::optional<Clock::time_point>& retry_at) {
    if (inspected_ < 0) return std::nullopt;
    uint64_t seq = ctx_.log.seq();
    if (seq == attrs_seq_ && attrs_seq_ != 0) return std::nullopt;
    if (now - attrs_at_ < kAttrsInterval) {
        retry_at = attrs_at_ + kAttrsInterval;
        return std::nullopt;
    }
    attrs_at_ = now;
    attrs_seq_ = seq;
    const ServedBox& b = ctx_.boxes[size_t(inspected_)];
    std::string groups = json_text(inspector_json(b.box));
    if (groups == sent_attrs_) return std::nullopt;
    sent_attrs_ = groups;
    return Message{
        "{\"type\":\"attrs\",\"box\":" + json_text(b.name) + ",\"groups\":" + groups + "}", false};
}

}  // namespace norvarun
