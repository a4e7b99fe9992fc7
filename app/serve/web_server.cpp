// The browser view's server over Asio and Beast. Sockets are served by a
// few I/O threads, each connection on a strand of its own; the routes, which
// may wait for a box or the drawing thread, run on worker threads, so no
// connection, idle or slow, ever holds a thread. Changes of the console log
// (lines and frames) wake the waiting polls and every page's WebSocket,
// which then sends what is new: the newest frame of each box, the lines, and
// the inspected box's attributes when they changed.
#include "web_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace norvarun {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIoThreads = 2;
constexpr int kWorkerThreads = 4;
constexpr auto kPollWait = std::chrono::milliseconds(1500);
constexpr auto kAttrsInterval = std::chrono::milliseconds(100);  // between looks at the attributes
constexpr size_t kMaxSocketLines = 500;                          // in one message
constexpr size_t kMaxNotes = 64;
constexpr int kMaxPageScale = 3;
constexpr size_t kDrainChunk = 16 << 10;
constexpr auto kLinger =
    std::chrono::seconds(2);  // answers waiting to go to a page; more are dropped

// Anything the server wakes when the log changes: a waiting poll, a socket.
struct Wakeable {
    virtual ~Wakeable() = default;
    virtual void wake() = 0;  // [any thread]
};

std::string reason_of(const boost::system::error_code& ec) {
    if (ec == asio::error::address_in_use) return "address in use";
    if (ec == asio::error::access_denied) return "permission denied";
    if (ec == boost::system::errc::address_not_available) return "not an address of this machine";
    return ec.message();
}

}  // namespace

struct WebServer::Impl {
    ServeContext& ctx;
    Access access;
    std::atomic<size_t> live{0};  // open connections, refused ones included
    std::atomic<bool> wake_posted{false};
    std::mutex mu;
    std::vector<std::weak_ptr<Wakeable>> sockets;  // guarded by mu
    std::vector<std::weak_ptr<Wakeable>> waiters;  // guarded by mu; woken once
    bool started = false, stopped = false;

    // Declared after what the sessions use: the io_context, gone first,
    // destroys the sessions its handlers still hold.
    asio::io_context ioc{kIoThreads};
    asio::thread_pool workers{kWorkerThreads};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer accept_retry{ioc};
    std::vector<std::thread> threads;

    Impl(ServeContext& c, Access a) : ctx(c), access(std::move(a)) {}

    void accept();
    // The log changed: wake everyone, once for any number of changes that
    // come before the wake runs. [any thread, under the log's lock]
    void changed() {
        if (!wake_posted.exchange(true)) asio::post(ioc, [this] { broadcast(); });
    }
    void broadcast() {
        wake_posted = false;
        std::vector<std::shared_ptr<Wakeable>> woken;
        {
            std::lock_guard<std::mutex> l(mu);
            for (auto& w : waiters)
                if (auto s = w.lock()) woken.push_back(std::move(s));
            waiters.clear();
            std::erase_if(sockets, [&](const std::weak_ptr<Wakeable>& w) {
                auto s = w.lock();
                if (!s) return true;
                woken.push_back(std::move(s));
                return false;
            });
        }
        for (auto& s : woken) s->wake();
    }
    // A connection that polls again and again while nothing changes is
    // kept once, and closed ones are let go, so the list stays as long as
    // the polls waiting now.
    void add_waiter(std::weak_ptr<Wakeable> w) {
        std::lock_guard<std::mutex> l(mu);
        std::erase_if(waiters, [&](const std::weak_ptr<Wakeable>& x) {
            return x.expired() || (!x.owner_before(w) && !w.owner_before(x));
        });
        waiters.push_back(std::move(w));
    }
    void add_socket(std::weak_ptr<Wakeable> w) {
        std::lock_guard<std::mutex> l(mu);
        sockets.push_back(std::move(w));
    }
};

