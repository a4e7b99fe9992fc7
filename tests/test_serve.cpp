// The browser view's core without a network: the door every request passes,
// the pointer events it lets through, the routes, a page's socket protocol,
// and a script opened from the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door.h"
#include "inspector.h"
#include "mouse_events.h"
#include "page_channel.h"
#include "page_scales.h"
#include "routes.h"
#include "script_lines.h"
#include "script_load.h"

namespace {

using namespace norvarun;
using nlohmann::json;

// Stands in for what the server would have read from a connection. parse_target fills in the path
// and the parameters; headers and body are then set as given. A target that does not parse fails
// the test here with the target printed, so a bad table row is not mistaken for a refusal by the
// code under test.
Request request(std::string method, std::string target,
                std::vector<std::pair<std::string, std::string>> headers, std::string body = "") {
    Request r;
    r.method = std::move(method);
    EXPECT_TRUE(parse_target(target, r)) << target;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// ---- The door ----------------------------------------------------------------

struct DoorCase {
    const char* what;
    bool token;  // the server listens off loopback and needs its token
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;  // 0: let in
};

// The table shows how the checks rank. A wrong host or origin gives 403 even beside the right
// token, as the last row has it; a missing or wrong token gives 401; the script file alone is let
// through without one. When header and query both carry a token the header decides, so a right
// query does not rescue a wrong header.
TEST(ServeDoor, HostOriginAndTokenDecideWhoGetsIn) {
    const std::string tok = "0123456789abcdef0123456789abcdef";
    // The empty last field means that no token is asked for: the loopback rows that get in carry
    // none.
    const Access loop{"127.0.0.1", 8700, ""};
    const Access lan{"192.168.1.20", 8700, tok};
    const std::vector<DoorCase> cases = {
        {"loopback by address", false, "/", {{"Host", "127.0.0.1:8700"}}, 0},
        {"loopback by name", false, "/", {{"host", "LocalHost:8700"}}, 0},
        {"a foreign name pointed at loopback", false, "/", {{"Host", "evil.example:8700"}}, 403},
        {"no host", false, "/", {}, 403},
        {"our own origin",
         false,
         "/",
         {{"Host", "127.0.0.1:8700"}, {"Origin", "http://localhost:8700"}},
         0},
        {"another site",
         false,
         "/",
         {{"Host", "127.0.0.1:8700"}, {"Origin", "http://evil.example:8700"}},
         403},
        {"another port of this machine",
         false,
         "/",
         {{"Host", "127.0.0.1:8700"}, {"Origin", "http://127.0.0.1:8701"}},
         403},
        {"another scheme",
         false,
         "/",
         {{"Host", "127.0.0.1:8700"}, {"Origin", "https://127.0.0.1:8700"}},
         403},
        {"an opaque origin", false, "/", {{"Host", "127.0.0.1:8700"}, {"Origin", "null"}}, 403},
        {"no token", true, "/", {{"Host", "192.168.1.20:8700"}}, 401},
        {"a wrong token",
         true,
         "/?token=0123456789abcdef0123456789abcdee",
         {{"Host", "192.168.1.20:8700"}},
         401},
        {"a token too short", true, "/?token=0123", {{"Host", "192.168.1.20:8700"}}, 401},
        {"the token in the query", true, "/?token=" + tok, {{"Host", "192.168.1.20:8700"}}, 0},
        {"the token in its header",
         true,
         "/api/boxes",
         {{"Host", "192.168.1.20:8700"}, {"x-norva-token", tok}},
         0},
        {"a wrong token in the header beside a right one in the query",
         true,
         "/api/boxes?token=" + tok,
         {{"Host", "192.168.1.20:8700"}, {"X-Norva-Token", tok.substr(1) + "0"}},
         401},
        // A cookie goes to every port of the host, so it is no way in.
        {"the token in a cookie",
         true,
         "/api/boxes",
         {{"Host", "192.168.1.20:8700"}, {"Cookie", "a=b; norva_token=" + tok}},
         401},
        {"the page's script without the token",
         true,
         "/app.js",
         {{"Host", "192.168.1.20:8700"}},
         0},
        {"the page without the token", true, "/index.html", {{"Host", "192.168.1.20:8700"}}, 401},
        {"the socket without the token", true, "/ws", {{"Host", "192.168.1.20:8700"}}, 401},
        {"the token but another site",
         true,
         "/?token=" + tok,
         {{"Host", "192.168.1.20:8700"}, {"Origin", "http://evil.example:8700"}},
         403},
    };
    for (const DoorCase& c : cases) {
        Request r = request("GET", c.target, c.headers);
        // An empty optional means the request may go on, so the next line maps it to 0, the
        // table's mark for being let in.
        std::optional<Reply> refused = check_access(c.token ? lan : loop, r);
        EXPECT_EQ(refused ? refused->status : 0, c.status) << c.what;
    }
    // A person opening the page without the token reads a page, a script JSON.
    std::optional<Reply> page =
        check_access(lan, request("GET", "/", {{"Host", "192.168.1.20:8700"}}));
    // This has to be an ASSERT: the lines after it read through the optional, which must not
    // happen when it is empty.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->type, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("?token="), std::string::npos);
    std::optional<Reply> api =
        check_access(lan, request("GET", "/api/boxes", {{"Host", "192.168.1.20:8700"}}));
    ASSERT_TRUE(api);
    EXPECT_EQ(api->type, "application/json");
    // A POST must say it sends JSON: a form from another page cannot.
    Request form = request("POST", "/api/script",
                           {{"Host", "127.0.0.1:8700"}, {"Content-Type", "text/plain"}}, "{}");
    // Host and method are in order and loopback asks for no token here, so the content type is the
    // one thing left to refuse.
    std::optional<Reply> refused = check_access(loop, form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 415);
}

// Header count, chunking and declared length are enough to decide, so no body is needed. The
// limits are inclusive: kMaxHeaderCount headers and a body of kMaxBodyBytes pass, one more of
// either is refused with 431 or 413. A chunked request gets 411 even when it also states a length,
// as the row with 10 shows.
TEST(ServeDoor, BoundsAreCheckedFromTheHeadersAndTheConnectionCount) {
    struct Case {
        HeaderFacts facts;
        int status;
    } cases[] = {
        {{kMaxHeaderCount, false, kMaxBodyBytes}, 0},
        {{kMaxHeaderCount + 1, false, 0}, 431},
        {{3, true, std::nullopt}, 411},
        {{3, true, 10}, 411},
        {{3, false, kMaxBodyBytes + 1}, 413},
    };
    for (const Case& c : cases) {
        std::optional<Reply> r = refuse_headers(c.facts);
        EXPECT_EQ(r ? r->status : 0, c.status) << c.facts.count << " " << c.facts.chunked;
    }
    // There are two thresholds. Were kMaxConnections 10, these four checks would read: 9 is
    // served, 10 and 19 are refused, 20 is dropped.
    EXPECT_EQ(admit(kMaxConnections - 1), Admission::serve);
    EXPECT_EQ(admit(kMaxConnections), Admission::refuse);
    EXPECT_EQ(admit(2 * kMaxConnections - 1), Admission::refuse);
    EXPECT_EQ(admit(2 * kMaxConnections), Admission::drop);
}

TEST(ServeDoor, TargetsAreDecodedOrRefused) {
    Request r;
    // One target covers the decoding rules: %20 in the path becomes a space, + in the query does
    // too, %22 becomes a quote, and a parameter without an equals sign exists with an empty value.
    ASSERT_TRUE(parse_target("/api/box/my%20box/values?a=1+2&b=%22q%22&c", r));
    EXPECT_EQ(r.path, "/api/box/my box/values");
    EXPECT_EQ(r.param("a"), "1 2");
    EXPECT_EQ(r.param("b"), "\"q\"");
    EXPECT_EQ(r.param("c"), "");
    // An escape cut short by the end of the target, or one with a digit that is not hexadecimal,
    // refuses the whole target, in the path as in the query.
    for (const char* bad : {"/%", "/%2", "/%zz", "/?a=%g0"})
        EXPECT_FALSE(parse_target(bad, r)) << bad;
    EXPECT_EQ(random_token().size(), 32u);
    EXPECT_NE(random_token(), random_token());
}

// run_token is given the address, a token file (empty for none) and whether no token was asked
// for, and fills in the token or an error. The test goes from no file, to a file made on first
// use, to the same file read again, and last to files that must be refused.
TEST(ServeDoor, ATokenFileKeepsTheTokenAcrossRunsAndOnlyForItsOwner) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    // Clearing it first removes what a run with the same id may have left, as the test needs the
    // token file to be missing at the start.
    std::string dir = ::testing::TempDir() + "norva_token_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string file = dir + "/token", token, err;
    // Loopback has a token too, unless asked for none, which only it may be.
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        ASSERT_TRUE(run_token(loopback, "", false, token, err));
        EXPECT_TRUE(is_token(token));
        ASSERT_TRUE(run_token(loopback, "", true, token, err));
        EXPECT_EQ(token, "");
    }
    EXPECT_FALSE(run_token("0.0.0.0", "", true, token, err));
    EXPECT_NE(err.find("--no-token is for loopback only"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(run_token("0.0.0.0", "", false, token, err));
    EXPECT_TRUE(is_token(token));

    // The file does not exist yet, so this call has to create it with a new token.
    ASSERT_TRUE(run_token("0.0.0.0", file, false, token, err)) << err;
    EXPECT_TRUE(is_token(token));
    // The mask with perms::all drops the set-id and sticky bits and keeps the nine access bits,
    // which must then be exactly read and write for the owner.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string again;
    // The address differs from the call that made the file, so an equal token can only have come
    // from the file.
    ASSERT_TRUE(run_token("127.0.0.1", file, false, again, err)) << err;
    EXPECT_EQ(again, token);

    struct Case {
        const char* what;
        std::string content;  // written to the file; "link" makes it a symbolic link
    } bad[] = {{"not a token", "hello\n"},
               {"a token too short", "0123abcd\n"},
               {"empty", ""},
               {"a link", "link"}};
    for (const Case& c : bad) {
        std::string path = dir + "/bad";
        // Each round needs a free path: create_symlink fails on an existing name, and fopen would
        // follow a link left there and overwrite the good token file behind it.
        std::filesystem::remove(path);
        if (c.content == "link") {
            // The link leads to a file that holds a valid token, so being a link is the one reason
            // left to refuse it.
            std::filesystem::create_symlink(file, path);
        } else {
            std::FILE* f = std::fopen(path.c_str(), "w");
            std::fputs(c.content.c_str(), f);
            std::fclose(f);
        }
        // Without this, a message from an earlier round could satisfy the check that the error
        // names the path.
        err.clear();
        EXPECT_FALSE(run_token("0.0.0.0", path, false, token, err)) << c.what;
        EXPECT_NE(err.find(path), std::string::npos) << c.what << ": " << err;
    }
    std::filesystem::remove_all(dir);
}

// ---- Pointer events ------------------------------------------------------------

TEST(ServeMouse, EveryEventOfABatchIsCheckedBeforeAnyIsUsed) {
    // The rows sit at the edges. touch is a whole number from 0 to 14, so 15, -1 and 1.5 fail.
    // mods has to fit 32 bits: 4294967296 is 2 to the 32nd and would turn into 0 if it were cut
    // down. Kinds are matched by case, coordinates must be numbers within bounds, and the batch
    // itself must be a list that is not empty.
    struct Case {
        const char* events;
        bool ok;
    } cases[] = {
        {R"([{"kind":"down","x":1,"y":2},{"kind":"drag","x":-3.5,"y":4,"touch":14,"mods":2},{"kind":"up","x":0,"y":0}])",
         true},
        {R"([{"kind":"down","x":1,"y":2,"touch":15}])", false},
        {R"([{"kind":"down","x":1,"y":2,"touch":-1}])", false},
        {R"([{"kind":"down","x":1,"y":2,"touch":1.5}])", false},
        {R"([{"kind":"press","x":1,"y":2}])", false},
        {R"([{"kind":"DOWN","x":1,"y":2}])", false},
        {R"([{"x":1,"y":2}])", false},
        {R"([{"kind":"down","x":16385,"y":2}])", false},
        {R"([{"kind":"down","x":1,"y":"2"}])", false},
        {R"([{"kind":"down","x":1,"y":2,"mods":4294967296}])", false},
        {R"([{"kind":"down","x":1,"y":2,"mods":18446744073709551615}])", false},
        {R"([{"kind":"up","x":0,"y":0},7])", false},
        {R"([])", false},
        {R"({"kind":"down","x":1,"y":2})", false},
    };
    for (const Case& c : cases) {
        std::vector<MouseEvent> out;
        std::string err;
        EXPECT_EQ(parse_mouse_events(json::parse(c.events), out, err), c.ok) << c.events;
        if (!c.ok) {
            // A refused batch leaves nothing behind, even when its first events were good: in the
            // row that ends in 7, the valid release before it must not be handed on.
            EXPECT_TRUE(out.empty()) << c.events;
            EXPECT_FALSE(err.empty()) << c.events;
        }
    }
    std::vector<MouseEvent> out;
    std::string err;
    ASSERT_TRUE(parse_mouse_events(json::parse(cases[0].events), out, err));
    EXPECT_EQ(out[1].kind, norva::MouseKind::drag);
    EXPECT_EQ(out[1].touch, 14);
    EXPECT_EQ(out[1].mods, 2u);
    EXPECT_EQ(out[1].x, -3.5);

    json many = json::array();
    // The limit is inclusive: a batch of exactly kMaxMouseEvents is taken, and one event more
    // refuses all of it.
    for (size_t i = 0; i < kMaxMouseEvents; i++)
        many.push_back({{"kind", "drag"}, {"x", 1}, {"y", 1}});
    EXPECT_TRUE(parse_mouse_events(many, out, err));
    many.push_back({{"kind", "drag"}, {"x", 1}, {"y", 1}});
    EXPECT_FALSE(parse_mouse_events(many, out, err));
}

// ---- What the page is told -------------------------------------------------------

TEST(ServeLines, TheBoxOfALineIsReadAsTheScriptReadsNames) {
    // The name is the first word, after an optional leading > that marks input. A bare number,
    // -inf included, is not a name, but the same digits in quotes are. Quotes and their
    // backslashes are undone, a quoted > is a name and not the mark, and a quote that never closes
    // gives no name.
    struct Case {
        const char* line;
        const char* box;
    } cases[] = {
        {"A out 0 float 1.", "A"},
        {"\"my box\" out 0 bang", "my box"},
        {"> \"my box\" list 1 2", "my box"},
        {"> \"say \\\"hi\\\"\" bang", "say \"hi\""},
        {"> B size 3", "B"},
        {"\">\" out 0 bang", ">"},
        {"12 out", ""},
        {"-inf out", ""},
        {"\"12\" out", "12"},
        {"", ""},
        {"   ", ""},
        {"\"unterminated out", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(line_box(c.line), c.box) << c.line;
}

TEST(ServeScales, BoxesArePaintedAtTheLargestScaleAPageAsks) {
    // ask takes the scale a page gives up and the one it wants now, with 0 for none. After the
    // first three calls one page each is at 1, 3 and 2. ask(3, 1) leaves 1, 1 and 2, so the
    // largest falls to 2, and giving up that 2 brings it to 1. With no page at all the answer is 1
    // as well.
    PageScales s;
    EXPECT_EQ(s.largest(), 1);
    s.ask(0, 1);
    s.ask(0, 3);
    s.ask(0, 2);
    EXPECT_EQ(s.largest(), 3);
    s.ask(3, 1);  // the 3x page moved to a 1x screen
    EXPECT_EQ(s.largest(), 2);
    s.ask(2, 0);
    s.ask(1, 0);
    EXPECT_EQ(s.largest(), 1);
    s.ask(1, 0);
    s.ask(0, 2);  // a page that leaves twice does not take another's scale away
    EXPECT_EQ(s.largest(), 2);
}

// ---- Routes and the socket protocol, over real boxes ------------------------------

Printer& quiet_printer() {
    // One printer serves all the tests. Being a static it outlives the scripts and contexts that
    // are handed a reference to it.
    static Printer p(PrintOptions{true, false, false});
    return p;
}

const unsigned char kPage[] = "<!doctype html><title>t</title>";
// The size leaves out the zero that ends the literal, so that the body served equals the text
// itself.
const WebAsset kAssets[] = {{"/index.html", kPage, sizeof kPage - 1}};

// A script of boxes served as norva-run serves them, without a socket.
class ServeTest : public ::testing::Test {
protected:
    // The order matters. The script runs first because the served boxes are its live slots, the
    // drawing thread is built over those boxes, and the context ties them all together for the
    // routes and channels. track_gestures comes before start, so it is in place by the time the
    // thread runs.
    void serve(const std::string& text) {
        script_ = std::make_unique<Script>(quiet_printer());
        TextLines lines(text);
        LinesRun run = run_lines(*script_, lines);
        // ASSERT macros return from the function they stand in, so a helper that uses them has to
        // return void.
        ASSERT_EQ(run.outcome, Outcome::next) << run.message();
        // boxes_ keeps plain pointers to slots that come from script_, so it is of use only as
        // long as that script lives.
        for (BoxSlot* slot : script_->live_slots()) boxes_.push_back({slot->name, slot, slot->box});
        drawing_ = std::make_unique<DrawingThread>(boxes_, log_);
        ctx_ = std::make_unique<ServeContext>(ServeContext{
            *script_, quiet_printer(), log_, *drawing_, boxes_, &load_, kAssets, &history_});
        track_gestures(*ctx_);
        drawing_->start();
    }
    // The thread is stopped before anything is destroyed, so it does not work on boxes that are
    // going away. The rest goes in the reverse of the order serve built it. drawing_ is null when
    // serve was never called or gave up early.
    void TearDown() override {
        if (drawing_) drawing_->stop();
        ctx_.reset();
        drawing_.reset();
        script_.reset();
    }
    Reply get(const std::string& target) {
        return handle_request(*ctx_, request("GET", target, {{"Host", "127.0.0.1:8700"}}));
    }
    // The content type is part of the request because a POST that does not say it sends JSON is
    // refused with 415 at the door.
    Reply post(const std::string& target, const std::string& body) {
        return handle_request(
            *ctx_,
            request("POST", target,
                    {{"Host", "127.0.0.1:8700"}, {"Content-Type", "application/json"}}, body));
    }
    // The name goes into the target as it stands, so the caller has to encode it: a box called my
    // box is asked for as my%20box.
    json values(const std::string& box) {
        Reply r = get("/api/box/" + box + "/values");
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body)["values"];
    }
    // Waits for the drawing thread to run what was posted before: pointer
    // events queued ahead of a task reach their box before the task runs.
    void settle() {
        std::promise<void> done;
        // A task that was not accepted would never set the promise and the wait below would not
        // end, so a refused post stops the helper here.
        ASSERT_TRUE(drawing_->post([&done] { done.set_value(); }));
        done.get_future().wait();
    }

    // The order of these members counts. They are destroyed from last to first, so the context and
    // the drawing thread go before the boxes, the script and the log they were built from, even
    // where TearDown did not run.
    ConsoleLog log_;
    ScriptLoad load_;
    UndoHistory history_;
    std::unique_ptr<Script> script_;
    std::vector<ServedBox> boxes_;
    std::unique_ptr<DrawingThread> drawing_;
    std::unique_ptr<ServeContext> ctx_;
};

TEST_F(ServeTest, RoutesDriveTheNamedBoxAndRefuseWhatTheyCannotTake) {
    // The first name holds a space, so it is quoted in the script and encoded in the targets; both
    // spellings have to lead to the same box.
    serve("new \"my box\" tallybank @size 4 @setminmax 0 127\nnew B tallybank @size 2\n");
    EXPECT_EQ(post("/api/box/my%20box/line", R"({"line":"list 1 2 3 4"})").status, 200);
    EXPECT_EQ(values("my%20box"), json::parse("[1,2,3,4]"));
    EXPECT_EQ(values("B"), json::parse("[0,0]"));
    // In the raw strings, \n and \" are JSON escapes: the decoded line holds a real line break, or
    // a quote that never closes, and both are refused with 400. A path known for GET is not found
    // for POST, and an unknown attribute is 404 while an impossible size is 400.
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    } cases[] = {
        {"GET", "/", "", 302},
        {"GET", "/index.html", "", 200},
        {"GET", "/app.js", "", 404},
        {"GET", "/api/box/C/values", "", 404},
        {"GET", "/api/box/B/nothing", "", 404},
        {"POST", "/api/box/B/values", "{}", 404},
        {"POST", "/api/box/B/line", "not json", 400},
        {"POST", "/api/box/B/line", R"({"line":7})", 400},
        {"POST", "/api/box/B/line", R"({"line":"list 1\nlist 2"})", 400},
        {"POST", "/api/box/B/line", R"({"line":"list \"1"})", 400},
        {"POST", "/api/box/B/mouse", R"({"events":[{"kind":"down","x":1,"y":1,"touch":15}]})", 400},
        {"POST", "/api/box/B/attr", R"({"name":"nothing","value":"1"})", 404},
        {"POST", "/api/box/B/size", R"({"width":0,"height":10})", 400},
    };
    for (const Case& c : cases) {
        Reply r = c.method == std::string("GET") ? get(c.target) : post(c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
    }
    // B still holds its zeros: none of the refused requests above may have taken effect in part.
    EXPECT_EQ(values("B"), json::parse("[0,0]"));
    Reply page = get("/index.html");
    EXPECT_EQ(page.type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, reinterpret_cast<const char*>(kPage));
    // What the page sends shows on the console as the line it amounts to.
    bool missed = false;
    // Reads up to ten lines from the start of the log. The first is the line posted at the top of
    // the test, with the box name put back in quotes.
    std::vector<ConsoleLog::Line> lines = log_.lines_after(0, 10, missed);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "> \"my box\" list 1 2 3 4");
}

// Takes all that the channel has ready now and returns the text messages as JSON. Binary messages
// are image frames whose arrival depends on the drawing thread, and they do not parse as JSON, so
// they are dropped. The retry time is ignored: this looks once and does not wait.
std::vector<json> drain(PageChannel& ch) {
    std::vector<json> out;
    std::optional<PageChannel::Clock::time_point> retry;
    while (auto m = ch.next(PageChannel::Clock::now(), retry))
        if (!m->binary) out.push_back(json::parse(m->data));
    return out;
}

TEST_F(ServeTest, APageSocketIsGreetedAnsweredAndBounded) {
    serve("new A tallybank @size 2\nnew B tallybank @size 2\nconnect A 0 B\n");
    PageChannel ch(*ctx_);
    ch.open();
    std::vector<json> first = drain(ch);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0]["type"], "hello");
    EXPECT_EQ(first[0]["boxes"].size(), 2u);
    EXPECT_EQ(first[0]["cords"][0]["from"], "A");

    // The row for box C also has an empty event list, yet the answer is about the box, so the box
    // is looked up before the events. A missing list gets the same answer as one of the wrong
    // length. The last row is refused for being binary, whatever it holds.
    struct Case {
        std::string message;
        bool text;
        const char* error;  // nullptr: no answer
    } cases[] = {
        {R"({"type":"scale","scale":2})", true, nullptr},
        {R"({"type":"scale","scale":4})", true, "scale must be a whole number from 1 to 3"},
        {R"({"type":"mouse","box":"C","events":[]})", true, "unknown box"},
        {R"({"type":"mouse","box":"A","events":[{"kind":"down","x":1,"y":1,"touch":15}]})", true,
         "touch must be an integer from 0 to 14"},
        {R"({"type":"mouse","box":"A"})", true, "events must be a list of 1 to 1000 events"},
        {R"({"type":"inspect","box":null})", true, nullptr},
        {R"({"type":"teleport"})", true, "unknown message type: teleport"},
        {"[1,2]", true, "a message must be a JSON object"},
        {"{}", false, "binary messages are not understood"},
    };
    // The channel is drained after every message, so that each answer can be matched to the
    // message that caused it. Messages of other types may come along and are passed over.
    for (const Case& c : cases) {
        ch.receive(c.message, c.text);
        std::vector<json> got;
        for (json& j : drain(ch))
            if (j["type"] == "error") got.push_back(j);
        if (c.error) {
            ASSERT_EQ(got.size(), 1u) << c.message;
            EXPECT_EQ(got[0]["error"], c.error);
        } else {
            EXPECT_TRUE(got.empty()) << c.message;
        }
    }
    // Had a refused pointer message been queued after all, it would have reached A by the time
    // this returns, and the check of the values would show it.
    settle();
    EXPECT_EQ(values("A"), json::parse("[0,0]"));

    // A page that sends faster than it reads gets a bounded queue of answers.
    for (int i = 0; i < 200; i++) ch.receive("nonsense", true);
    size_t errors = 0;
    for (json& j : drain(ch)) errors += j["type"] == "error";
    // Each of the 200 messages earns an error, but only kMaxNotes answers are kept. The loop has
    // to send more than kMaxNotes for this to test the bound.
    EXPECT_EQ(errors, kMaxNotes);
}

