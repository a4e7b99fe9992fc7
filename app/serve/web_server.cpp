// The browser view's server over Asio and Beast: it only reads and writes.
// What a request may do is the door's (core/door.h), what it gets the
// routes' (core/routes.h), what a page's socket says the channel's
// (core/page_channel.h). Sockets are served by a few I/O threads, each
// connection on a strand of its own; the routes, which may wait for a box or
// the drawing thread, run on worker threads, so no connection, idle or slow,
// ever holds a thread. Changes of the console log (lines and frames) wake
// the waiting polls and every page's WebSocket.
#include "web_server.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/held_bytes.h"
#include "core/page_channel.h"
#include "core/slots.h"

namespace norvarun {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr int kIoThreads = 2;
constexpr int kWorkerThreads = 4;
constexpr auto kPollWait = std::chrono::milliseconds(1500);
constexpr size_t kDrainChunk = 16 << 10;
constexpr size_t kHeaderSlack = 4 << 10;
// After a request body this large its memory, and what handling it took, is
// given back to the system: each worker thread's allocator would otherwise
// keep its largest request's worth, a flood of 1 MB lines tens of MB.
constexpr size_t kGiveBackAfter = 64 << 10;
constexpr auto kLinger =
    std::chrono::seconds(2);  // answers waiting to go to a page; more are dropped

// Anything the server wakes when the log changes: a waiting poll, a socket.
struct Wakeable {
    virtual ~Wakeable() = default;
    virtual void wake() = 0;  // [any thread]
};

// A connection that may have to give its slot to a newcomer.
struct Evictable {
    virtual ~Evictable() = default;
    virtual void evict() = 0;  // [any thread]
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
    SlotTable slots{kMaxConnections};
    std::atomic<SlotTable::Id> next_slot{1};
    HeldBytes held{kMaxHeldBytes};
    // Every session by its slot's id, for giving way; guarded by mu.
    std::unordered_map<SlotTable::Id, std::weak_ptr<Evictable>> sessions;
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
    // Serves the connection in a slot of its own, or answers 503. [I/O thread]
    void open_session(tcp::socket s);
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
    // The connection showed the token, or ended.
    void settle_slot(SlotTable::Id id, bool proven) {
        if (proven) return slots.proven(id);
        slots.closed(id);
        held.release(id);
        std::lock_guard<std::mutex> l(mu);
        sessions.erase(id);
    }
    void register_session(SlotTable::Id id, std::weak_ptr<Evictable> s) {
        std::lock_guard<std::mutex> l(mu);
        sessions[id] = std::move(s);
    }
    // Closes the connections of these ids (other than `self`, which the
    // caller ends itself).
    void drop(const std::vector<SlotTable::Id>& ids, SlotTable::Id self = 0) {
        std::vector<std::shared_ptr<Evictable>> gone;
        {
            std::lock_guard<std::mutex> l(mu);
            for (SlotTable::Id id : ids) {
                auto it = sessions.find(id);
                if (id == self || it == sessions.end()) continue;
                if (auto s = it->second.lock()) gone.push_back(std::move(s));
            }
        }
        for (auto& s : gone) s->evict();
    }
    // Holds the bytes of a write about to start; false when the write's own
    // connection must give way instead. Readers slower than the others are
    // dropped to make room. [any thread]
    bool hold_write(SlotTable::Id id, size_t bytes) {
        std::vector<SlotTable::Id> dropped = held.hold(id, bytes);
        drop(dropped, id);
        return std::find(dropped.begin(), dropped.end(), id) == dropped.end();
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

http::response<http::string_body> make_response(Reply r, bool keep_alive) {
    http::response<http::string_body> res{http::status(r.status), 11};
    res.set(http::field::content_type, r.type);
    res.set(http::field::cache_control, "no-store");
    for (auto& [k, v] : r.headers) res.set(k, v);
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
        res_ = make_response(error_reply(503, "too many connections; try again later"), false);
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

// A page's WebSocket: reads the page's messages into its channel and writes
// what the channel has due, one message at a time.
class PushSession : public std::enable_shared_from_this<PushSession>,
                    public Wakeable,
                    public Evictable {
public:
    PushSession(WebServer::Impl& srv, tcp::socket s, http::request<http::string_body> req,
                SlotTable::Id slot)
        : counted_(srv.live),
          slot_(slot),
          srv_(srv),
          channel_(srv.ctx),
          ws_(std::move(s)),
          req_(std::move(req)),
          retry_timer_(ws_.get_executor()) {}

    void run() {
        websocket::stream_base::timeout t{};
        t.handshake_timeout = kHandshakeTime;
        t.idle_timeout = kIdleTime;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.read_message_max(kMaxSocketMessage);
        ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->open_ = true;
            self->srv_.add_socket(self);
            self->channel_.open();
            self->pump();
            self->read();
        });
    }

    ~PushSession() override { srv_.settle_slot(slot_, false); }

    void evict() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->open_ = false;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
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
            self->channel_.receive(beast::buffers_to_string(self->in_.data()),
                                   self->ws_.got_text());
            self->in_.consume(self->in_.size());
            self->pump();
            self->read();
        });
    }

    void pump() {
        if (!open_ || writing_) return;
        std::optional<PageChannel::Clock::time_point> retry;
        std::optional<PageChannel::Message> m = channel_.next(PageChannel::Clock::now(), retry);
        if (m) return send(std::move(*m));
        if (retry && !retry_armed_) {
            retry_armed_ = true;
            retry_timer_.expires_at(*retry);
            retry_timer_.async_wait([self = shared_from_this()](beast::error_code) {
                self->retry_armed_ = false;
                self->pump();
            });
        }
    }

    void send(PageChannel::Message m) {
        if (!srv_.hold_write(slot_, m.data.size())) {
            open_ = false;
            beast::error_code ec;
            beast::get_lowest_layer(ws_).socket().close(ec);
            return;
        }
        writing_ = true;
        out_ = std::move(m.data);
        ws_.binary(m.binary);
        ws_.async_write(asio::buffer(out_),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->srv_.held.release(self->slot_);
                            self->writing_ = false;
                            if (ec) {
                                self->open_ = false;
                                return;
                            }
                            self->pump();
                        });
    }

    Counted counted_;
    SlotTable::Id slot_;  // proven: the socket was opened with the token
    WebServer::Impl& srv_;
    PageChannel channel_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::string_body> req_;
    beast::flat_buffer in_;
    std::string out_;
    bool open_ = false, writing_ = false, retry_armed_ = false;
    asio::steady_timer retry_timer_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession>,
                    public Wakeable,
                    public Evictable {
public:
    HttpSession(WebServer::Impl& srv, tcp::socket s, SlotTable::Id slot)
        : srv_(srv),
          counted_(srv.live),
          stream_(std::move(s)),
          poll_timer_(stream_.get_executor()),
          slot_(slot),
          id_(slot),
          accepted_(SlotTable::Clock::now()) {}
    ~HttpSession() override {
        if (slot_) srv_.settle_slot(slot_, false);
    }

    // Closing the socket ends whatever the session waits for.
    void evict() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->stream_.socket().close(ec);
        });
    }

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
        // The parser's own bound only keeps memory in check; the limit
        // itself is counted over what the header took (refuse_headers).
        parser_->header_limit(kMaxHeaderBytes + kHeaderSlack);
        parser_->body_limit(kMaxBodyBytes);
        // Until it shows the token a connection has kProveTime in all.
        auto left = SlotTable::read_time(proven_, accepted_, SlotTable::Clock::now(), kIdleTime);
        if (left <= SlotTable::Clock::duration::zero()) return close();
        stream_.expires_after(left);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->on_header(ec, n);
                                });
    }

    void on_header(beast::error_code ec, size_t header_bytes) {
        if (ec == http::error::header_limit)
            return refuse(431, "the request's headers are too large");
        // The parser compares an announced length with its limit at once.
        if (ec == http::error::body_limit) return refuse(413, "the body is too large");
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec) return refuse(400, "malformed request");
        const auto& h = parser_->get();
        HeaderFacts facts;
        facts.bytes = header_bytes;
        facts.count = size_t(std::distance(h.begin(), h.end()));
        facts.chunked = h.count(http::field::transfer_encoding) > 0;
        if (auto n = parser_->content_length()) facts.content_length = *n;
        if (auto refused = refuse_headers(facts)) {
            keep_alive_ = false;
            lingering_ = true;
            return write(std::move(*refused));
        }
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
        if (auto refused = check_access(srv_.access, req)) return write(std::move(*refused));
        if (!proven_ && token_shown(srv_.access, req)) {
            proven_ = true;
            srv_.settle_slot(slot_, true);
        }
        if (websocket::is_upgrade(msg)) {
            if (req.path != "/ws") return write(error_reply(404, "not found"));
            stream_.expires_never();
            // The socket keeps the slot, proven by the door it just passed.
            SlotTable::Id slot = std::exchange(slot_, 0);
            auto push =
                std::make_shared<PushSession>(srv_, stream_.release_socket(), std::move(msg), slot);
            srv_.register_session(slot, push);
            push->run();
            return;
        }
        if (req.method == "GET" && req.path == "/api/poll") {
            std::optional<uint64_t> since = poll_since(req);
            if (!since) return write(error_reply(400, "since must be a change number"));
            return poll(*since);
        }
        req.body = std::move(msg.body());
        // The buffer that read a large request is let go with it.
        if (buffer_.capacity() > kGiveBackAfter && buffer_.size() == 0) buffer_.shrink_to_fit();
        asio::post(srv_.workers, [self = shared_from_this(), req = std::move(req)]() mutable {
            Reply r;
            try {
                r = handle_request(self->srv_.ctx, req);
            } catch (...) {
                r = error_reply(500, "the request failed inside the server");
            }
            if (req.body.size() > kGiveBackAfter) {
                req = Request{};
                malloc_trim(0);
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
        if (r.pieces) return write_pieces(std::move(r));
        std::shared_ptr<void> until_sent = std::move(r.until_sent);
        auto res = std::make_shared<http::response<http::string_body>>(
            make_response(std::move(r), keep_alive_));
        if (!srv_.hold_write(id_, res->body().size())) {
            beast::error_code ec;
            stream_.socket().close(ec);
            return;
        }
        stream_.expires_after(kIdleTime);
        http::async_write(
            stream_, *res,
            [self = shared_from_this(), res, until_sent](beast::error_code ec, size_t) {
                self->srv_.held.release(self->id_);
                if (ec || !res->keep_alive()) return self->close();
                self->read();
            });
    }

    // A body made in pieces goes out in chunks, each piece made on a worker
    // thread once the one before was written: the reply holds one piece,
    // however slowly it is read.
    using Pieces = std::shared_ptr<std::function<bool(std::string&)>>;
    void write_pieces(Reply r) {
        auto head = std::make_shared<http::response<http::empty_body>>(http::status(r.status), 11);
        head->set(http::field::content_type, r.type);
        head->set(http::field::cache_control, "no-store");
        for (auto& [k, v] : r.headers) head->set(k, v);
        head->keep_alive(keep_alive_);
        head->chunked(true);
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        Pieces pieces = std::make_shared<std::function<bool(std::string&)>>(std::move(r.pieces));
        stream_.expires_after(kIdleTime);
        http::async_write_header(
            stream_, *sr,
            [self = shared_from_this(), head, sr, pieces](beast::error_code ec, size_t) {
                if (ec) return self->close();
                self->make_piece(pieces);
            });
    }

    void make_piece(Pieces pieces) {
        asio::post(srv_.workers, [self = shared_from_this(), pieces] {
            auto piece = std::make_shared<std::string>();
            bool more = false, failed = false;
            try {
                more = (*pieces)(*piece);
            } catch (...) {
                failed = true;  // out of memory: the reply cannot be finished
            }
            asio::post(self->stream_.get_executor(), [self, pieces, piece, more, failed] {
                self->write_piece(pieces, piece, more, failed);
            });
        });
    }

    void write_piece(Pieces pieces, std::shared_ptr<std::string> piece, bool more, bool failed) {
        beast::error_code ec;
        // Cut short, so that the client sees a body that did not end.
        if (failed || (more && !srv_.hold_write(id_, piece->size())))
            return void(stream_.socket().close(ec));
        stream_.expires_after(kIdleTime);
        if (more)
            return asio::async_write(
                stream_, http::make_chunk(asio::buffer(*piece)),
                [self = shared_from_this(), pieces, piece](beast::error_code e, size_t) {
                    self->srv_.held.release(self->id_);
                    if (e) return self->close();
                    self->make_piece(pieces);
                });
        asio::async_write(stream_, http::make_chunk_last(),
                          [self = shared_from_this()](beast::error_code e, size_t) {
                              if (e || !self->keep_alive_) return self->close();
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
    std::unique_ptr<char[]> drain_buffer_;
    SlotTable::Id slot_;      // 0 once a socket took it over
    const SlotTable::Id id_;  // the connection's, for the bytes it holds
    SlotTable::Clock::time_point accepted_;
    bool proven_ = false;
};

}  // namespace

void WebServer::Impl::open_session(tcp::socket s) {
    beast::error_code ec;
    std::string address = s.remote_endpoint(ec).address().to_string();
    SlotTable::Id id = next_slot++;
    SlotTable::Decision d = slots.open(id, address);
    if (!d.serve) {
        std::make_shared<Refusal>(*this, std::move(s))->run();
        return;
    }
    auto session = std::make_shared<HttpSession>(*this, std::move(s), id);
    register_session(id, session);
    if (d.evict) drop({*d.evict});
    session->run();
}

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
        // Not even a 503 for a flood: each answer would hold a descriptor.
        if (admit(live.load()) != Admission::drop) open_session(std::move(s));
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