namespace {

// Counts a connection for as long as its session lives.
class Counted {
public:
    explicit Counted(std::atomic<size_t>& n) : n_(n) { n_++; }
    ~Counted() { n_--; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<size_t>& n_;
};

http::response<http::string_body> make_response(Reply r, bool keep_alive,
                                                const std::string* cookie) {
    http::response<http::string_body> res{http::status(r.status), 11};
    res.set(http::field::content_type, r.type);
    res.set(http::field::cache_control, "no-store");
    for (auto& [k, v] : r.headers) res.set(k, v);
    if (cookie) res.set(http::field::set_cookie, *cookie);
    res.body() = std::move(r.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

// A connection past the limit: one 503, then closed.
class Refusal : public std::enable_shared_from_this<Refusal> {
public:
    Refusal(WebServer::Impl& srv, tcp::socket s) : counted_(srv.live), stream_(std::move(s)) {}
    void run() {
        res_ = make_response(error_reply(503, "too many connections; try again later"), false,
                             nullptr);
        stream_.expires_after(std::chrono::seconds(2));
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code, size_t) {
            beast::error_code ec;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

private:
    Counted counted_;
    beast::tcp_stream stream_;
    http::response<http::string_body> res_;
};

// A page's WebSocket: pushes frames, console lines and the inspected box's
// attributes; takes pointer events and the choice of the inspected box.
class PushSession : public std::enable_shared_from_this<PushSession>, public Wakeable {
public:
    PushSession(WebServer::Impl& srv, tcp::socket s, http::request<http::string_body> req)
        : srv_(srv),
          counted_(srv.live),
          ws_(std::move(s)),
          req_(std::move(req)),
          sent_version_(srv.ctx.boxes.size(), 0),
          attrs_timer_(ws_.get_executor()) {}
    ~PushSession() override {
        if (scale_) srv_.ctx.drawing.ask_scale(scale_, 0);
    }

    void run() {
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(10);
        t.idle_timeout = kIdleTime;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.read_message_max(kMaxSocketMessage);
        ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->open_ = true;
            self->srv_.add_socket(self);
            json hello = layout_json(self->srv_.ctx);
            hello["type"] = "hello";
            self->notes_.push_back(hello.dump(-1, ' ', false, json::error_handler_t::replace));
            self->pump();
            self->read();
        });
    }

    void wake() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->pump(); });
    }

private:
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
            // A message over the limit ends the socket (close code 1009),
            // as does any other failure; nothing of it was acted on.
            if (ec) {
                self->open_ = false;
                return;
            }
            if (!self->ws_.got_text())
                self->note_error("binary messages are not understood");
            else
                self->handle(beast::buffers_to_string(self->in_.data()));
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    void handle(const std::string& text) {
        json m = json::parse(text, nullptr, false);
        if (m.is_discarded() || !m.is_object())
            return note_error("a message must be a JSON object");
        auto type = m.find("type");
        std::string kind = type != m.end() && type->is_string() ? type->get<std::string>() : "";
        auto box = m.find("box");
        long i = box != m.end() && box->is_string() ? srv_.ctx.find(*box) : -1;
        if (kind == "mouse") {
            if (i < 0) return note_error("unknown box");
            auto events = m.find("events");
            std::vector<MouseEvent> parsed;
            std::string err;
            if (events == m.end() || !parse_mouse_events(*events, parsed, err))
                return note_error(err.empty() ? "events must be a list of 1 to 1000 events" : err);
            if (auto full = post_mouse_events(srv_.ctx, size_t(i), parsed)) note_error(*full);
        } else if (kind == "scale") {
            // The page's device pixel ratio, rounded: its frames are painted at it.
            auto s = m.find("scale");
            if (s == m.end() || !s->is_number_integer() || *s < 1 || *s > kMaxPageScale)
                return note_error("scale must be a whole number from 1 to 3");
            int now = s->get<int>();
            srv_.ctx.drawing.ask_scale(scale_, now);
            scale_ = now;
        } else if (kind == "inspect") {
            if (i < 0 && !(box != m.end() && box->is_null())) return note_error("unknown box");
            inspected_ = i;
            sent_attrs_.clear();
            attrs_seq_ = 0;
            pump();
        } else {
            note_error("unknown message type: " + kind);
        }
    }

