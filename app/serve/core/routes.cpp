// The browser view's routes: the page's files, the frames, the poll for
// changes and the requests that drive a box. Handlers run on the server's
// worker threads;
// messages and attribute changes reach the boxes right there, mouse events
// and size changes go through the drawing thread.
#include "routes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>

#include "atom_text.h"
#include "word_budget.h"

namespace norvarun {

using nlohmann::json;

namespace {

constexpr size_t kMaxPollLines = 500;  // in one answer; the page asks again
// Of line text in one answer as JSON writes it: 500 lines of control
// characters would otherwise make 48 MB for each poller.
constexpr size_t kMaxPollBytes = 256 << 10;
constexpr auto kResizeWait = std::chrono::seconds(2);

const char* content_type(const std::string& path) {
    auto ends = [&](const char* tail) {
        std::string t(tail);
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

// The body as a JSON object, or the 400 that says it is not one.
std::optional<Reply> body_object(const Request& req, json& out) {
    std::string err;
    if (!parse_json(req.body, out, &err) || !out.is_object())
        return error_reply(400, err.empty() ? "the body must be a JSON object" : err);
    return std::nullopt;
}

// "/api/box/NAME/VERB": the box's index and the verb, or -1.
long box_route(const ServeContext& ctx, const std::string& path, std::string& verb,
               std::string& name) {
    const std::string prefix = "/api/box/";
    if (path.rfind(prefix, 0) != 0) return -1;
    size_t slash = path.rfind('/');
    if (slash < prefix.size()) return -1;
    name = path.substr(prefix.size(), slash - prefix.size());
    verb = path.substr(slash + 1);
    return ctx.find(name);
}

Reply unknown_box(const std::string& name) { return error_reply(404, "unknown box: " + name); }

Reply route_static(const ServeContext& ctx, const std::string& path) {
    for (const WebAsset& a : ctx.assets) {
        if (path != a.path) continue;
        Reply r;
        r.type = content_type(path);
        r.body.assign(reinterpret_cast<const char*>(a.data), a.size);
        return r;
    }
    return error_reply(404, "no such file: " + path);
}

Reply route_frame(ServeContext& ctx, const std::string& name) {
    long i = ctx.find(name);
    if (i < 0) return unknown_box(name);
    Frame f = ctx.drawing.frame(size_t(i));
    int scale = 1;
    std::shared_ptr<const std::string> png =
        f.version ? ctx.drawing.whole_png(size_t(i), &scale) : nullptr;
    if (!png) return error_reply(503, "the box has not been painted yet");
    Reply r;
    r.type = "image/png";
    r.body = *png;
    r.headers.push_back({"X-Frame-Version", std::to_string(f.version)});
    r.headers.push_back({"X-Frame-Scale", std::to_string(scale)});
    return r;
}

Reply route_line(ServeContext& ctx, size_t i, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    auto it = body.find("line");
    if (it == body.end() || !it->is_string()) return error_reply(400, "line must be a string");
    std::string text = *it, err;
    if (text.find('\n') != std::string::npos) return error_reply(400, "one line at a time");
    Tokens tokens;
    if (is_skipped_line(text)) return error_reply(400, "empty line");
    if (!page_words().parse(text, tokens, &err)) return error_reply(400, err);
    ServedBox& b = ctx.boxes[i];
    // The same compiler as a "NAME SELECTOR ..." script line; it and the
    // command it makes touch only the slot, never the script's tables, so
    // worker threads may use them at the same time.
    CommandPtr command = compile_message(ctx.script, b.slot, tokens, &err);
    if (!command) return error_reply(400, err);
    std::string shown = "> ";
    append_symbol(shown, b.name);
    ctx.log.add_line(shown + " " + text, "input");
    Outcome outcome = Outcome::next;
    record_edit(ctx, i, "line", 0, [&] { outcome = command->run(ctx.script, &err); });
    if (outcome == Outcome::error) return error_reply(400, err);
    return json_reply(200, {{"ok", true}});
}

Reply route_mouse(ServeContext& ctx, size_t i, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    auto it = body.find("events");
    std::vector<MouseEvent> events;
    std::string err;
    if (it == body.end() || !parse_mouse_events(*it, events, err)) return error_reply(400, err);
    if (auto full = post_mouse_events(ctx, i, events)) return error_reply(503, *full);
    return json_reply(202, {{"queued", events.size()}});
}

Reply route_size(ServeContext& ctx, size_t index, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    double w = 0, h = 0;
    // The host holds a side beyond its largest (NORVA_BOX_MAX_SIDE) to it
    // and says so on the console, as for every other way of sizing a box.
    if (!json_number(body, "width", w) || !json_number(body, "height", h) || w < 1 || h < 1)
        return error_reply(400, "width and height must be numbers of at least 1");
    // The sizes of one drag of the corner, undone as one.
    long long gesture = 0;
    if (!json_integer(body, "gesture", 0, INT64_MAX, gesture))
        return error_reply(400, "gesture must be a whole number");
    auto final_it = body.find("final");
    bool final_size = final_it != body.end() && final_it->is_boolean() && final_it->get<bool>();
    t_object* box = ctx.boxes[index].box;
    auto applied = std::make_shared<std::promise<t_rect>>();
    std::future<t_rect> result = applied->get_future();
    // The host asks the box on the thread that paints it, as Norva does when
    // the user drags a corner.
    bool posted = ctx.drawing.post([&ctx, index, box, w, h, gesture, final_size, applied] {
        t_rect before = norva::box_rect(box);
        t_rect r{};
        record_edit(ctx, index, "size", uint64_t(gesture),
                    [&] { r = norva::box_propose_size(box, w, h); });
        ctx.drawing.invalidate(index);
        // A drag of the corner says its size once, when it ends; a size
        // asked for alone says it when it changed.
        bool say = gesture ? final_size : r.width != before.width || r.height != before.height;
        if (say) {
            std::string& s = Printer::scratch();
            append_symbol(s, ctx.boxes[index].name);
            s += " rect ";
            append_float(s, r.width);
            s += ' ';
            append_float(s, r.height);
            ctx.printer.line(s);
        }
        applied->set_value(r);
    });
    if (!posted || result.wait_for(kResizeWait) != std::future_status::ready)
        return error_reply(503, "the drawing thread is busy");
    t_rect r{};
    try {
        r = result.get();
    } catch (const std::future_error&) {
        // The server stopped before the drawing thread came to it.
        return error_reply(503, "the server is stopping");
    }
    return json_reply(200, {{"width", r.width}, {"height", r.height}});
}

Reply route_attr(ServeContext& ctx, size_t i, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    auto name = body.find("name");
    auto value = body.find("value");
    if (name == body.end() || !name->is_string() || value == body.end() || !value->is_string())
        return error_reply(400, "name and value must be strings");
    t_object* box = ctx.boxes[i].box;
    std::string err, held, text = value->get<std::string>();
    SetResult set = SetResult::ok;
    record_edit(ctx, i, "attribute", 0,
                [&] { set = set_attr_text(box, *name, text, &err, &held); });
    switch (set) {
        case SetResult::unknown_attribute:
            return error_reply(404, err);
        case SetResult::bad_value:
            return error_reply(400, err);
        case SetResult::ok:
            break;
    }
    // On the console as the line it amounts to, so that the work can be
    // retraced like lines typed for the box.
    std::string shown = "> ";
    append_symbol(shown, ctx.boxes[i].name);
    shown += ' ';
    append_symbol(shown, name->get<std::string>());
    ctx.log.add_line(shown + " " + text, "input");
    // An attribute may change the drawing without asking for a redraw (the
    // rectangle does not), so the box is painted anew in any case.
    ctx.drawing.invalidate(i);
    // Setting one attribute may grey or enable others.
    json answer = {{"groups", inspector_json(box)}};
    if (!held.empty()) answer["held"] = held;
    return json_reply(200, answer);
}

// The stored value of the box, with the range and the number type when it
// has them (a bank's setminmax and settype), for keyboard stepping, and the
// orientation, for the page to tell which slider lies under the pointer.
Reply route_values(ServeContext& ctx, size_t i) {
    t_object* box = ctx.boxes[i].box;
    norva::Atoms values, range, type, orientation;
    if (norva::box_getvalue(box, values) != NORVA_ERR_NONE)
        return error_reply(404, "the box has no stored value");
    json answer = {{"values", atoms_json(values)}};
    if (norva::attr_get(box, gensym("setminmax"), range) == NORVA_ERR_NONE && range.size() == 2)
        answer["range"] = atoms_json(range);
    if (norva::attr_get(box, gensym("settype"), type) == NORVA_ERR_NONE && type.size() == 1)
        answer["integer"] = atom_getlong(&type[0]) == 0;
    if (norva::attr_get(box, gensym("orientation"), orientation) == NORVA_ERR_NONE &&
        orientation.size() == 1)
        answer["orientation"] = atom_getlong(&orientation[0]);
    return json_reply(200, answer);
}

// A script to replace the boxes with. It runs on the main thread beside the
// served boxes, which go on being served meanwhile, and the answer says how
// it went: 200 once every line ran (the server then serves its boxes, the
// page's socket closing and coming back to them), 400 with the failing line.
Reply route_load(ServeContext& ctx, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    auto it = body.find("script");
    if (it == body.end() || !it->is_string()) return error_reply(400, "script must be a string");
    if (!ctx.load) return error_reply(503, "scripts cannot be loaded here");
    ScriptLoad::Answer a = ctx.load->submit(it->get<std::string>());
    switch (a.kind) {
        case ScriptLoad::Answer::Kind::busy:
            return error_reply(409,
                               "another script from the page is running; try again when it ends");
        case ScriptLoad::Answer::Kind::closed:
            return error_reply(503, "the server is stopping");
        case ScriptLoad::Answer::Kind::ran:
            break;
    }
    Reply r = json_reply(a.outcome.value("ok", false) ? 200 : 400, a.outcome);
    r.until_sent = std::move(a.delivery);
    return r;
}

}  // namespace

long ServeContext::find(const std::string& name) const {
    for (size_t i = 0; i < boxes.size(); i++)
        if (boxes[i].name == name) return long(i);
    return -1;
}

std::optional<std::string> post_mouse_events(ServeContext& ctx, size_t i,
                                             const std::vector<MouseEvent>& events) {
    size_t queued = ctx.drawing.post_pointer(i, events);
    if (queued == events.size()) return std::nullopt;
    return "the pointer queue of " + ctx.boxes[i].name + " is full: the last " +
           std::to_string(events.size() - queued) + " of " + std::to_string(events.size()) +
           " events were dropped";
}

void track_gestures(ServeContext& ctx) {
    if (!ctx.history) return;
    ctx.gestures.assign(ctx.boxes.size(), {});
    // The state before a gesture is taken right before its first press
    // reaches the box, and the edit is kept at its last release.
    ctx.drawing.observe_pointers([&ctx](size_t i, const PointerEvent& e, bool after) {
        ServeContext::Gesture& g = ctx.gestures[i];
        uint32_t bit = uint32_t(1) << e.touch;
        t_object* box = ctx.boxes[i].box;
        if (!after) {
            // A finger pressed again was never lifted (its page went away).
            if (e.kind == norva::MouseKind::down && (g.touches & bit)) g.touches &= ~bit;
            if (e.kind == norva::MouseKind::down && g.touches == 0) g.before = box_state(box);
            return;
        }
        if (e.kind == norva::MouseKind::down) g.touches |= bit;
        if (e.kind != norva::MouseKind::up || !(g.touches & bit)) return;
        g.touches &= ~bit;
        if (g.touches == 0)
            ctx.history->record(
                {ctx.boxes[i].name, "drag", std::move(g.before), box_state(box), 0});
    });
}

void record_edit(ServeContext& ctx, size_t i, const char* what, uint64_t gesture,
                 const std::function<void()>& change) {
    if (!ctx.history) return change();
    t_object* box = ctx.boxes[i].box;
    BoxState before = box_state(box);
    change();
    ctx.history->record({ctx.boxes[i].name, what, std::move(before), box_state(box), gesture});
}

namespace {

// Puts the box of the next edit back (undo) or forward (redo), on the
// drawing thread, between pointer events and paints.
Reply route_history(ServeContext& ctx, bool undo) {
    if (!ctx.history) return error_reply(503, "no undo here");
    std::optional<UndoHistory::Edit> edit = undo ? ctx.history->undo() : ctx.history->redo();
    if (!edit) return error_reply(409, undo ? "nothing to undo" : "nothing to redo");
    long i = ctx.find(edit->box);
    if (i < 0) {
        ctx.history->put_back(std::move(*edit), undo);
        return error_reply(409, "the box of that edit is gone: " + edit->box);
    }
    const BoxState& to = undo ? edit->before : edit->after;
    auto done = std::make_shared<std::promise<norva::Atoms>>();
    std::future<norva::Atoms> applied = done->get_future();
    bool posted = ctx.drawing.post([&ctx, i, to, done] {
        t_object* box = ctx.boxes[size_t(i)].box;
        restore_attributes(box, to, box_state(box));
        ctx.drawing.invalidate(size_t(i));
        norva::Atoms values;
        norva::box_getvalue(box, values);
        done->set_value(std::move(values));
    });
    if (!posted || applied.wait_for(kResizeWait) != std::future_status::ready) {
        if (!posted) ctx.history->put_back(std::move(*edit), undo);
        return error_reply(503, "the drawing thread is busy");
    }
    std::string what = (undo ? "undid the " : "redid the ") + edit->what + " of ";
    append_symbol(what, edit->box);
    ctx.log.add_line(what, "note");
    // The values go as the list the page would send, so that the boxes it
    // reaches follow, and the console shows the line.
    if (!to.values.empty() && !same_atoms(to.values, applied.get())) {
        Tokens tokens;
        tokens.push_back({t_atom{}, false});
        atom_setsym(&tokens[0].atom, gensym("list"));
        for (const t_atom& a : to.values) tokens.push_back({a, false});
        std::string err;
        const ServedBox& b = ctx.boxes[size_t(i)];
        CommandPtr command = compile_message(ctx.script, b.slot, tokens, &err);
        if (command) {
            std::string shown = "> ";
            append_symbol(shown, b.name);
            shown += " list";
            append_atoms(shown, long(to.values.size()), to.values.data());
            ctx.log.add_line(shown, "input");
            command->run(ctx.script, &err);
        }
    }
    return json_reply(200, {{"box", edit->box}, {"what", edit->what}});
}

}  // namespace

json boxes_json(const ServeContext& ctx) {
    json boxes = json::array();
    for (size_t i = 0; i < ctx.boxes.size(); i++) {
        const ServedBox& b = ctx.boxes[i];
        Frame f = ctx.drawing.frame(i);
        t_symbol* cls = object_classname(b.box);
        boxes.push_back({{"name", b.name},
                         {"class", cls ? cls->name : ""},
                         {"version", f.version},
                         {"width", f.width},
                         {"height", f.height}});
    }
    return boxes;
}

json layout_json(const ServeContext& ctx) {
    json boxes = json::array(), cords = json::array();
    for (size_t i = 0; i < ctx.boxes.size(); i++) {
        const ServedBox& b = ctx.boxes[i];
        t_rect r = norva::box_rect(b.box);
        t_symbol* cls = object_classname(b.box);
        boxes.push_back({{"name", b.name},
                         {"class", cls ? cls->name : ""},
                         {"x", r.x},
                         {"y", r.y},
                         {"width", r.width},
                         {"height", r.height},
                         {"outlets", norva::outlet_count(b.box)}});
        for (const auto& [outlet, to] : norva::connections(b.box)) {
            for (size_t k = 0; k < ctx.boxes.size(); k++)
                if (ctx.boxes[k].box == to)
                    cords.push_back(
                        {{"from", b.name}, {"outlet", outlet}, {"to", ctx.boxes[k].name}});
        }
    }
    return {{"boxes", boxes}, {"cords", cords}};
}

std::optional<uint64_t> poll_since(const Request& req) {
    std::string s = req.param("since");
    if (s.empty() || s.size() > 20 || !std::all_of(s.begin(), s.end(), ::isdigit))
        return std::nullopt;
    try {
        return std::stoull(s);
    } catch (...) {
        return std::nullopt;
    }
}

Reply poll_reply(ServeContext& ctx, uint64_t since) {
    uint64_t seq = ctx.log.seq();
    bool missed = false, cut = false;
    json lines = json::array();
    for (const ConsoleLog::Line& l :
         ctx.log.lines_after(since, kMaxPollLines, missed, kMaxPollBytes, &cut))
        lines.push_back({{"seq", l.seq}, {"kind", l.kind}, {"text", l.text}});
    // Lines that came after the wait are in the answer too, so the page must
    // not ask for them again; a cut answer brings it up to its last line only.
    if (!lines.empty()) {
        uint64_t last = lines.back()["seq"].get<uint64_t>();
        seq = cut ? last : std::max(seq, last);
    }
    return json_reply(
        200, {{"seq", seq}, {"missed", missed}, {"lines", lines}, {"boxes", boxes_json(ctx)}});
}

Reply handle_request(ServeContext& ctx, const Request& req) {
    const std::string& p = req.path;
    if (req.method == "GET") {
        if (p == "/") {
            Reply r;
            r.status = 302;
            r.type = "text/plain";
            // The page reads its token from its own address.
            std::string token = req.param("token");
            bool hex = std::all_of(token.begin(), token.end(), ::isxdigit);
            r.headers.push_back(
                {"Location", "/index.html" + (token.empty() || !hex ? "" : "?token=" + token)});
            return r;
        }
        if (p == "/api/boxes")
            return json_reply(200, {{"boxes", boxes_json(ctx)}, {"seq", ctx.log.seq()}});
        if (p == "/api/layout") return json_reply(200, layout_json(ctx));
        if (p == "/api/load") return json_reply(200, {{"load", ctx.load_outcome()}});
        if (p == "/api/script") {
            Reply r;
            r.type = "text/plain; charset=utf-8";
            // Made as it is written: whole, it would be held for each reader.
            auto script = std::make_shared<SavedScript>(ctx.boxes);
            r.pieces = [script](std::string& piece) { return script->next(piece, kMaxReplyPiece); };
            return r;
        }
        const std::string frame = "/box/";
        if (p.rfind(frame, 0) == 0 && p.size() > frame.size() + 4 &&
            p.compare(p.size() - 4, 4, ".png") == 0)
            return route_frame(ctx, p.substr(frame.size(), p.size() - frame.size() - 4));
        if (p.find('/', 1) == std::string::npos &&
            std::all_of(p.begin() + 1, p.end(), [](char c) { return islower(c) || c == '.'; }))
            return route_static(ctx, p);
    }
    if (req.method == "POST" && p == "/api/script") return route_load(ctx, req);
    if (req.method == "POST" && (p == "/api/undo" || p == "/api/redo"))
        return route_history(ctx, p == "/api/undo");
    std::string verb, name;
    long i = box_route(ctx, p, verb, name);
    bool post = req.method == "POST", get = req.method == "GET";
    bool known =
        (post && (verb == "line" || verb == "mouse" || verb == "size" || verb == "attr")) ||
        (get && (verb == "attrs" || verb == "values"));
    if (!known || p.rfind("/api/box/", 0) != 0) return error_reply(404, "not found");
    if (i < 0) return unknown_box(name);
    if (verb == "line") return route_line(ctx, size_t(i), req);
    if (verb == "mouse") return route_mouse(ctx, size_t(i), req);
    if (verb == "size") return route_size(ctx, size_t(i), req);
    if (verb == "attr") return route_attr(ctx, size_t(i), req);
    if (verb == "values") return route_values(ctx, size_t(i));
    return json_reply(200, {{"groups", inspector_json(ctx.boxes[size_t(i)].box)}});
}

std::string line_box(std::string_view text) {
    // Read as the script reader reads atoms, but without making symbols: a
    // line's words are anyone's.
    size_t i = 0;
    auto word = [&](std::string& out, bool& quoted) {
        while (i < text.size() && is_blank(text[i])) i++;
        if (i == text.size()) return false;
        quoted = text[i] == '"';
        if (quoted) return read_quoted(text, i, out, nullptr);
        size_t start = i;
        while (i < text.size() && !is_blank(text[i])) i++;
        out.assign(text.substr(start, i - start));
        return true;
    };
    std::string w;
    bool quoted = false;
    if (!word(w, quoted)) return "";
    if (w == ">" && !quoted && !word(w, quoted)) return "";
    if (!quoted && (is_integer_literal(w) || is_decimal_literal(w) || is_special_float(w)))
        return "";
    return w;
}

}  // namespace norvarun
