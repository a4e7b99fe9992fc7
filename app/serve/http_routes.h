// The browser view's requests and answers, apart from any socket: who may
// ask (the host, the origin and the run's token), and the routes a page, a
// script or curl uses. The server (web_server.h) reads requests and writes
// the answers; everything here can be tried without a network.
#ifndef NORVA_RUN_HTTP_ROUTES_H
#define NORVA_RUN_HTTP_ROUTES_H

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser_view.h"
#include "console_log.h"
#include "drawing_thread.h"
#include "inspector.h"

namespace norvarun {

// A script sent from the page to replace the boxes: the server hands it to
// the main thread, which stops serving, replaces the boxes and serves again.
class ScriptLoad {
public:
    void request(std::string text);  // [any thread]
    // The script asked for since the last take, if any. [main thread]
    std::optional<std::string> take();

private:
    std::mutex mu_;
    std::optional<std::string> text_;  // guarded by mu_
};

// Lives as long as the server runs; shared by all of its threads.
struct ServeContext {
    Script& script;
    Printer& printer;
    ConsoleLog& log;
    DrawingThread& drawing;
    std::vector<ServedBox> boxes;  // fixed while serving
    ScriptLoad* load = nullptr;    // where a script from the page goes

    long find(const std::string& name) const;  // the box's index, or -1
};

// Bodies above this size are refused with 413 before they are read.
constexpr size_t kMaxBodyBytes = 1 << 20;
// Mouse events in one request or one socket message.
constexpr size_t kMaxMouseEvents = 1000;

struct Request {
    std::string method;                                        // "GET", "POST", ...
    std::string path;                                          // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;    // decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;

    // The first header of that name (in any case), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::string param(std::string_view name) const;  // "" when absent
};

struct Reply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Splits a request target into a decoded path and query; false when its
// percent escapes are malformed.
bool parse_target(std::string_view target, Request& req);

// Where the view is served and what a request must show to be let in.
struct Access {
    std::string address;  // the listening address, "127.0.0.1", "::1", "192.168.1.20", ...
    long port = 0;
    std::string token;  // needed on any address but loopback; empty there

    static bool is_loopback(std::string_view address);  // 127.0.0.1 or ::1
    // The page's address as printed at the start, with the token when one is needed.
    std::string url() const;
};

// A random token of 32 hexadecimal digits from the system's entropy source.
std::string random_token();

// The refusal of a request that may not reach the routes (foreign host or
// origin, missing token, a body the routes cannot take), or nothing.
// `grant_cookie` is set when the request carried the token in its query, so
// that the answer hands it on as a cookie.
std::optional<Reply> check_access(const Access& access, const Request& req, bool& grant_cookie);
// The Set-Cookie value that keeps the token for the page's later requests.
std::string token_cookie(const Access& access);

Reply error_reply(int status, const std::string& what);
Reply json_reply(int status, const nlohmann::json& body);

// Every route but the long poll and the WebSocket. [any thread; may wait for
// the drawing thread]
Reply handle_request(ServeContext& ctx, const Request& req);
// The answer to /api/poll?since=N once something came after N or the wait
// ended. [any thread]
Reply poll_reply(ServeContext& ctx, uint64_t since);
// The change number of a poll's query, or nothing when it is not one.
std::optional<uint64_t> poll_since(const Request& req);

// One mouse event, checked before any of a batch is queued.
using MouseEvent = PointerEvent;
// A list of 1 to kMaxMouseEvents events; false with the reason, and nothing
// in `out` may be used then.
bool parse_mouse_events(const nlohmann::json& events, std::vector<MouseEvent>& out,
                        std::string& err);
// Queues the events for box i on the drawing thread, merged with those still
// waiting there; nothing when all were queued, else the error that says how
// many of them the full queue dropped.
std::optional<std::string> post_mouse_events(ServeContext& ctx, size_t i,
                                             const std::vector<MouseEvent>& events);

// The served boxes for the page: names, classes, frame numbers and sizes.
nlohmann::json boxes_json(const ServeContext& ctx);
// What the page lays out once: each box's place and the connections.
nlohmann::json layout_json(const ServeContext& ctx);

}  // namespace norvarun

#endif
