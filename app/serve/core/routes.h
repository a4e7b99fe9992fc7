// The browser view's routes, apart from any socket: the page's files, the
// frames, the poll for changes and the requests that drive a box. The server
// (web_server.h) passes each request through the door (door.h) first; all
// here can be tried without a network.
#ifndef NORVA_RUN_CORE_ROUTES_H
#define NORVA_RUN_CORE_ROUTES_H

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console_log.h"
#include "door.h"
#include "drawing_thread.h"
#include "inspector.h"
#include "mouse_events.h"
#include "script.h"
#include "script_load.h"
#include "undo_history.h"

namespace norvarun {

// A page file, embedded at build time from web/ into norva-run.
struct WebAsset {
    const char* path;  // "/index.html", "/app.js", ...
    const unsigned char* data;
    size_t size;
};

// Lives as long as the server runs; shared by all of its threads.
struct ServeContext {
    Script& script;
    Printer& printer;
    ConsoleLog& log;
    DrawingThread& drawing;
    std::vector<ServedBox> boxes;  // fixed while serving
    ScriptLoad* load = nullptr;    // where a script from the page goes
    std::span<const WebAsset> assets;
    // The page's edits, kept across reconnects and restarts; null for none.
    UndoHistory* history = nullptr;

    // A pointer gesture on a box: from the first finger down to the last
    // one up. [drawing thread only]
    struct Gesture {
        uint32_t touches = 0;  // a bit a finger down
        BoxState before;
    };
    std::vector<Gesture> gestures = {};

    long find(const std::string& name) const;  // the box's index, or -1
    // How the last script from the page went (its failing line), for a page
    // that connects; null when there is nothing to tell. [any thread]
    nlohmann::json load_outcome() const { return load ? load->outcome() : nullptr; }
};

// Makes each pointer gesture on a box, from its first press to its last
// release, an edit of the context's history. [main thread, before the
// drawing thread starts]
void track_gestures(ServeContext& ctx);

// Runs `change` on box i and records it as an edit named `what` when a
// history is kept. [the thread the change belongs on]
void record_edit(ServeContext& ctx, size_t i, const char* what, uint64_t gesture,
                 const std::function<void()>& change);

// Every route but the long poll and the WebSocket. [any thread; may wait for
// the drawing thread]
Reply handle_request(ServeContext& ctx, const Request& req);
// The answer to /api/poll?since=N once something came after N or the wait
// ended. [any thread]
Reply poll_reply(ServeContext& ctx, uint64_t since);
// The change number of a poll's query, or nothing when it is not one.
std::optional<uint64_t> poll_since(const Request& req);

// Queues the events for box i on the drawing thread, merged with those still
// waiting there; nothing when all were queued, else the error that says how
// many of them the full queue dropped.
std::optional<std::string> post_mouse_events(ServeContext& ctx, size_t i,
                                             const std::vector<MouseEvent>& events);

// The served boxes for the page: names, classes, frame numbers and sizes.
nlohmann::json boxes_json(const ServeContext& ctx);
// What the page lays out once: each box's place and the connections.
nlohmann::json layout_json(const ServeContext& ctx);

// The box a console line is about: its first atom, or the second of a
// "> NAME ..." echo of what the page sent, as the script reader reads them
// (a quoted name is one atom). "" when the line starts with no symbol.
std::string line_box(std::string_view text);

}  // namespace norvarun

#endif
