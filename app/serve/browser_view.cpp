// norva-run --serve: the lifetime of the browser view. The main thread binds
// the address, starts the drawing thread and the server's threads, then
// waits for SIGINT or SIGTERM, flushing what was printed and running the
// scripts sent from the page, and takes it all down.
#include "browser_view.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "web_assets.h"
#include "web_server.h"

namespace norvarun {

namespace {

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
    // True once a stop signal has arrived; waits up to `ms` for one (0: a
    // look without waiting).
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

int BrowserView::serve(Script& first_script, long port, const std::string& address,
                       const std::string& token_file, bool no_token) {
    StopSignals signals;
    // Every address needs the token: loopback is reached by every user and
    // program of the machine, any other address from the network. The
    // printed URL carries it. It stays the same for the run, and across runs
    // with a token file.
    Access access{address, port, ""};
    std::string token_err;
    if (!run_token(address, token_file, no_token, access.token, token_err)) {
        printer_.flush();
        std::fprintf(stderr, "norva-run: %s%s\n",
                     no_token ? "" : "--token-file: ", token_err.c_str());
        return 1;
    }
    if (no_token)
        std::fprintf(stderr,
                     "norva-run: warning: --no-token: every user and program of this machine "
                     "can drive the boxes\n");
    std::string where = Access{address, port, ""}.url();
    where.pop_back();  // "http://127.0.0.1:8700" as the failure names it
    where = where.substr(7);
    ScriptLoad load;
    Script* script = &first_script;
    std::unique_ptr<Script> loaded;  // a script from the page, once one ran
    // The page's edits outlive a reconnect and a script that failed; the
    // boxes of a script that ran are new, with nothing to undo.
    UndoHistory history;
    bool first = true;
    // Pages drive the boxes as fast as the network carries events; what they
    // print must not grow with that.
    printer_.set_bounded(true);
    while (true) {
        std::vector<ServedBox> boxes = served_boxes(*script);
        DrawingThread drawing(boxes, *log_);
        ServeContext ctx{*script,
                         printer_,
                         *log_,
                         drawing,
                         boxes,
                         &load,
                         std::span<const WebAsset>(kWebAssets, kWebAssetCount),
                         &history};
        track_gestures(ctx);
        WebServer server(ctx, access);
        std::string reason;
        if (!server.listen(reason)) {
            printer_.flush();
            printer_.set_bounded(false);
            std::fprintf(stderr, "norva-run: --serve: cannot listen on %s: %s\n", where.c_str(),
                         reason.c_str());
            return 1;
        }
        drawing.start();
        server.start();
        load.open();
        if (first)
            std::fprintf(stderr, "norva-run: serving %zu box%s on %s until interrupted\n",
                         boxes.size(), boxes.size() == 1 ? "" : "es", access.url().c_str());
        first = false;

        uint64_t flushed = log_->seq();
        // Printed lines are buffered when standard output is not a terminal;
        // a reader of the output should still see them soon.
        auto flush = [&] {
            if (log_->seq() == flushed) return;
            flushed = log_->seq();
            printer_.flush();
        };
        bool stop = false;
        std::unique_ptr<Script> fresh;  // a script from the page that ran
        while (!fresh && !(stop = signals.wait(100))) {
            flush();
            std::optional<std::string> text = load.take();
            if (!text) continue;
            // Its boxes are built aside, by this thread alone, while the
            // server goes on serving the old ones. A stop signal ends it at
            // its next step, however long its steps take: a thread of its
            // own waits for one meanwhile.
            std::mutex running_mu;
            Script* running = nullptr;  // guarded by running_mu
            std::atomic<bool> ran{false}, signalled{false};
            std::thread watch([&] {
                while (!ran.load())
                    if (signals.wait(50)) {
                        std::lock_guard<std::mutex> l(running_mu);
                        signalled = true;
                        if (running) running->request_stop();
                        return;
                    }
            });
            auto flushed_at = std::chrono::steady_clock::now();
            PageScriptRun run = run_page_script(
                printer_, *log_, *text,
                [&] {
                    auto now = std::chrono::steady_clock::now();
                    if (now - flushed_at >= std::chrono::milliseconds(100)) {
                        flushed_at = now;
                        flush();
                    }
                    return true;
                },
                [&](Script* s) {
                    std::lock_guard<std::mutex> l(running_mu);
                    running = s;
                    if (s && signalled) s->request_stop();
                });
            ran = true;
            watch.join();
            stop = signalled;
            load.finish(std::move(run.outcome));
            if (stop) break;
            if (!run.script) continue;
            // Its page is told that it ran before the server stops to serve
            // its boxes, which closes every connection.
            for (int i = 0; i < 20 && !load.wait_delivered(std::chrono::milliseconds(100)); i++)
                if ((stop = signals.wait(0))) break;
            fresh = std::move(run.script);
        }
        load.close();
        server.stop();
        drawing.stop();
        printer_.flush();
        if (stop) break;
        // No thread but this one touches a box now.
        replace_script(script, loaded, std::move(fresh), *log_);
        history.clear();
    }
    if (loaded) loaded->finish();
    printer_.flush();
    printer_.set_bounded(false);
    std::fprintf(stderr, "norva-run: stopped serving\n");
    return 0;
}

}  // namespace norvarun
