// The browser view's HTTP side: what every route may reach, and the call
// that installs the routes on a server.
#ifndef NORVA_RUN_HTTP_ROUTES_H
#define NORVA_RUN_HTTP_ROUTES_H

#include <httplib.h>

#include "browser_view.h"
#include "console_log.h"
#include "drawing_thread.h"
#include "inspector.h"

namespace norvarun {

// Lives as long as the server runs; shared by all of its threads.
struct ServeContext {
    Script& script;
    Printer& printer;
    ConsoleLog& log;
    DrawingThread& drawing;
    std::vector<ServedBox> boxes;  // fixed while serving

    long find(const std::string& name) const;  // the box's index, or -1
    // The box named by the route's first group, or -1 after answering 404.
    long box_of(const httplib::Request& req, httplib::Response& res) const;
};

// Bodies above this size are refused with 413 before they are read.
constexpr size_t kMaxBodyBytes = 1 << 20;

void install_routes(httplib::Server& svr, ServeContext& ctx);

}  // namespace norvarun

#endif