    void note_error(const std::string& what) {
        if (notes_.size() < kMaxNotes)
            notes_.push_back(json{{"type", "error"}, {"error", what}}.dump(
                -1, ' ', false, json::error_handler_t::replace));
        pump();
    }

    // Sends the next thing due, one message at a time: a slow page gets
    // only the newest frame of each box, never a queue of old ones.
    void pump() {
        if (!open_ || writing_) return;
        if (!notes_.empty()) {
            std::string s = std::move(notes_.front());
            notes_.pop_front();
            return send(std::move(s), false);
        }
        // Frames and lines take turns, so that neither starves the other.
        for (int k = 0; k < 2; k++) {
            bool lines = prefer_lines_ == (k == 0);
            if (lines ? try_lines() : try_frame()) {
                prefer_lines_ = !lines;
                return;
            }
        }
        try_attrs();
    }

    bool try_frame() {
        for (size_t i = 0; i < sent_version_.size(); i++) {
            Frame f = srv_.ctx.drawing.frame(i);
            if (!f.png || f.version <= sent_version_[i]) continue;
            sent_version_[i] = f.version;
            std::string head = json{
                {"box", srv_.ctx.boxes[i].name},
                {"version", f.version},
                {"width", f.width},
                {"height", f.height},
                {"scale", f.scale}}.dump(-1, ' ', false, json::error_handler_t::replace);
            std::string msg;
            msg.reserve(4 + head.size() + f.png->size());
            uint32_t n = uint32_t(head.size());
            for (int b = 0; b < 4; b++) msg += char((n >> (8 * b)) & 0xff);
            msg += head;
            msg += *f.png;
            send(std::move(msg), true);
            return true;
        }
        return false;
    }

    bool try_lines() {
        ConsoleLog& log = srv_.ctx.log;
        uint64_t seq = log.seq();
        if (seq <= sent_seq_) return false;
        bool missed = false;
        std::vector<ConsoleLog::Line> lines = log.lines_after(sent_seq_, kMaxSocketLines, missed);
        uint64_t next = seq;
        if (!lines.empty())
            next = lines.size() == kMaxSocketLines ? lines.back().seq
                                                   : std::max(seq, lines.back().seq);
        sent_seq_ = next;
        if (lines.empty() && !missed) return false;
        json out = json::array();
        for (const ConsoleLog::Line& l : lines) out.push_back({l.kind, l.text});
        send(json{{"type", "lines"}, {"seq", next}, {"missed", missed}, {"lines", out}}.dump(
                 -1, ' ', false, json::error_handler_t::replace),
             false);
        return true;
    }

    // The inspected box's attributes when they read otherwise than last
    // sent, looked at no more often than kAttrsInterval and only after some
    // change.
    void try_attrs() {
        if (inspected_ < 0) return;
        uint64_t seq = srv_.ctx.log.seq();
        if (seq == attrs_seq_) return;
        Clock::time_point now = Clock::now();
        if (now - attrs_at_ < kAttrsInterval) {
            if (!attrs_armed_) {
                attrs_armed_ = true;
                attrs_timer_.expires_at(attrs_at_ + kAttrsInterval);
                attrs_timer_.async_wait([self = shared_from_this()](beast::error_code) {
                    self->attrs_armed_ = false;
                    self->pump();
                });
            }
            return;
        }
        attrs_at_ = now;
        attrs_seq_ = seq;
        const ServedBox& b = srv_.ctx.boxes[size_t(inspected_)];
        std::string groups =
            inspector_json(b.box).dump(-1, ' ', false, json::error_handler_t::replace);
        if (groups == sent_attrs_) return;
        sent_attrs_ = groups;
        std::string name = json(b.name).dump(-1, ' ', false, json::error_handler_t::replace);
        send("{\"type\":\"attrs\",\"box\":" + name + ",\"groups\":" + groups + "}", false);
    }

