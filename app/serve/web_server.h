// The browser view's server: HTTP and one WebSocket per page over
// asynchronous sockets, within the door's bounds of connections, sizes and
// time (core/door.h).
#ifndef NORVA_RUN_WEB_SERVER_H
#define NORVA_RUN_WEB_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include "core/routes.h"

namespace norvarun {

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
