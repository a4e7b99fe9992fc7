// The browser view's routes and its door: the page's files, the frames, the
// poll for changes and the requests that drive a box, each behind the checks
// of host, origin and token. Handlers run on the server's worker threads;
// messages and attribute changes reach the boxes right there, mouse events
// and size changes go through the drawing thread.
#include "http_routes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>
#include <random>

namespace norvarun {

using nlohmann::json;

namespace {

constexpr size_t kMaxPollLines = 500;  // in one answer; the page asks again
constexpr auto kResizeWait = std::chrono::seconds(2);
const char kTokenCookie[] = "norva_token";

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percent_decode(std::string_view in, std::string& out, bool plus_is_space) {
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '%') {
            int hi = i + 2 < in.size() ? hex_digit(in[i + 1]) : -1;
            int lo = hi >= 0 ? hex_digit(in[i + 2]) : -1;
            if (lo < 0) return false;
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += plus_is_space && c == '+' ? ' ' : c;
        }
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

// "127.0.0.1:8700" into its host and port; a missing port is `default_port`.
bool split_host_port(std::string_view s, std::string& host, long& port, long default_port) {
    size_t colon = std::string_view::npos;
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(s.substr(0, close + 1));
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') return false;
            colon = close + 1;
        }
    } else {
        colon = s.rfind(':');
        host = std::string(s.substr(0, colon));
    }
    port = default_port;
    if (colon == std::string_view::npos) return !host.empty();
    std::string_view digits = s.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    return !host.empty() && port <= 65535;
}

bool loopback_name(const std::string& host) {
    return host == "127.0.0.1" || same_word(host, "localhost") || host == "[::1]";
}

// Compares in time that does not depend on where the first difference is.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookie_value(const Request& req, std::string_view name) {
    std::string_view all;
    std::string header = req.header("Cookie");
    all = header;
    while (!all.empty()) {
        size_t end = all.find(';');
        std::string_view part = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
    }
    return "";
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

// The body as a JSON object, or the 400 that says it is not one.
std::optional<Reply> body_object(const Request& req, json& out) {
    out = json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object())
        return error_reply(400, "the body must be a JSON object");
    return std::nullopt;
}

