// The browser view's door, apart from any socket: who may ask (the host, the
// origin and the run's token) and how much one may send. The sockets
// (web_server.cpp) ask these checks and write what they answer; every check
// here can be tried without a network.
#ifndef NORVA_RUN_CORE_DOOR_H
#define NORVA_RUN_CORE_DOOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvarun {

// ---- Bounds ---------------------------------------------------------------------
// Past this many open connections a new one is answered 503 and closed; past
// twice as many it is closed unanswered, since each answer holds a descriptor.
constexpr size_t kMaxConnections = 256;
// The request line and the headers with their line ends, 431 beyond,
// whatever the length of the line.
constexpr size_t kMaxHeaderBytes = 16 << 10;
constexpr size_t kMaxHeaderCount = 64;  // 431 beyond
// Bodies above this size are refused with 413 before they are read.
constexpr size_t kMaxBodyBytes = 1 << 20;
// A connection that sends nothing for this long is closed, between requests
// and within one; a WebSocket answers no ping for this long.
constexpr auto kIdleTime = std::chrono::seconds(30);
constexpr auto kHandshakeTime = std::chrono::seconds(10);  // of a WebSocket
constexpr size_t kMaxSocketMessage = 256 << 10;  // a larger message from the page ends its socket

// What to do with a connection just accepted while `open` others are.
enum class Admission { serve, refuse, drop };
Admission admit(size_t open);

// ---- Requests and answers --------------------------------------------------------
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
    // A body too large to hold at once, made as it is written instead of
    // `body`: each call appends its next piece of at most kMaxReplyPiece
    // bytes and is false once there is none. [a worker thread, one call at
    // a time]
    std::function<bool(std::string& piece)> pieces;
    // Kept until the reply's `body` was written or its connection dropped.
    std::shared_ptr<void> until_sent;
};
// The most a reply made in pieces holds of its body at once.
constexpr size_t kMaxReplyPiece = 64 << 10;

Reply error_reply(int status, const std::string& what);
Reply json_reply(int status, const nlohmann::json& body);
// JSON as the server sends it: compact, bad UTF-8 replaced.
std::string json_text(const nlohmann::json& j);
// JSON from outside: false when `text` is none, with *err naming a number
// out of range ("a number is out of range: 1e309") and empty otherwise, so
// that the caller says what it expected.
bool parse_json(std::string_view text, nlohmann::json& out, std::string* err);

// Splits a request target into a decoded path and query; false when its
// percent escapes are malformed.
bool parse_target(std::string_view target, Request& req);

// What the headers of a request say about its body, known before the body
// is read.
struct HeaderFacts {
    size_t count = 0;                        // header fields
    bool chunked = false;                    // a Transfer-Encoding is present
    std::optional<uint64_t> content_length;  // as announced
    size_t bytes = 0;                        // the request line and headers, line ends included
};
// The refusal of a request whose headers already tell that it cannot be
// taken (too many headers, a body in chunks, a body too large), or nothing.
std::optional<Reply> refuse_headers(const HeaderFacts& facts);

// ---- Who may ask ---------------------------------------------------------------
// Where the view is served and what a request must show to be let in.
struct Access {
    std::string address;  // the listening address, "127.0.0.1", "::1", "192.168.1.20", ...
    long port = 0;
    std::string token;  // needed when not empty

    static bool is_loopback(std::string_view address);  // 127.0.0.1 or ::1
    // The page's address as printed at the start, with the token when one is needed.
    std::string url() const;
};

// A random token of 32 hexadecimal digits from the system's entropy source.
std::string random_token();
// The run's token, on every address: any local user or program reaches
// loopback too. None when `no_token` asks for none, which only loopback may
// (false with the reason elsewhere); else the one kept in `token_file` when
// one is named (made there, readable by its owner only, on the first run),
// else a random one. False with the reason when the file cannot be read,
// holds no token, or cannot be written. The one place a run's token is chosen.
bool run_token(const std::string& address, const std::string& token_file, bool no_token,
               std::string& token, std::string& err);
// Whether `text` is a token as random_token() makes them.
bool is_token(std::string_view text);

// The refusal of a request that may not reach the routes (foreign host or
// origin, missing token, a POST body that is not JSON), or nothing. The
// token comes in the X-Norva-Token header or, where a browser cannot set
// one (the page's address, its WebSocket), the query's "token"; the page's
// scripts and style sheets need none.
std::optional<Reply> check_access(const Access& access, const Request& req);
// Whether the request carries the run's token (true when the run has none):
// what makes its connection proven (slots.h).
bool token_shown(const Access& access, const Request& req);

}  // namespace norvarun

#endif
