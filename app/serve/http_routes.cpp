// The browser view's HTTP routes: the page's files, the frames, the poll for
// changes, and the requests that drive a box. Every handler runs on one of
// the server's threads; messages and attribute changes reach the boxes right
// there, mouse events and size changes go through the drawing thread.
#include "http_routes.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace norvarun {

using nlohmann::json;

namespace {

constexpr size_t kMaxMouseEvents = 1000;  // in one request
constexpr size_t kMaxPollLines = 500;     // in one answer; the page asks again
constexpr auto kPollWait = std::chrono::milliseconds(1500);
constexpr auto kResizeWait = std::chrono::seconds(2);

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& what) {
    send_json(res, status, {{"error", what}});
}

// The body as a JSON object, or false after answering 400.
bool body_object(const httplib::Request& req, httplib::Response& res, json& out) {
    out = json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        send_error(res, 400, "the body must be a JSON object");
        return false;
    }
    return true;
}

bool get_number(const json& j, const char* key, double& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    out = it->get<double>();
    return std::isfinite(out);
}

bool get_integer(const json& j, const char* key, long long lo, long long hi, long long& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;  // optional: keeps the default in `out`
    if (!it->is_number_integer()) return false;
    out = it->get<long long>();
    return out >= lo && out <= hi;
}

bool loopback_host(std::string host) {
    // "127.0.0.1:8700", "localhost:8700", "[::1]:8700": the port is ours.
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.resize(colon);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// A page elsewhere can make a browser send requests here; only the page
// served from here may drive the boxes.
httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!loopback_host(req.get_header_value("Host"))) {
        send_error(res, 403, "only requests to 127.0.0.1 are served");
        return R::Handled;
    }
    if (req.has_header("Origin")) {
        std::string origin = req.get_header_value("Origin");
        const std::string scheme = "http://";
        if (origin.rfind(scheme, 0) != 0 || !loopback_host(origin.substr(scheme.size()))) {
            send_error(res, 403, "requests from other sites are refused");
            return R::Handled;
        }
    }
    if (req.method == "POST" &&
        req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        send_error(res, 415, "the body must be application/json");
        return R::Handled;
    }
    // The server enforces its size limit on a body of announced length only;
    // a body sent in chunks could grow without bound.
    if (req.has_header("Transfer-Encoding")) {
        send_error(res, 411, "the body needs a Content-Length");
        return R::Handled;
    }
    return R::Unhandled;
}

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

// One mouse event of a request, checked before any of them is queued.
struct MouseEvent {
    norva::MouseKind kind;
    double x, y;
    int touch;
    uint32_t mods;
};

bool parse_mouse_event(const json& e, MouseEvent& out, std::string& err) {
    if (!e.is_object()) {
        err = "each event must be an object";
        return false;
    }
    std::string kind = e.value("kind", std::string());
    if (kind == "down")
        out.kind = norva::MouseKind::down;
    else if (kind == "drag")
        out.kind = norva::MouseKind::drag;
    else if (kind == "up")
        out.kind = norva::MouseKind::up;
    else {
        err = "kind must be down, drag or up";
        return false;
    }
    if (!get_number(e, "x", out.x) || !get_number(e, "y", out.y)) {
        err = "x and y must be finite numbers";
        return false;
    }
    long long touch = 0, mods = 0;
    if (!get_integer(e, "touch", 0, 14, touch)) {
        err = "touch must be an integer from 0 to 14";
        return false;
    }
    if (!get_integer(e, "mods", 0, UINT32_MAX, mods)) {
        err = "mods must be a 32-bit mask";
        return false;
    }
    out.touch = int(touch);
    out.mods = uint32_t(mods);
    return true;
}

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

}  // namespace

long ServeContext::find(const std::string& name) const {
    for (size_t i = 0; i < boxes.size(); i++)
        if (boxes[i].name == name) return long(i);
    return -1;
}

