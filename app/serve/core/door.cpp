// The door: the checks every request passes before it reaches a route.
#include "door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace norvarun {

using nlohmann::json;

namespace {

const char kTokenHeader[] = "X-Norva-Token";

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

// The page's scripts and style sheets hold nothing of the run and drive
// nothing, so they load without the token: the page finds its token in its
// own address and sends it with every request it makes.
bool open_asset(const Request& req) {
    auto ends = [&](std::string_view tail) {
        return req.path.size() > tail.size() &&
               req.path.compare(req.path.size() - tail.size(), tail.size(), tail) == 0;
    };
    return req.method == "GET" && req.path.find('/', 1) == std::string::npos &&
           (ends(".js") || ends(".css"));
}

// A person who opens the page without the token reads why; a script gets
// the error as JSON like every other.
Reply token_refusal(const Request& req) {
    const char* what =
        "this address needs the run's token: open the address norva-run printed when it "
        "started";
    bool page = req.method == "GET" && (req.path == "/" || req.path == "/index.html");
    if (!page) return error_reply(401, what);
    Reply r;
    r.status = 401;
    r.type = "text/html; charset=utf-8";
    r.body =
        "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><link rel=\"icon\" "
        "href=\"data:,\"><title>norva-run: token needed</title><h1>This page needs its "
        "token</h1><p>Open the address norva-run printed when it started, the one that ends "
        "in <code>?token=</code> and 32 letters and digits. A norva-run started again has a "
        "new token unless it was given <code>--token-file</code>.</p></html>";
    return r;
}

}  // namespace

Admission admit(size_t open) {
    if (open >= 2 * kMaxConnections) return Admission::drop;
    if (open >= kMaxConnections) return Admission::refuse;
    return Admission::serve;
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

bool is_token(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; });
}

bool run_token(const std::string& address, const std::string& token_file, bool no_token,
               std::string& token, std::string& err) {
    token.clear();
    if (no_token) {
        if (Access::is_loopback(address)) return true;
        err = "--no-token is for loopback only (127.0.0.1 or ::1)";
        return false;
    }
    if (token_file.empty()) {
        token = random_token();
        return true;
    }
    int fd = open(token_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        std::string_view text(buf, n > 0 ? size_t(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (!is_token(text)) {
            err = token_file + " holds no token (32 hexadecimal digits)";
            return false;
        }
        token = std::string(text);
        return true;
    }
    if (errno != ENOENT) {
        err = "cannot read " + token_file + ": " + std::strerror(errno);
        return false;
    }
    // Made for its owner alone, and never over a file that appeared since.
    fd = open(token_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        err = "cannot write " + token_file + ": " + std::strerror(errno);
        return false;
    }
    std::string fresh = random_token();
    std::string line = fresh + "\n";
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    ok = close(fd) == 0 && ok;
    if (!ok) {
        err = "cannot write " + token_file;
        unlink(token_file.c_str());
        return false;
    }
    token = std::move(fresh);
    return true;
}

std::string json_text(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply error_reply(int status, const std::string& what) {
    return json_reply(status, {{"error", what}});
}

Reply json_reply(int status, const json& body) {
    Reply r;
    r.status = status;
    r.body = json_text(body);
    return r;
}

// A page elsewhere can make a browser send requests here; only the page
// served from here may drive the boxes.
std::optional<Reply> check_access(const Access& access, const Request& req) {
    std::string host;
    long host_port = 0;
    bool loopback = Access::is_loopback(access.address);
    // On loopback the name must be ours too, or a foreign name that some DNS
    // points at 127.0.0.1 would make its pages same-origin with this one.
    // Elsewhere the token keeps such pages out.
    if (!split_host_port(req.header("Host"), host, host_port, 80) ||
        (loopback && !loopback_name(host)))
        return error_reply(403, "only requests to " + access.address + " are served");
    // Never a cookie: a browser sends a host's cookies to every port of it,
    // and so to any other server there.
    if (!access.token.empty() && !open_asset(req)) {
        std::string given =
            req.has_header(kTokenHeader) ? req.header(kTokenHeader) : req.param("token");
        if (!same_secret(given, access.token)) return token_refusal(req);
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
    return std::nullopt;
}

std::optional<Reply> refuse_headers(const HeaderFacts& facts) {
    if (facts.count > kMaxHeaderCount) return error_reply(431, "the request has too many headers");
    // The size limit is checked against an announced length; a body sent in
    // chunks could grow without bound.
    if (facts.chunked) return error_reply(411, "the body needs a Content-Length");
    if (facts.content_length && *facts.content_length > kMaxBodyBytes)
        return error_reply(413, "the body is too large");
    return std::nullopt;
}

}  // namespace norvarun
