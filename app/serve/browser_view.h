// The browser view of norva-run: after the script, the boxes are served (on
// 127.0.0.1 by default) as a page that shows them live and drives them like
// a host would.
#ifndef NORVA_RUN_BROWSER_VIEW_H
#define NORVA_RUN_BROWSER_VIEW_H

#include <memory>
#include <string>

#include "printer.h"
#include "script.h"

namespace norvarun {

class ConsoleLog;

class BrowserView {
public:
    // Starts collecting printed lines for the page's console. [main thread]
    explicit BrowserView(Printer& printer);
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Serves the script's live boxes on address:port until SIGINT or
    // SIGTERM arrives; returns the exit status (1 when the address cannot be
    // listened on). On every address a request needs the run's random
    // token, unless `no_token` (loopback only) drops it. The boxes stay alive
    // until it returns, unless a script loaded from the page replaces them in
    // between: one that runs to its end, for a script that fails changes
    // nothing. [main thread] `token_file`, when not empty, keeps the token
    // across runs.
    int serve(Script& script, long port, const std::string& address,
              const std::string& token_file = "", bool no_token = false);

private:
    Printer& printer_;
    std::unique_ptr<ConsoleLog> log_;
};

}  // namespace norvarun

#endif