// The box named by the route's first group, or -1 after answering 404.
long ServeContext::box_of(const httplib::Request& req, httplib::Response& res) const {
    long i = req.matches.size() > 1 ? find(req.matches[1].str()) : -1;
    if (i < 0)
        send_error(res, 404,
                   "unknown box: " + (req.matches.size() > 1 ? req.matches[1].str() : ""));
    return i;
}

namespace {

void route_static(httplib::Server& svr) {
    svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/index.html");
    });
    svr.Get(R"(/([a-z]+\.(html|css|js)))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string path = std::string("/").append(req.matches[1].str());
        for (size_t i = 0; i < kWebAssetCount; i++) {
            if (path != kWebAssets[i].path) continue;
            res.set_content(reinterpret_cast<const char*>(kWebAssets[i].data), kWebAssets[i].size,
                            content_type(path));
            return;
        }
        send_error(res, 404, "no such file: " + path);
    });
}

void route_views(httplib::Server& svr, ServeContext& ctx) {
    svr.Get("/api/boxes", [&ctx](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, {{"boxes", boxes_json(ctx)}, {"seq", ctx.log.seq()}});
    });
    // The page asks for what came after the last change it saw and waits
    // here for a while when nothing has.
    svr.Get("/api/poll", [&ctx](const httplib::Request& req, httplib::Response& res) {
        uint64_t since = 0;
        try {
            since = std::stoull(req.get_param_value("since"));
        } catch (...) {
            return send_error(res, 400, "since must be a change number");
        }
        uint64_t seq = ctx.log.wait_after(since, kPollWait);
        bool missed = false;
        json lines = json::array();
        for (const ConsoleLog::Line& l : ctx.log.lines_after(since, kMaxPollLines, missed))
            lines.push_back({{"seq", l.seq}, {"kind", l.kind}, {"text", l.text}});
        // Lines that came after the wait are in the answer too, so the page
        // must not ask for them again; a cut answer brings it up to its last
        // line only.
        if (!lines.empty()) {
            uint64_t last = lines.back()["seq"].get<uint64_t>();
            seq = lines.size() == kMaxPollLines ? last : std::max(seq, last);
        }
        send_json(res, 200,
                  {{"seq", seq}, {"missed", missed}, {"lines", lines}, {"boxes", boxes_json(ctx)}});
    });
    svr.Get(R"(/box/(.+)\.png)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        if (i < 0) return;
        Frame f = ctx.drawing.frame(size_t(i));
        if (!f.png) return send_error(res, 503, "the box has not been painted yet");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Version", std::to_string(f.version));
        res.set_content(*f.png, "image/png");
    });
    svr.Get("/api/script", [&ctx](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(saved_script(ctx.boxes), "text/plain; charset=utf-8");
    });
}

void route_line(httplib::Server& svr, ServeContext& ctx) {
    svr.Post(R"(/api/box/(.+)/line)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        json body;
        if (i < 0 || !body_object(req, res, body)) return;
        auto it = body.find("line");
        if (it == body.end() || !it->is_string())
            return send_error(res, 400, "line must be a string");
        std::string text = *it, err;
        if (text.find('\n') != std::string::npos) return send_error(res, 400, "one line at a time");
        Tokens tokens;
        if (is_skipped_line(text)) return send_error(res, 400, "empty line");
        if (!parse_line(text, tokens, &err)) return send_error(res, 400, err);
        ServedBox& b = ctx.boxes[size_t(i)];
        // The same compiler as a "NAME SELECTOR ..." script line; it and the
        // command it makes touch only the slot, never the script's tables,
        // so server threads may use them at the same time.
        CommandPtr command = compile_message(ctx.script, b.slot, tokens, &err);
        if (!command) return send_error(res, 400, err);
        std::string shown = "> ";
        append_symbol(shown, b.name);
        ctx.log.add_line(shown + " " + text, "input");
        if (command->run(ctx.script, &err) == Outcome::error) return send_error(res, 400, err);
        send_json(res, 200, {{"ok", true}});
    });
}

