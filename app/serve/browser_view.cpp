// norva-run --serve: the lifetime of the browser view. The main thread binds
// the port, starts the drawing thread and the server's threads, then waits
// for SIGINT or SIGTERM, flushing what was printed, and takes it all down.
#include "browser_view.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "http_routes.h"

namespace norvarun {

namespace {

// Enough for the page's parallel requests, a waiting poll per open page and
// the connections a browser keeps alive, so no request waits for a thread.
constexpr size_t kServerThreads = 32;

// Blocks the stop signals in this thread and every thread it starts, so that
// they arrive only where stop_signal() waits for them.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        // A page that closes while it is being answered must not end the program.
        old_pipe_ = signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals() {
        signal(SIGPIPE, old_pipe_);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    // True once a stop signal has arrived; waits up to `ms` for one.
    bool wait(long ms) {
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        return sigtimedwait(&set_, nullptr, &t) > 0;
    }

private:
    sigset_t set_{}, old_{};
    void (*old_pipe_)(int) = SIG_DFL;
};

std::vector<ServedBox> served_boxes(Script& script) {
    std::vector<ServedBox> boxes;
    for (BoxSlot* slot : script.live_slots()) boxes.push_back({slot->name, slot, slot->box});
    return boxes;
}

}  // namespace

BrowserView::BrowserView(Printer& printer) : printer_(printer), log_(new ConsoleLog) {
    ConsoleLog* log = log_.get();
    printer_.set_tap([log](std::string_view line) { log->add_line(line); });
}

BrowserView::~BrowserView() { printer_.set_tap(nullptr); }

int BrowserView::serve(Script& script, long port) {
    StopSignals signals;
    std::vector<ServedBox> boxes = served_boxes(script);
    DrawingThread drawing(boxes, *log_);
    ServeContext ctx{script, printer_, *log_, drawing, boxes};

    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    svr.set_payload_max_length(kMaxBodyBytes);
    // The library's default also shares the port with any other process
    // that asks; a second norva-run on the same port must fail instead.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    install_routes(svr, ctx);
    // Loopback only: the page drives the boxes and must not be reachable
    // from another machine.
    if (!svr.bind_to_port("127.0.0.1", int(port))) {
        printer_.flush();
        std::fprintf(stderr, "norva-run: --serve: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    drawing.start();
    std::atomic<bool> listening_ended{false};
    std::thread server([&] {
        svr.listen_after_bind();
        listening_ended = true;
    });
    std::fprintf(stderr,
                 "norva-run: serving %zu boxes on http://127.0.0.1:%ld/ until interrupted\n",
                 boxes.size(), port);

    uint64_t flushed = log_->seq();
    while (!signals.wait(100)) {
        // Printed lines are buffered when standard output is not a terminal;
        // a reader of the output should still see them soon.
        if (log_->seq() != flushed) {
            flushed = log_->seq();
            printer_.flush();
        }
    }
    log_->stop();  // releases waiting polls so that the server's threads end
    // stop() does nothing before the server runs: a signal right at the
    // start must still end it.
    while (!svr.is_running() && !listening_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr.stop();
    server.join();
    drawing.stop();
    printer_.flush();
    std::fprintf(stderr, "norva-run: stopped serving\n");
    return 0;
}

}  // namespace norvarun