TEST_F(ServeTest, ConsoleLinesReachThePageWithTheirBox) {
    serve("new \"my box\" tallybank @size 2\n");
    PageChannel ch(*ctx_);
    ch.open();
    // Takes the greeting away, so that only what is logged from here on gets counted.
    drain(ch);
    log_.add_line("\"my box\" out 0 list 1 2");
    log_.add_line("> \"my box\" bang", "input");
    std::vector<json> lines;
    for (json& j : drain(ch))
        if (j["type"] == "lines")
            for (json& l : j["lines"]) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    // A line goes out as its stream, its text and its box. The stream is out unless add_line was
    // told otherwise, and the box name is given without the quotes it has in the text.
    EXPECT_EQ(lines[0], json::parse(R"(["out","\"my box\" out 0 list 1 2","my box"])"));
    EXPECT_EQ(lines[1], json::parse(R"(["input","> \"my box\" bang","my box"])"));
}

TEST_F(ServeTest, TheInspectedBoxsAttributesFollowItsChanges) {
    serve("new A tallybank @size 2\n");
    PageChannel ch(*ctx_);
    ch.open();
    drain(ch);
    // Asking to inspect a box is answered with its attributes at once, without a change to the
    // box.
    ch.receive(R"({"type":"inspect","box":"A"})", true);
    std::vector<json> got;
    for (json& j : drain(ch))
        if (j["type"] == "attrs") got.push_back(j);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["type"], "attrs");
    EXPECT_EQ(got[0]["box"], "A");
    EXPECT_NE(got[0]["groups"].dump().find("\"size\""), std::string::npos);
    // Nothing changed: no attributes are sent again, however long the page waits.
    std::optional<PageChannel::Clock::time_point> retry;
    // The time handed in is a second ahead, so a throttle cannot be the reason for the silence.
    // The test for binary comes first because a frame must not reach the JSON parser.
    while (auto m = ch.next(PageChannel::Clock::now() + std::chrono::seconds(1), retry))
        EXPECT_TRUE(m->binary || json::parse(m->data)["type"] != "attrs") << m->data;
}

