// The browser view's bounds on what the pages send: the pointer events
// waiting for the drawing thread, the words that become symbols.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "door.h"
#include "held_bytes.h"
#include "pointer_queue.h"
#include "routes.h"
#include "script_lines.h"
#include "slots.h"
#include "word_budget.h"

namespace {

using namespace norvarun;
using nlohmann::json;

using norva::MouseKind;

PointerEvent ev(MouseKind kind, double x, int touch = 0) { return {kind, x, 0, touch, 0}; }

std::vector<PointerEvent> taken(PointerQueue& q) {
    std::vector<PointerEvent> out;
    q.take(out);
    return out;
}

// A drag of any length waits as its press, its newest move and its release.
TEST(PointerQueue, MovesMergeIntoTheNewestWhilePressesAndReleasesStay) {
    PointerQueue q;
    std::vector<PointerEvent> flood{ev(MouseKind::down, 1)};
    for (int i = 0; i < 100000; i++) flood.push_back(ev(MouseKind::drag, i));
    flood.push_back(ev(MouseKind::up, 5));
    EXPECT_EQ(q.push(flood), flood.size());
    std::vector<PointerEvent> out = taken(q);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kind, MouseKind::down);
    EXPECT_EQ(out[1].kind, MouseKind::drag);
    EXPECT_EQ(out[1].x, 99999);
    EXPECT_EQ(out[2].kind, MouseKind::up);
    EXPECT_TRUE(q.empty());

    // A move never jumps a release of its touch, nor takes another touch's
    // place; one already delivered is not replaced.
    PointerEvent batch[] = {ev(MouseKind::drag, 1, 0), ev(MouseKind::drag, 2, 1),
                            ev(MouseKind::up, 3, 0),   ev(MouseKind::drag, 4, 0),
                            ev(MouseKind::drag, 5, 1), ev(MouseKind::drag, 6, 0)};
    EXPECT_EQ(q.push(batch), 6u);
    out = taken(q);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].x, 1);
    EXPECT_EQ(out[1].x, 5);  // touch 1's move, replaced where it waited
    EXPECT_EQ(out[2].kind, MouseKind::up);
    EXPECT_EQ(out[3].x, 6);
    EXPECT_EQ(q.push(std::vector<PointerEvent>{ev(MouseKind::drag, 7)}), 1u);
    EXPECT_EQ(q.size(), 1u);
}

// Clicks cannot merge: a touch holds kMaxPerTouch events, and what comes
// after the first that does not fit is dropped, so the box never sees a
// release whose press was dropped. Other touches go on, and a full touch's
// waiting move still takes the newest position.
TEST(PointerQueue, AFullTouchTakesAPrefixAndOtherTouchesGoOn) {
    PointerQueue q;
    std::vector<PointerEvent> clicks;
    for (int i = 0; i < 50; i++) {
        clicks.push_back(ev(MouseKind::down, i));
        clicks.push_back(ev(MouseKind::up, i));
    }
    EXPECT_EQ(q.push(clicks), PointerQueue::kMaxPerTouch);
    EXPECT_EQ(q.push(clicks), 0u);

    std::vector<PointerEvent> held;
    for (size_t i = 0; i + 1 < PointerQueue::kMaxPerTouch; i++)
        held.push_back(ev(i % 2 ? MouseKind::up : MouseKind::down, 0, 2));
    held.push_back(ev(MouseKind::drag, 1, 2));
    EXPECT_EQ(q.push(held), held.size());
    EXPECT_EQ(q.push(std::vector<PointerEvent>{ev(MouseKind::drag, 9, 2)}), 1u);
    EXPECT_EQ(q.push(std::vector<PointerEvent>{ev(MouseKind::up, 9, 2)}), 0u);
    EXPECT_EQ(q.push(std::vector<PointerEvent>{ev(MouseKind::down, 1, 3)}), 1u);

    std::vector<PointerEvent> out = taken(q);
    ASSERT_EQ(out.size(), 2 * PointerQueue::kMaxPerTouch + 1);
    EXPECT_EQ(out[2 * PointerQueue::kMaxPerTouch - 1].x, 9);
    EXPECT_EQ(out.back().touch, 3);
    EXPECT_EQ(q.push(clicks), PointerQueue::kMaxPerTouch);  // room again once taken
}