void route_mouse(httplib::Server& svr, ServeContext& ctx) {
    svr.Post(R"(/api/box/(.+)/mouse)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        json body;
        if (i < 0 || !body_object(req, res, body)) return;
        auto it = body.find("events");
        if (it == body.end() || !it->is_array() || it->empty() || it->size() > kMaxMouseEvents)
            return send_error(res, 400, "events must be a list of 1 to 1000 events");
        std::vector<MouseEvent> events(it->size());
        std::string err;
        for (size_t k = 0; k < events.size(); k++)
            if (!parse_mouse_event((*it)[k], events[k], err)) return send_error(res, 400, err);
        t_object* box = ctx.boxes[size_t(i)].box;
        // One task for the whole batch keeps its events together and in order.
        ctx.drawing.post([box, events = std::move(events)] {
            for (const MouseEvent& e : events)
                norva::box_mouse(box, e.kind, e.x, e.y, e.touch, e.mods);
        });
        send_json(res, 202, {{"queued", it->size()}});
    });
}

void route_size(httplib::Server& svr, ServeContext& ctx) {
    svr.Post(R"(/api/box/(.+)/size)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        json body;
        if (i < 0 || !body_object(req, res, body)) return;
        double w = 0, h = 0;
        // The host holds a side beyond its largest (NORVA_BOX_MAX_SIDE) to it
        // and says so on the console, as for every other way of sizing a box.
        if (!get_number(body, "width", w) || !get_number(body, "height", h) || w < 1 || h < 1)
            return send_error(res, 400, "width and height must be numbers of at least 1");
        size_t index = size_t(i);
        t_object* box = ctx.boxes[index].box;
        auto applied = std::make_shared<std::promise<t_rect>>();
        std::future<t_rect> result = applied->get_future();
        // The host asks the box on the thread that paints it, as Norva does
        // when the user drags a corner.
        ctx.drawing.post([&ctx, index, box, w, h, applied] {
            t_rect before = norva::box_rect(box);
            t_rect r = norva::box_propose_size(box, w, h);
            ctx.drawing.invalidate(index);
            if (r.width != before.width || r.height != before.height) {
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
        if (result.wait_for(kResizeWait) != std::future_status::ready)
            return send_error(res, 503, "the drawing thread is busy");
        t_rect r = result.get();
        send_json(res, 200, {{"width", r.width}, {"height", r.height}});
    });
}

void route_attrs(httplib::Server& svr, ServeContext& ctx) {
    svr.Get(R"(/api/box/(.+)/attrs)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        if (i < 0) return;
        send_json(res, 200, {{"groups", inspector_json(ctx.boxes[size_t(i)].box)}});
    });
    svr.Post(R"(/api/box/(.+)/attr)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        long i = ctx.box_of(req, res);
        json body;
        if (i < 0 || !body_object(req, res, body)) return;
        auto name = body.find("name");
        auto value = body.find("value");
        if (name == body.end() || !name->is_string() || value == body.end() || !value->is_string())
            return send_error(res, 400, "name and value must be strings");
        t_object* box = ctx.boxes[size_t(i)].box;
        std::string err;
        switch (set_attr_text(box, *name, value->get<std::string>(), &err)) {
            case SetResult::unknown_attribute:
                return send_error(res, 404, err);
            case SetResult::bad_value:
                return send_error(res, 400, err);
            case SetResult::ok:
                break;
        }
        // Setting one attribute may grey or enable others.
        send_json(res, 200, {{"groups", inspector_json(box)}});
    });
}

}  // namespace

void install_routes(httplib::Server& svr, ServeContext& ctx) {
    svr.set_pre_routing_handler(guard);
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* what = res.status == 413   ? "the body is too large"
                           : res.status == 404 ? "not found"
                                               : "bad request";
        send_error(res, res.status, what);
    });
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            send_error(res, 500, "the request failed inside the server");
        });
    route_static(svr);
    route_views(svr, ctx);
    route_line(svr, ctx);
    route_mouse(svr, ctx);
    route_size(svr, ctx);
    route_attrs(svr, ctx);
}

}  // namespace norvarun