// The state messages of a channel, by box, the newest last.
std::vector<json> states_of(PageChannel& ch, const std::string& box) {
    // One state message can carry several boxes. Only the entries for the wanted box are kept, so
    // an empty result means that this box had nothing new, not that no message came.
    std::vector<json> out;
    std::optional<PageChannel::Clock::time_point> retry;
    // Later than any throttle, so that each call looks again.
    static auto now = PageChannel::Clock::now();
    now += std::chrono::seconds(1);
    while (auto m = ch.next(now, retry)) {
        if (m->binary) continue;
        json j = json::parse(m->data);
        if (j["type"] == "state")
            for (json& b : j["boxes"])
                if (b["box"] == box) out.push_back(b);
    }
    return out;
}

TEST_F(ServeTest, ThePageIsToldTheBoxsStateWhateverSetIt) {
    serve(
        "new A tallybank @size 2 @setminmax 0 10\nnew B tallybank @size 2 @setminmax 0 10\n"
        "connect A 0 B\n");
    PageChannel ch(*ctx_);
    ch.open();
    // A channel that was just opened gets the full state once; later calls bring only changes.
    std::vector<json> first = states_of(ch, "B");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["values"], json::parse("[0,0]"));
    EXPECT_EQ(first[0]["range"], json::parse("[0,10]"));
    // A line to A reaches B through the cord: B's state follows.
    ASSERT_EQ(post("/api/box/A/line", R"({"line":"list 3 4"})").status, 200);
    log_.bump();
    std::vector<json> b = states_of(ch, "B");
    ASSERT_EQ(b.size(), 1u);
    // 3 and 4 lie within the range of 0 to 10 set on both boxes, so they pass from A to B
    // unchanged.
    EXPECT_EQ(b[0]["values"], json::parse("[3,4]"));
    // A typed rectangle moves the box.
    ASSERT_EQ(post("/api/box/B/line", R"({"line":"patching_rect 40 50 100 60"})").status, 200);
    log_.bump();
    b = states_of(ch, "B");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]["rect"], json::parse("[40,50,100,60]"));
    // Nothing changed: nothing is sent.
    log_.bump();
    // The log was bumped here as before the other looks, so a bump by itself must not make the
    // channel repeat a state it has already sent.
    EXPECT_TRUE(states_of(ch, "B").empty());
}

