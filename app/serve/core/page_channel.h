// A page's WebSocket as a protocol, apart from the socket: what the page's
// messages do (pointer events, its pixel ratio, the inspected box) and what
// is due to it next (answers, the newest frame of each box, console lines,
// the inspected box's attributes). The socket (web_server.cpp) only reads
// messages into receive() and writes what next() gives.
#ifndef NORVA_RUN_CORE_PAGE_CHANNEL_H
#define NORVA_RUN_CORE_PAGE_CHANNEL_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes.h"

namespace norvarun {

constexpr size_t kMaxSocketLines = 500;  // in one message
constexpr size_t kMaxNotes = 64;         // answers queued for a page; more are dropped
// Between looks at the inspected box's attributes, and at every box's state.
constexpr auto kAttrsInterval = std::chrono::milliseconds(100);
// A box's values go to the page with its state up to this many; a larger
// box's the page asks for when it needs them.
constexpr size_t kMaxPushedValues = 512;

class PageChannel {
public:
    using Clock = std::chrono::steady_clock;
    struct Message {
        std::string data;
        bool binary = false;
    };

    explicit PageChannel(ServeContext& ctx);
    ~PageChannel();  // gives back the page's pixel ratio
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // The socket is open: the page is greeted with the layout.
    void open();
    // One message from the page.
    void receive(std::string_view data, bool text);
    // The next message due, one at a time: a slow page gets only the newest
    // frame of each box, never a queue of old ones. Nothing when nothing is
    // due; `retry_at` is then set when something will be due at that time
    // without any other change.
    std::optional<Message> next(Clock::time_point now, std::optional<Clock::time_point>& retry_at);

private:
    void note_error(const std::string& what);
    std::optional<Message> frame();
    std::optional<Message> lines();
    std::optional<Message> attrs(Clock::time_point now, std::optional<Clock::time_point>& retry_at);
    std::optional<Message> history();
    std::optional<Message> states(Clock::time_point now,
                                  std::optional<Clock::time_point>& retry_at);

    ServeContext& ctx_;
    std::deque<std::string> notes_;  // answers to the page, hello first
    bool prefer_lines_ = false;
    uint64_t sent_seq_ = 0;
    std::vector<uint64_t> sent_version_;  // of each box, at sent_scale_
    std::vector<int> sent_scale_;
    long inspected_ = -1;
    int scale_ = 0;  // the frame scale this page asked for, 0 before it asks
    std::string sent_attrs_;
    uint64_t attrs_seq_ = 0;
    Clock::time_point attrs_at_{};
    uint64_t history_version_ = UINT64_MAX;
    // What the page was last told of each box's state.
    struct SentState {
        norva::Atoms values;
        std::string rest;  // the rest of the state, as sent
    };
    std::vector<SentState> sent_states_;
    uint64_t states_seq_ = UINT64_MAX;
    Clock::time_point states_at_{};
};

}  // namespace norvarun

#endif