    void send(std::string msg, bool binary) {
        writing_ = true;
        out_ = std::move(msg);
        ws_.binary(binary);
        ws_.async_write(asio::buffer(out_),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->writing_ = false;
                            if (ec) {
                                self->open_ = false;
                                return;
                            }
                            self->pump();
                        });
    }

    WebServer::Impl& srv_;
    Counted counted_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::string_body> req_;
    beast::flat_buffer in_;
    std::string out_;
    bool open_ = false, writing_ = false, prefer_lines_ = false, attrs_armed_ = false;
    std::deque<std::string> notes_;  // answers to the page, hello first
    uint64_t sent_seq_ = 0;
    std::vector<uint64_t> sent_version_;
    long inspected_ = -1;
    int scale_ = 0;  // the frame scale this page asked for, 0 before it asks
    std::string sent_attrs_;
    uint64_t attrs_seq_ = 0;
    Clock::time_point attrs_at_{};
    asio::steady_timer attrs_timer_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession>, public Wakeable {
public:
    HttpSession(WebServer::Impl& srv, tcp::socket s)
        : srv_(srv),
          counted_(srv.live),
          stream_(std::move(s)),
          poll_timer_(stream_.get_executor()) {}

    void run() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void wake() override {
        asio::post(stream_.get_executor(),
                   [self = shared_from_this()] { self->poll_timer_.cancel(); });
    }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        stream_.expires_after(kIdleTime);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return refuse(431, "the request's headers are too large");
        // The parser compares an announced length with its limit at once.
        if (ec == http::error::body_limit) return refuse(413, "the body is too large");
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec) return refuse(400, "malformed request");
        const auto& h = parser_->get();
        if (size_t(std::distance(h.begin(), h.end())) > kMaxHeaderCount)
            return refuse(431, "the request has too many headers");
        // Checked before the body is read: a body in chunks could grow
        // without a bound known in advance.
        if (h.count(http::field::transfer_encoding))
            return refuse(411, "the body needs a Content-Length");
        if (auto n = parser_->content_length(); n && *n > kMaxBodyBytes)
            return refuse(413, "the body is too large");
        if (beast::iequals(h[http::field::expect], "100-continue")) {
            auto cont =
                std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            return http::async_write(
                stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, size_t) {
                    if (e) return self->close();
                    self->read_body();
                });
        }
        read_body();
    }

    void read_body() {
        stream_.expires_after(kIdleTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == http::error::body_limit)
                                 return self->refuse(413, "the body is too large");
                             if (ec) return self->close();
                             self->dispatch_request();
                         });
    }

    void dispatch_request() {
        http::request<http::string_body> msg = parser_->release();
        keep_alive_ = msg.keep_alive();
        Request req;
        req.method = std::string(msg.method_string());
        if (!parse_target(msg.target(), req)) return refuse(400, "malformed request target");
        for (const auto& f : msg)
            req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
        bool grant = false;
        if (auto refused = check_access(srv_.access, req, grant)) return write(std::move(*refused));
        cookie_ = grant ? std::optional<std::string>(token_cookie(srv_.access)) : std::nullopt;
        if (websocket::is_upgrade(msg)) {
            if (req.path != "/ws") return write(error_reply(404, "not found"));
            stream_.expires_never();
            std::make_shared<PushSession>(srv_, stream_.release_socket(), std::move(msg))->run();
            return;
        }
        if (req.method == "GET" && req.path == "/api/poll") {
            std::optional<uint64_t> since = poll_since(req);
            if (!since) return write(error_reply(400, "since must be a change number"));
            return poll(*since);
        }
        req.body = std::move(msg.body());
        asio::post(srv_.workers, [self = shared_from_this(), req = std::move(req)] {
            Reply r;
            try {
                r = handle_request(self->srv_.ctx, req);
            } catch (...) {
                r = error_reply(500, "the request failed inside the server");
            }
            asio::post(self->stream_.get_executor(),
                       [self, r = std::move(r)]() mutable { self->write(std::move(r)); });
        });
    }

    // Registered before looking, so that a change between the look and the
    // wait still wakes it.
    void poll(uint64_t since) {
        srv_.add_waiter(weak_from_this());
        if (srv_.ctx.log.seq() > since) return write(poll_reply(srv_.ctx, since));
        poll_timer_.expires_after(kPollWait);
        poll_timer_.async_wait([self = shared_from_this(), since](beast::error_code) {
            self->write(poll_reply(self->srv_.ctx, since));
        });
    }

    void refuse(int status, const std::string& what) {
        keep_alive_ = false;
        lingering_ = true;
        write(error_reply(status, what));
    }

    void write(Reply r) {
        auto res = std::make_shared<http::response<http::string_body>>(
            make_response(std::move(r), keep_alive_, cookie_ ? &*cookie_ : nullptr));
        cookie_.reset();
        stream_.expires_after(kIdleTime);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, size_t) {
                              if (ec || !res->keep_alive()) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (lingering_) drain();
    }

    // After a refusal the client may still be sending the body; closing at
    // once would reset the connection under it before it reads the answer.
    // What it still sends is read and dropped, for a short while.
    void drain() {
        if (!drain_buffer_) {
            drain_buffer_ = std::make_unique<char[]>(kDrainChunk);
            stream_.expires_after(kLinger);
        }
        stream_.async_read_some(asio::buffer(drain_buffer_.get(), kDrainChunk),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (!ec) self->drain();
                                });
    }

    WebServer::Impl& srv_;
    Counted counted_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer poll_timer_;
    bool keep_alive_ = true, lingering_ = false;
    std::optional<std::string> cookie_;
    std::unique_ptr<char[]> drain_buffer_;
};

}  // namespace