// The history is built up as one typed line, two gestures, one attribute and one resize, and
// walked back and forth in between. Values are recorded after each gesture and compared on the way
// back, since an undo has to restore exactly what was there.
TEST_F(ServeTest, UndoPutsBackWhatTheBoxHeldBeforeEachGesture) {
    serve("new A tallybank @size 4 @setminmax 0 1 @patching_rect 0 0 200 100\n");
    ASSERT_EQ(post("/api/box/A/line", R"({"line":"list 0.5 0.5 0.5 0.5"})").status, 200);
    // Two fingers: one gesture from the first press to the last release.
    auto mouse = [&](const char* events) {
        // Pointer events are answered with 202 because they are only queued for the drawing
        // thread. Without settle, the values read next could still be the old ones.
        ASSERT_EQ(post("/api/box/A/mouse", std::string(R"({"events":)") + events + "}").status,
                  202);
        settle();
    };
    mouse(R"([{"kind":"down","x":10,"y":0,"touch":0},{"kind":"down","x":110,"y":0,"touch":1}])");
    mouse(R"([{"kind":"drag","x":110,"y":80,"touch":1}])");
    // Both fingers lift in one batch, and only the last release closes the gesture. The three
    // batches so far therefore count as one step to undo.
    mouse(R"([{"kind":"up","x":10,"y":0,"touch":0},{"kind":"up","x":110,"y":80,"touch":1}])");
    json dragged = values("A");
    // Which value a pointer position gives is a matter of the box's layout, so the test asks only
    // that something changed. An undo could not be told from no change otherwise.
    ASSERT_NE(dragged, json::parse("[0.5,0.5,0.5,0.5]"));
    // The second touch gesture starts from what the first left.
    mouse(R"([{"kind":"down","x":160,"y":20,"touch":3},{"kind":"up","x":160,"y":20,"touch":3}])");
    json second = values("A");
    ASSERT_NE(second, dragged);

    // The first undo takes back the second touch, the next one the two-finger drag, and the redo
    // puts the drag back. The second touch is then still waiting to be redone, which the attribute
    // edit below relies on.
    EXPECT_EQ(post("/api/undo", "{}").status, 200);
    EXPECT_EQ(values("A"), dragged);
    EXPECT_EQ(post("/api/undo", "{}").status, 200);
    EXPECT_EQ(values("A"), json::parse("[0.5,0.5,0.5,0.5]"));
    EXPECT_EQ(post("/api/redo", "{}").status, 200);
    EXPECT_EQ(values("A"), dragged);
    // An attribute and a size come back too; a new edit ends what could be redone.
    ASSERT_EQ(post("/api/box/A/attr", R"({"name":"size","value":"2"})").status, 200);
    // The attribute edit dropped the second touch from what could be redone, so nothing is left
    // and the answer is 409.
    EXPECT_EQ(post("/api/redo", "{}").status, 409);
    EXPECT_EQ(values("A").size(), 2u);
    EXPECT_EQ(post("/api/undo", "{}").status, 200);
    EXPECT_EQ(values("A"), dragged);
    // Both resizes carry gesture 7, as the steps of one drag at the corner would, and so they make
    // one entry in the history.
    ASSERT_EQ(post("/api/box/A/size", R"({"width":300,"height":100,"gesture":7})").status, 200);
    ASSERT_EQ(post("/api/box/A/size", R"({"width":310,"height":90,"gesture":7})").status, 200);
    EXPECT_EQ(history_.summary().next_undo, "size of A");
    t_rect before = norva::box_rect(boxes_[0].box);
    EXPECT_EQ(post("/api/undo", "{}").status, 200);
    t_rect after = norva::box_rect(boxes_[0].box);
    EXPECT_NE(before.width, after.width);
    // One undo removed both resizes: the next entry is already the drag. Had they been stored
    // apart, this would still read size of A.
    EXPECT_EQ(history_.summary().next_undo, "drag of A");
    // Undoes until the history is empty. The call that ends the loop changes nothing, and the one
    // after it has to be refused in the same way.
    while (post("/api/undo", "{}").status == 200) {
    }
    EXPECT_EQ(post("/api/undo", "{}").status, 409);
    // The typed list was an entry too, so with everything undone the box is back at the zeros it
    // was created with.
    EXPECT_EQ(values("A"), json::parse("[0,0,0,0]"));
}