bool parse_mouse_event(const json& e, MouseEvent& out, std::string& err) {
    if (!e.is_object()) {
        err = "each event must be an object";
        return false;
    }
    auto kind_it = e.find("kind");
    std::string kind =
        kind_it != e.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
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
    // A drag may leave the box, as in Norva, but no farther than a box
    // side: beyond that a point is no pointer's.
    constexpr double reach = NORVA_BOX_MAX_SIDE;
    if (!get_number(e, "x", out.x) || !get_number(e, "y", out.y) || std::fabs(out.x) > 2 * reach ||
        std::fabs(out.y) > 2 * reach) {
        err = "x and y must be numbers from -16384 to 16384";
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

Reply route_static(const std::string& path) {
    for (size_t i = 0; i < kWebAssetCount; i++) {
        if (path != kWebAssets[i].path) continue;
        Reply r;
        r.type = content_type(path);
        r.body.assign(reinterpret_cast<const char*>(kWebAssets[i].data), kWebAssets[i].size);
        return r;
    }
    return error_reply(404, "no such file: " + path);
}

Reply route_frame(ServeContext& ctx, const std::string& name) {
    long i = ctx.find(name);
    if (i < 0) return unknown_box(name);
    Frame f = ctx.drawing.frame(size_t(i));
    if (!f.png) return error_reply(503, "the box has not been painted yet");
    Reply r;
    r.type = "image/png";
    r.body = *f.png;
    r.headers.push_back({"X-Frame-Version", std::to_string(f.version)});
    r.headers.push_back({"X-Frame-Scale", std::to_string(f.scale)});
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
    if (!parse_line(text, tokens, &err)) return error_reply(400, err);
    ServedBox& b = ctx.boxes[i];
    // The same compiler as a "NAME SELECTOR ..." script line; it and the
    // command it makes touch only the slot, never the script's tables, so
    // worker threads may use them at the same time.
    CommandPtr command = compile_message(ctx.script, b.slot, tokens, &err);
    if (!command) return error_reply(400, err);
    std::string shown = "> ";
    append_symbol(shown, b.name);
    ctx.log.add_line(shown + " " + text, "input");
    if (command->run(ctx.script, &err) == Outcome::error) return error_reply(400, err);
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
    if (!get_number(body, "width", w) || !get_number(body, "height", h) || w < 1 || h < 1)
        return error_reply(400, "width and height must be numbers of at least 1");
    t_object* box = ctx.boxes[index].box;
    auto applied = std::make_shared<std::promise<t_rect>>();
    std::future<t_rect> result = applied->get_future();
    // The host asks the box on the thread that paints it, as Norva does when
    // the user drags a corner.
    bool posted = ctx.drawing.post([&ctx, index, box, w, h, applied] {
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
    switch (set_attr_text(box, *name, text, &err, &held)) {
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

// A script to replace the boxes with. It runs on the main thread once the
// server has stopped; the page's socket closes and comes back to the new
// boxes.
Reply route_load(ServeContext& ctx, const Request& req) {
    json body;
    if (auto refused = body_object(req, body)) return *refused;
    auto it = body.find("script");
    if (it == body.end() || !it->is_string()) return error_reply(400, "script must be a string");
    if (!ctx.load) return error_reply(503, "scripts cannot be loaded here");
    ctx.load->request(it->get<std::string>());
    return json_reply(202, {{"loading", true}});
}

}  // namespace

void ScriptLoad::request(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    text_ = std::move(text);
}

std::optional<std::string> ScriptLoad::take() {
    std::lock_guard<std::mutex> l(mu_);
    std::optional<std::string> t = std::move(text_);
    text_.reset();
    return t;
}

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (same_word(k, name)) return v;
    return "";
}

bool Request::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (same_word(k, name)) return true;
    return false;
}

std::string Request::param(std::string_view name) const {
    for (const auto& [k, v] : query)
        if (k == name) return v;
    return "";
}

bool parse_target(std::string_view target, Request& req) {
    size_t q = target.find('?');
    if (!percent_decode(target.substr(0, q), req.path, false)) return false;
    req.query.clear();
    if (q == std::string_view::npos) return true;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        size_t eq = part.find('=');
        std::string k, v;
        if (!percent_decode(part.substr(0, eq), k, true)) return false;
        if (eq != std::string_view::npos && !percent_decode(part.substr(eq + 1), v, true))
            return false;
        req.query.push_back({std::move(k), std::move(v)});
    }
    return true;
}

bool Access::is_loopback(std::string_view address) {
    return address == "127.0.0.1" || address == "::1";
}

std::string Access::url() const {
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::string u = "http://" + host + ":" + std::to_string(port) + "/";
    if (!token.empty()) u += "?token=" + token;
    return u;
}

std::string random_token() {
    std::random_device rd;
    std::string t;
    char hex[9];
    for (int i = 0; i < 4; i++) {
        std::snprintf(hex, sizeof hex, "%08x", unsigned(rd()));
        t += hex;
    }
    return t;
}

std::string token_cookie(const Access& access) {
    return std::string(kTokenCookie) + "=" + access.token + "; Path=/; HttpOnly; SameSite=Strict";
}

Reply error_reply(int status, const std::string& what) {
    return json_reply(status, {{"error", what}});
}

Reply json_reply(int status, const json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

// A page elsewhere can make a browser send requests here; only the page
// served from here may drive the boxes.
std::optional<Reply> check_access(const Access& access, const Request& req, bool& grant_cookie) {
    grant_cookie = false;
    std::string host;
    long host_port = 0;
    bool loopback = access.token.empty();
    // On loopback the name must be ours too, or a foreign name that some DNS
    // points at 127.0.0.1 would make its pages same-origin with this one.
    // Elsewhere the token keeps such pages out.
    if (!split_host_port(req.header("Host"), host, host_port, 80) ||
        (loopback && !loopback_name(host)))
        return error_reply(403, "only requests to " + access.address + " are served");
    if (!loopback) {
        std::string given = req.param("token");
        bool in_query = !given.empty() && same_secret(given, access.token);
        if (!in_query && !same_secret(cookie_value(req, kTokenCookie), access.token))
            return error_reply(401,
                               "this address needs the run's token: open the address "
                               "norva-run printed when it started");
        grant_cookie = in_query;
    }
    if (req.has_header("Origin")) {
        // Scheme, host and port: another server on the same machine is
        // another site.
        std::string origin = req.header("Origin"), ohost;
        const std::string scheme = "http://";
        long oport = 0;
        bool ours =
            origin.rfind(scheme, 0) == 0 &&
            split_host_port(std::string_view(origin).substr(scheme.size()), ohost, oport, 80) &&
            oport == access.port && (loopback ? loopback_name(ohost) : ohost == host);
        if (!ours) return error_reply(403, "requests from other sites are refused");
    }
    if (req.method == "POST" && req.header("Content-Type").rfind("application/json", 0) != 0)
        return error_reply(415, "the body must be application/json");
    // The size limit is checked against an announced length; a body sent in
    // chunks could grow without bound.
    if (req.has_header("Transfer-Encoding"))
        return error_reply(411, "the body needs a Content-Length");
    return std::nullopt;
}

long ServeContext::find(const std::string& name) const {
    for (size_t i = 0; i < boxes.size(); i++)
        if (boxes[i].name == name) return long(i);
    return -1;
}

bool parse_mouse_events(const json& events, std::vector<MouseEvent>& out, std::string& err) {
    out.clear();
    if (!events.is_array() || events.empty() || events.size() > kMaxMouseEvents) {
        err = "events must be a list of 1 to 1000 events";
        return false;
    }
    out.resize(events.size());
    for (size_t k = 0; k < out.size(); k++)
        if (!parse_mouse_event(events[k], out[k], err)) return false;
    return true;
}

std::optional<std::string> post_mouse_events(ServeContext& ctx, size_t i,
                                             const std::vector<MouseEvent>& events) {
    size_t queued = ctx.drawing.post_pointer(i, events);
    if (queued == events.size()) return std::nullopt;
    return "the pointer queue of " + ctx.boxes[i].name + " is full: the last " +
           std::to_string(events.size() - queued) + " of " + std::to_string(events.size()) +
           " events were dropped";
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
    bool missed = false;
    json lines = json::array();
    for (const ConsoleLog::Line& l : ctx.log.lines_after(since, kMaxPollLines, missed))
        lines.push_back({{"seq", l.seq}, {"kind", l.kind}, {"text", l.text}});
    // Lines that came after the wait are in the answer too, so the page must
    // not ask for them again; a cut answer brings it up to its last line only.
    if (!lines.empty()) {
        uint64_t last = lines.back()["seq"].get<uint64_t>();
        seq = lines.size() == kMaxPollLines ? last : std::max(seq, last);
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
            r.headers.push_back({"Location", "/index.html"});
            return r;
        }
        if (p == "/api/boxes")
            return json_reply(200, {{"boxes", boxes_json(ctx)}, {"seq", ctx.log.seq()}});
        if (p == "/api/layout") return json_reply(200, layout_json(ctx));
        if (p == "/api/script") {
            Reply r;
            r.type = "text/plain; charset=utf-8";
            r.body = saved_script(ctx.boxes);
            return r;
        }
        const std::string frame = "/box/";
        if (p.rfind(frame, 0) == 0 && p.size() > frame.size() + 4 &&
            p.compare(p.size() - 4, 4, ".png") == 0)
            return route_frame(ctx, p.substr(frame.size(), p.size() - frame.size() - 4));
        if (p.find('/', 1) == std::string::npos &&
            std::all_of(p.begin() + 1, p.end(), [](char c) { return islower(c) || c == '.'; }))
            return route_static(p);
    }
    if (req.method == "POST" && p == "/api/script") return route_load(ctx, req);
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

}  // namespace norvarun