// ---- Words from outside ------------------------------------------------------

// Words no test has made before, so that each is new to the symbol table.
std::string fresh_word(const char* tag) {
    static int n = 0;
    return std::string("budget_") + tag + "_" + std::to_string(++n) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Only words that are no symbol yet count, each once however often a line
// holds it; a line that would pass the budget makes none of its words.
TEST(WordBudget, NewWordsAreCountedAndALineOverTheBudgetMakesNone) {
    WordBudget budget(3, 1000);
    gensym("list");
    const std::string a = fresh_word("a"), b = fresh_word("b"), c = fresh_word("c"),
                      d = fresh_word("d");
    Tokens tokens;
    std::string err;
    ASSERT_TRUE(budget.parse("list 1 2.5 inf " + a + " \"" + b + " x\" " + a, tokens, &err)) << err;
    EXPECT_EQ(budget.words_made(), 2u);
    ASSERT_EQ(tokens.size(), 7u);
    EXPECT_EQ(tokens[4].atom.w.s, norva::find_symbol(a));
    EXPECT_EQ(std::string(tokens[5].atom.w.s->name), b + " x");
    EXPECT_EQ(tokens[0].atom.w.s, gensym("list"));

    size_t symbols = norva::symbol_count();
    EXPECT_FALSE(budget.parse(c + " " + d, tokens, &err));
    EXPECT_NE(err.find("too many new words"), std::string::npos) << err;
    EXPECT_EQ(norva::symbol_count(), symbols);
    EXPECT_EQ(norva::find_symbol(c), nullptr);
    // Known words still go through, and so does one more new word.
    EXPECT_TRUE(budget.parse("list " + a + " " + c + " " + c, tokens, &err)) << err;
    EXPECT_EQ(budget.words_made(), 3u);
    EXPECT_EQ(budget.make_one(d, &err), nullptr);
    EXPECT_EQ(norva::find_symbol(d), nullptr);

    // The text counts too: one long word can pass a budget of bytes.
    WordBudget bytes(100, 64);
    EXPECT_FALSE(bytes.parse(fresh_word("x") + std::string(64, 'x'), tokens, &err));
    EXPECT_TRUE(bytes.parse(fresh_word("y"), tokens, &err)) << err;
}

// A box fixture with the routes, as the server runs them.
class PageWords : public ::testing::Test {
protected:
    void SetUp() override {
        static Printer* quiet = new Printer(PrintOptions{.quiet = true});
        script_ = std::make_unique<Script>(*quiet);
        TextLines lines("new A tallybank @size 2");
        ASSERT_EQ(run_lines(*script_, lines).outcome, Outcome::next);
        for (BoxSlot* slot : script_->live_slots()) boxes_.push_back({slot->name, slot, slot->box});
        drawing_ = std::make_unique<DrawingThread>(boxes_, log_);
        ctx_ = std::make_unique<ServeContext>(
            ServeContext{*script_, *quiet, log_, *drawing_, boxes_, nullptr, {}});
    }
    Reply post(const std::string& target, const json& body) {
        Request r;
        r.method = "POST";
        EXPECT_TRUE(parse_target(target, r));
        r.headers = {{"Host", "127.0.0.1:8700"}, {"Content-Type", "application/json"}};
        r.body = body.dump();
        return handle_request(*ctx_, r);
    }

    ConsoleLog log_;
    std::unique_ptr<Script> script_;
    std::vector<ServedBox> boxes_;
    std::unique_ptr<DrawingThread> drawing_;
    std::unique_ptr<ServeContext> ctx_;
};

// Every way a page's words reach a box goes through the run's budget: a
// line, an attribute's value, a script's line and its "@attr" keys; a name
// that names no attribute is not made a symbol at all.
TEST_F(PageWords, EveryWordFromAPageIsCountedAndUnknownNamesMakeNone) {
    const size_t before = page_words().words_made();
    EXPECT_EQ(post("/api/box/A/line", {{"line", "setMessage " + fresh_word("line")}}).status, 200);
    EXPECT_EQ(page_words().words_made(), before + 1);
    // Counted once read, whether or not the box then takes the value.
    post("/api/box/A/attr", {{"name", "size"}, {"value", fresh_word("attr")}});
    EXPECT_EQ(page_words().words_made(), before + 2);
    const std::string no_attr = fresh_word("name");
    EXPECT_EQ(post("/api/box/A/attr", {{"name", no_attr}, {"value", "1"}}).status, 404);
    EXPECT_EQ(norva::find_symbol(no_attr), nullptr);
    EXPECT_EQ(page_words().words_made(), before + 2);

    script_->set_source(Source::page, 100);
    std::string err;
    const std::string key = fresh_word("key");
    gensym("B");
    EXPECT_EQ(script_->run_line("new B tallybank @" + key + " 1", &err), Outcome::next) << err;
    EXPECT_EQ(page_words().words_made(), before + 4);  // "@key" and "key"
    script_->set_source(Source::command_line);
}

// ---- Replies -------------------------------------------------------------------

// Lines that JSON escapes six-fold cannot make a poll's answer large: it is
// cut in bytes, and the page asks again from its last line.
TEST_F(PageWords, APollAnswerIsBoundedInBytesAndGoesOnWhereItWasCut) {
    const std::string control(ConsoleLog::kMaxLineBytes, '\x01');
    const uint64_t first = log_.add_line(control, "out");
    for (int i = 1; i < 200; i++) log_.add_line(control, "out");  // all kept by the log
    Reply r = poll_reply(*ctx_, first - 1);
    EXPECT_LT(r.body.size(), 400u << 10);
    json j = json::parse(r.body);
    ASSERT_GE(j["lines"].size(), 1u);
    EXPECT_LT(j["lines"].size(), 200u);
    // The next poll starts after the last line given, so nothing is lost.
    uint64_t seq = j["seq"];
    EXPECT_EQ(seq, j["lines"].back()["seq"].get<uint64_t>());
    size_t seen = j["lines"].size();
    while (seen < 200) {
        json next = json::parse(poll_reply(*ctx_, seq).body);
        ASSERT_FALSE(next["lines"].empty());
        EXPECT_EQ(next["lines"][0]["seq"].get<uint64_t>(), seq + 1);
        seen += next["lines"].size();
        seq = next["seq"];
    }
    EXPECT_EQ(seen, 200u);
}

// The bytes held for readers stay within the cap: the readers that have
// held theirs longest give way first, and an answer larger than the cap
// drops only its own connection.
TEST(HeldBytes, TheSlowestReadersAreDroppedFirstToKeepTheCap) {
    using Ids = std::vector<HeldBytes::Id>;
    HeldBytes h(100);
    EXPECT_EQ(h.hold(1, 40), Ids{});
    EXPECT_EQ(h.hold(2, 40), Ids{});
    EXPECT_EQ(h.hold(3, 10), Ids{});
    h.release(3);
    EXPECT_EQ(h.hold(4, 30), (Ids{1}));  // 1 has held longest
    EXPECT_EQ(h.held(), 70u);
    // A connection's next write replaces its last, and starts its age anew.
    EXPECT_EQ(h.hold(2, 50), Ids{});
    EXPECT_EQ(h.hold(5, 60), (Ids{4, 2}));
    EXPECT_EQ(h.hold(6, 101), (Ids{6}));
    EXPECT_EQ(h.held(), 60u);
    h.release(5);
    h.release(99);  // no fault
    EXPECT_EQ(h.held(), 0u);
}

// ---- Slots ---------------------------------------------------------------------

// Connections without the token cannot keep anyone out: a full server gives
// the oldest of them to a newcomer, and one address holds only a few.
TEST(SlotTable, UnprovenConnectionsGiveWayAndProvenOnesKeepTheirSlots) {
    SlotTable t(4);
    EXPECT_TRUE(t.open(1, "a").serve);
    EXPECT_TRUE(t.open(2, "b").serve);
    t.proven(2);
    EXPECT_TRUE(t.open(3, "a").serve);
    EXPECT_TRUE(t.open(4, "c").serve);
    // Full: the oldest unproven (1) gives way, whatever its address.
    SlotTable::Decision d = t.open(5, "d");
    EXPECT_TRUE(d.serve);
    EXPECT_EQ(d.evict, std::optional<SlotTable::Id>(1));
    EXPECT_EQ(t.held(), 4u);
    for (SlotTable::Id id : {3, 4, 5}) t.proven(id);
    // Every slot proven: the newcomer is refused and no one is evicted.
    d = t.open(6, "a");
    EXPECT_FALSE(d.serve);
    EXPECT_FALSE(d.evict);
    t.closed(3);
    EXPECT_TRUE(t.open(7, "a").serve);
    t.closed(42);  // unknown ids are no fault
    EXPECT_EQ(t.held(), 4u);

    // One address floods: past its bound its own oldest gives way, and the
    // others' connections stay.
    SlotTable big(1000);
    EXPECT_TRUE(big.open(1, "victim").serve);
    SlotTable::Id id = 100;
    for (size_t i = 0; i < kMaxUnprovenPerAddress; i++) EXPECT_FALSE(big.open(id++, "flood").evict);
    d = big.open(id++, "flood");
    EXPECT_EQ(d.evict, std::optional<SlotTable::Id>(100));
    EXPECT_EQ(big.held(), kMaxUnprovenPerAddress + 1);
    // A proven connection of that address does not count against it.
    big.proven(101);
    EXPECT_FALSE(big.open(id++, "flood").evict);
}

TEST(SlotTable, AnUnprovenConnectionHasItsProveTimeInAll) {
    using Clock = SlotTable::Clock;
    const Clock::time_point t0 = Clock::now();
    const Clock::duration idle = std::chrono::seconds(30);
    EXPECT_EQ(SlotTable::read_time(false, t0, t0, idle), kProveTime);
    EXPECT_EQ(SlotTable::read_time(false, t0, t0 + std::chrono::seconds(4), idle),
              std::chrono::seconds(1));
    EXPECT_EQ(SlotTable::read_time(false, t0, t0 + std::chrono::seconds(9), idle),
              Clock::duration::zero());
    EXPECT_EQ(SlotTable::read_time(true, t0, t0 + std::chrono::seconds(9), idle), idle);
}

// ---- What a request may hold ----------------------------------------------------

// One bound in bytes for the request line and the headers together, however
// long the line; the parser's own bound is only a backstop above it.
TEST(RequestBounds, TheHeaderLimitCountsTheLineAndTheHeadersAlike) {
    for (size_t bytes : {size_t(100), kMaxHeaderBytes, kMaxHeaderBytes + 1}) {
        HeaderFacts f;
        f.count = 3;
        f.bytes = bytes;
        std::optional<Reply> refused = refuse_headers(f);
        EXPECT_EQ(refused ? refused->status : 0, bytes > kMaxHeaderBytes ? 431 : 0) << bytes;
    }
}

// A number no double holds is named as such, not as a malformed message.
TEST(RequestBounds, ANumberOutOfRangeIsNamed) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;  // "" for none
    } cases[] = {
        {R"({"x":1e308})", true, ""},
        {R"({"x":1e309})", false, "a number is out of range: 1e309"},
        {R"({"events":[{"kind":"down","x":-1e400,"y":0}]})", false,
         "a number is out of range: -1e400"},
        {R"({"x":)", false, ""},
        {"not json", false, ""},
    };
    for (const Case& c : cases) {
        json j;
        std::string err = "stale";
        EXPECT_EQ(parse_json(c.text, j, &err), c.ok) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
    }
}

}  // namespace