// The headers of the frames a channel sends now, waiting up to a second
// for the drawing thread to paint.
std::vector<json> frames_of(PageChannel& ch, size_t at_least) {
    // Collects every frame that is ready in each round, so the result can be longer than at_least.
    // A hundred tries 10 ms apart make up the second of waiting, and a test that gets fewer frames
    // finds out by its own checks.
    std::vector<json> out;
    std::optional<PageChannel::Clock::time_point> retry;
    for (int tries = 0; tries < 100 && out.size() < at_least; tries++) {
        while (auto m = ch.next(PageChannel::Clock::now(), retry)) {
            if (!m->binary) continue;
            uint32_t n = 0;
            // A frame starts with the length of its JSON header in four bytes, lowest first, then
            // the header, then the PNG. Bytes 44, 1, 0, 0 give 44 + 256 = 300. The cast to
            // unsigned char matters: a byte above 127 could otherwise be negative and set all the
            // higher bits.
            for (int b = 0; b < 4; b++) n |= uint32_t((unsigned char)m->data[size_t(b)]) << (8 * b);
            json head = json::parse(m->data.substr(4, n));
            head["png_bytes"] = m->data.size() - 4 - n;
            out.push_back(head);
        }
        if (out.size() < at_least) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

TEST_F(ServeTest, EachPageGetsItsOwnPixelRatioAndOnlyWhatChanged) {
    serve("new A tallybank @size 8 @setminmax 0 1 @patching_rect 0 0 320 160\n");
    PageChannel one(*ctx_), three(*ctx_);
    one.open();
    three.open();
    three.receive(R"({"type":"scale","scale":3})", true);
    std::vector<json> a = frames_of(one, 1), c = frames_of(three, 1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(c.empty());
    // A base of 0 means that the frame starts the image afresh and does not build on an earlier
    // one.
    EXPECT_EQ(a[0]["base"], 0);
    EXPECT_EQ(a[0]["iw"], 320);
    EXPECT_EQ(a[0]["scale"], 1);
    // The 3x page's frames are its own, not the 1x page's scaled, nor the
    // 1x page's at 3x.
    EXPECT_EQ(c.back()["iw"], 960);
    EXPECT_EQ(c.back()["scale"], 3);
    for (const json& f : frames_of(one, 0)) EXPECT_EQ(f["scale"], 1);

    // One slider changes: the next piece builds on the last and holds only
    // the changed rectangle.
    uint64_t last = a.back()["version"];
    ASSERT_EQ(post("/api/box/A/line", R"({"line":"select 3 0.7"})").status, 200);
    std::vector<json> piece = frames_of(one, 1);
    ASSERT_EQ(piece.size(), 1u);
    EXPECT_EQ(piece[0]["base"], last);
    // A full repaint would be 320 wide. Staying below half of that shows that only the part around
    // the changed slider was sent.
    EXPECT_LT(piece[0]["w"].get<int>(), 160);
    EXPECT_LT(piece[0]["png_bytes"].get<size_t>(), a[0]["png_bytes"].get<size_t>());
    // A page that lost track starts again from the whole image.
    one.receive(R"({"type":"refresh","box":"A"})", true);
    std::vector<json> again = frames_of(one, 1);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0]["base"], 0);
}

TEST_F(ServeTest, ALargeImageComesInBandsThatBuildOnEachOther) {
    serve("new A tallybank @size 8 @setminmax 0 1 @patching_rect 0 0 600 300\n");
    PageChannel page(*ctx_);
    page.open();
    // As many full rows of 600 pixels as fit in a band, rounded down; the count of bands is
    // rounded up. With a limit of 48000, rows would be 80 and count (300 + 79) / 80 = 4, the last
    // band holding the remaining 60 rows.
    const int rows = DrawingThread::kMaxBandPixels / 600;
    const size_t count = size_t((300 + rows - 1) / rows);
    // The bands of one paint, top down, each on the one before, the first
    // starting the image; only the last says nothing more follows.
    auto check_bands = [&](const std::vector<json>& got) {
        // The count comes first and stops the check if it is wrong, since the expected position
        // and height below follow from the index of the band.
        ASSERT_EQ(got.size(), count);
        for (size_t k = 0; k < got.size(); k++) {
            const json& b = got[k];
            EXPECT_EQ(b["base"], k == 0 ? json(0) : got[k - 1]["version"]) << k;
            EXPECT_EQ(b["y"], int(k) * rows) << k;
            EXPECT_EQ(b["h"], std::min(rows, 300 - int(k) * rows)) << k;
            EXPECT_EQ(b["w"], 600);
            EXPECT_LE(b["w"].get<int>() * b["h"].get<int>(), DrawingThread::kMaxBandPixels);
            EXPECT_EQ(b.contains("more"), k + 1 < got.size()) << k;
        }
    };
    check_bands(frames_of(page, count));
    // A page that lost track gets every band of the whole image again.
    page.receive(R"({"type":"refresh","box":"A"})", true);
    check_bands(frames_of(page, count));
}

// ---- A script opened on the page -----------------------------------------------------

// The page's script run aside, then put in place as norva-run does once it ran.
json load_script(Script*& current, std::unique_ptr<Script>& owned, ConsoleLog& log,
                 const std::string& text) {
    PageScriptRun run = run_page_script(quiet_printer(), log, text);
    // run.script is set only if the text ran through. Otherwise current and owned are left alone,
    // which is how a failed script leaves the old boxes in place.
    if (run.script) replace_script(current, owned, std::move(run.script), log);
    return run.outcome;
}

TEST(ServeScriptLoad, AScriptReplacesTheBoxesOnlyWhenEveryLineRan) {
    ConsoleLog log;
    // This script lives on the stack and is not owned by the pointer below, so replacing it cannot
    // mean deleting it: it is emptied of its boxes and current moves on to the new one.
    Script first(quiet_printer());
    ASSERT_EQ(first.run_line("new A tallybank @size 3", nullptr), Outcome::next);
    Script* current = &first;
    std::unique_ptr<Script> owned;

    // The bad line is the third. The two boxes made before it belong to the script that was run
    // aside and disappear with it.
    json r = load_script(current, owned, log,
                         "new X tallybank\nnew Y tallybank\nbogus 1\nnew Z tallybank\n");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["line"], 3);
    EXPECT_EQ(current, &first);
    EXPECT_FALSE(owned);
    ASSERT_EQ(first.live_slots().size(), 1u);
    EXPECT_EQ(first.live_slots()[0]->name, "A");

    // An image opened by mistake fails like any other bad script, on its first line, and the
    // served box stays.
    r = load_script(current, owned, log, "\x89PNG\r\n\x1a\n\x00\x01");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["line"], 1);
    EXPECT_EQ(first.live_slots().size(), 1u);

    // quit ends the script early but counts as success: B is put in place and C is never made.
    r = load_script(current, owned, log, "new B tallybank\nquit\nnew C tallybank\n");
    EXPECT_EQ(r["ok"], true);
    EXPECT_TRUE(first.live_slots().empty());
    ASSERT_EQ(current, owned.get());
    ASSERT_EQ(current->live_slots().size(), 1u);
    EXPECT_EQ(current->live_slots()[0]->name, "B");

    // Both failures above were written to the console as well, so someone who watches only that
    // learns the line and that the patch was not touched.
    bool missed = false;
    std::string said;
    for (const ConsoleLog::Line& l : log.lines_after(0, 10, missed)) said += l.text + "\n";
    EXPECT_NE(said.find("line 3: "), std::string::npos) << said;
    EXPECT_NE(said.find("the patch was left as it was"), std::string::npos) << said;
}