void WebServer::Impl::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, most likely: try again once some are given back.
            accept_retry.expires_after(std::chrono::milliseconds(50));
            accept_retry.async_wait([this](beast::error_code e) {
                if (!e) accept();
            });
            return;
        }
        s.set_option(tcp::no_delay(true), ec);
        size_t n = live.load();
        if (n >= 2 * kMaxConnections) {
            // Not even a 503 for a flood: each answer would hold a descriptor.
        } else if (n >= kMaxConnections) {
            std::make_shared<Refusal>(*this, std::move(s))->run();
        } else {
            std::make_shared<HttpSession>(*this, std::move(s))->run();
        }
        accept();
    });
}

WebServer::WebServer(ServeContext& ctx, Access access)
    : impl_(std::make_unique<Impl>(ctx, std::move(access))) {}

WebServer::~WebServer() { stop(); }

bool WebServer::listen(std::string& reason) {
    Impl& s = *impl_;
    boost::system::error_code ec;
    asio::ip::address addr = asio::ip::make_address(s.access.address, ec);
    if (ec) {
        reason = "not an IP address";
        return false;
    }
    tcp::endpoint ep(addr, static_cast<unsigned short>(s.access.port));
    s.acceptor.open(ep.protocol(), ec);
    // Lets a restarted server take its port back from closing connections;
    // unlike sharing the port, a second server on it still fails.
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(ep, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        reason = reason_of(ec);
        return false;
    }
    return true;
}

void WebServer::start() {
    Impl& s = *impl_;
    if (s.started) return;
    s.started = true;
    s.ctx.log.set_listener([&s] { s.changed(); });
    s.accept();
    for (int i = 0; i < kIoThreads; i++)
        s.threads.emplace_back([&s] {
            // A handler that fails (out of memory) loses its connection, not
            // the server.
            while (true) {
                try {
                    s.ioc.run();
                    return;
                } catch (...) {
                }
            }
        });
}

void WebServer::stop() {
    Impl& s = *impl_;
    if (!s.started || s.stopped) return;
    s.stopped = true;
    s.ctx.log.set_listener(nullptr);
    s.ioc.stop();
    for (std::thread& t : s.threads) t.join();
    // Routes still running finish; what they post back is dropped with the
    // io_context, closing their connections.
    s.workers.join();
}

}  // namespace norvarun
