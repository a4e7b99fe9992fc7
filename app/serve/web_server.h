// The browser view's server: HTTP and one WebSocket per page over
// asynchronous sockets, within fixed bounds of connections, sizes and time.
#ifndef NORVA_RUN_WEB_SERVER_H
#define NORVA_RUN_WEB_SERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http_routes.h"

namespace norvarun {

// Past this many open connections a new one is answered 503 and closed.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxHeaderBytes = 16 << 10;  // request line and headers, 431 beyond
constexpr size_t kMaxHeaderCount = 64;        // 431 beyond
// A connection that sends nothing for this long is closed, between requests
// and within one; a WebSocket answers no ping for this long.
constexpr auto kIdleTime = std::chrono::seconds(30);
constexpr size_t kMaxSocketMessage = 256 << 10;  // a larger message from the page ends its socket

class WebServer {
public:
    WebServer(ServeContext& ctx, Access access);
    ~WebServer();  // stops
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the access's address and port; false with the reason ("address
    // in use"). [main thread]
    bool listen(std::string& reason);
    // Answers on the server's threads from now on. [main thread]
    void start();
    // Closes every connection and ends the threads; requests being handled
    // finish first. [main thread]
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvarun

#endif