// The main thread's side of a load, as norva-run plays it: the script the
// route handed over, once it comes.
std::string taken(ScriptLoad& load) {
    // Looks every 10 ms for at most five seconds, so a script that never arrives fails the test
    // and does not hang it.
    for (int i = 0; i < 500; i++) {
        if (std::optional<std::string> text = load.take()) return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no script was handed over";
    return "";
}

TEST_F(ServeTest, APageScriptRunsBesideTheServedBoxesAndItsAnswerSaysHowItWent) {
    serve("new A tallybank @size 2\n");
    load_.open();
    // The repeat makes the script long enough to be run in several slices, which gives the
    // callback a chance to act in the middle of it.
    const std::string failing = R"({"script":"new X tallybank\nrepeat 1000 X 1\nbogus 1\n"})";
    // The route does not answer until the load is finished, so the post runs on a thread of its
    // own while this one plays the main thread.
    auto posted = std::async(std::launch::async, [&] { return post("/api/script", failing); });
    int slices = 0;
    PageScriptRun run = run_page_script(quiet_printer(), log_, taken(load_), [&] {
        // Only the first slice makes these checks. The other script is refused with 409 at once
        // and does not block here, and /api/load stays null because no load has an outcome yet.
        if (slices++ == 0) {
            // Half run: the served box still answers, and a second script waits its turn.
            EXPECT_EQ(post("/api/box/A/line", R"({"line":"list 0.25 0.75"})").status, 200);
            EXPECT_EQ(json::parse(get("/api/boxes").body)["boxes"].size(), 1u);
            EXPECT_EQ(post("/api/script", R"({"script":"new Y tallybank"})").status, 409);
            EXPECT_TRUE(json::parse(get("/api/load").body)["load"].is_null());
        }
        return true;
    });
    EXPECT_GT(slices, 1);
    EXPECT_FALSE(run.script);
    // Hands the outcome to the post that is waiting; without it the get on the next line would not
    // return.
    load_.finish(run.outcome);
    Reply failed = posted.get();
    EXPECT_EQ(failed.status, 400);
    const json said = json::parse(failed.body);
    EXPECT_EQ(said,
              json::parse(R"({"ok":false,"line":3,"error":"unknown verb or box: bogus","n":1})"));
    // The outcome stays readable after the answer went out, for a page that did not make the
    // request itself.
    EXPECT_EQ(json::parse(get("/api/load").body)["load"], said);
    EXPECT_EQ(values("A"), json::parse("[0.25,0.75]"));

    // One that runs is told so, and its boxes wait for that answer to be written.
    posted = std::async(std::launch::async,
                        [&] { return post("/api/script", R"({"script":"new Y tallybank"})"); });
    run = run_page_script(quiet_printer(), log_, taken(load_));
    ASSERT_TRUE(run.script);
    load_.finish(run.outcome);
    Reply ran = posted.get();
    EXPECT_EQ(ran.status, 200);
    // n counts the loads that ran: the failed one was 1 and this is 2. The script refused in
    // between took no number.
    EXPECT_EQ(json::parse(ran.body), json::parse(R"({"ok":true,"n":2})"));
    EXPECT_FALSE(load_.wait_delivered(std::chrono::milliseconds(0)));
    // Overwriting the reply destroys the old one, and that is what marks the answer as delivered.
    // As long as it is held, the wait above, given no time at all, has to say false.
    ran = Reply{};
    EXPECT_TRUE(load_.wait_delivered(std::chrono::milliseconds(0)));

    // A stop answers a script handed over and not yet run (or one that
    // comes after it), and refuses more.
    posted = std::async(std::launch::async,
                        [&] { return post("/api/script", R"({"script":"new Z tallybank"})"); });
    // Gives the post time to hand its script over. The result does not hang on it, since a post
    // that comes after close is answered with 503 too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    load_.close();
    EXPECT_EQ(posted.get().status, 503);
    EXPECT_EQ(post("/api/script", R"({"script":""})").status, 503);
    // The script handed over before the stop is gone as well, so the main thread cannot start it
    // any more.
    EXPECT_FALSE(load_.take());
}

// A thousand banks of 32767 sliders make many megabytes of script; each
// reader holds a piece of it at a time.
TEST_F(ServeTest, TheSavedScriptIsWrittenInBoundedPieces) {
    std::string text;
    for (int i = 0; i < 16; i++)
        text += "new B" + std::to_string(i) + " tallybank @size 32767 @listresize 0\n";
    // The list sets the first two of B3's 32767 values, so its saved line begins with them and
    // goes on with zeros.
    text += "connect B0 0 B1\nB3 list 0.25 0.5\n";
    serve(text);
    Reply r = get("/api/script");
    ASSERT_EQ(r.status, 200);
    // The script is not put in the body: the reply carries a function that yields one piece per
    // call and returns false at the end.
    EXPECT_TRUE(r.body.empty());
    ASSERT_TRUE(r.pieces);
    std::string joined, piece;
    size_t longest = 0;
    while (r.pieces(piece)) {
        EXPECT_LE(piece.size(), kMaxReplyPiece);
        joined += piece;
        // Cleared each round so that the size check above measures a single piece.
        piece.clear();
    }
    const std::string whole = saved_script(boxes_);
    EXPECT_EQ(joined, whole);
    // A zero is saved as 0. and a space, three characters at the least, so 16 boxes of 32767
    // values need more than 16 * 3 * 32767 = 1572816 characters. A text below that would have lost
    // values.
    EXPECT_GT(whole.size(), 16 * 3 * 32767u);
    EXPECT_NE(whole.find("\nsetvalue B3 0.25 0.5 0. 0. "), std::string::npos);
    EXPECT_NE(whole.find("\nconnect B0 0 B1\n"), std::string::npos);
    // Measures the longest line, its newline included, as the yardstick for the memory check
    // below. The loop relies on the text ending in a newline.
    for (size_t at = 0, end; at < whole.size(); at = end + 1) {
        end = whole.find('\n', at);
        longest = std::max(longest, end - at + 1);
    }
    // What it holds at once is a box's line, never the script.
    SavedScript pieces(boxes_);
    joined.clear();
    // next appends to what joined already holds. Asking for very little at a time must still add
    // up to the same text.
    while (pieces.next(joined, 7)) {
    }
    EXPECT_EQ(joined, whole);
    EXPECT_LE(pieces.held(), 2 * longest);
    // With 16 boxes an eighth is the share of two of them, so holding the whole text, or even
    // half, would fail.
    EXPECT_LT(pieces.held(), whole.size() / 8);
}

TEST(ServeScriptLoad, LinesAreNumberedFromOneWhateverEndsThem) {
    // Comments and empty lines count as lines, and a carriage return with its line feed ends just
    // one. A last line without a newline is still run. The line stays 0 when nothing failed, also
    // after quit, which keeps the bad line behind it from running.
    struct Case {
        const char* text;
        Outcome outcome;
        long line;
    } cases[] = {
        {"", Outcome::next, 0},
        {"# a comment\n\nbogus\n", Outcome::error, 3},
        {"# a comment\r\n\r\nbogus\r\n", Outcome::error, 3},
        {"quit\nbogus\n", Outcome::quit, 0},
        {"# no newline at the end\nbogus", Outcome::error, 2},
    };
    for (const Case& c : cases) {
        Script s(quiet_printer());
        TextLines lines(c.text);
        LinesRun run = run_lines(s, lines);
        EXPECT_EQ(run.outcome, c.outcome) << c.text;
        EXPECT_EQ(run.line, c.line) << c.text;
    }
}

}  // namespace
