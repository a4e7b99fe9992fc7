// Messages and box arguments of older versions of the slider bank, and the
// obsolete border message and attributes, driven through the host.
#include <climits>
#include <functional>
#include <sstream>

#include "harness.h"
#include "record/tallybank.h"

using namespace tbtest;

namespace {

t_tallybank* rec(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

std::string saved(t_object* box) {
    std::string s;
    for (auto& [name, value] : norva::box_save(box))
        s += std::string(name->name) + " " + str(value) + "; ";
    return s;
}

class LegacyTest : public BoxTest {
protected:
    // Sends each message of a "|"-separated sequence.
    void send_seq(t_object* box, const std::string& seq) {
        std::stringstream in(seq);
        std::string line;
        while (std::getline(in, line, '|')) send(box, line);
    }
};

}  // namespace

// ---- the old switches ----------------------------------------------------------

// Each old selector writes its field straight, reading its argument as a
// 32-bit integer (floats truncated), and redraws only where the box shows it.
TEST_F(LegacyTest, OldSwitchesWriteTheirFields) {
    using Field = std::function<long(t_tallybank*)>;
    Field contdata = [](t_tallybank* x) { return long(tb_load(x->contdata)); };
    Field drawpeaks = [](t_tallybank* x) { return long(tb_load(x->drawpeaks)); };
    Field interp = [](t_tallybank* x) { return long(tb_load(x->interp)); };
    Field spacing = [](t_tallybank* x) { return long(tb_load(x->spacing)); };
    Field orientation = [](t_tallybank* x) { return long(tb_load(x->orientation)); };
    Field display_only = [](t_tallybank* x) { return long(tb_load(x->box.display_only)); };
    struct Case {
        const char* attrs;
        const char* messages;
        Field field;
        long expected;
        bool redraw;
    } cases[] = {
        {"@contdata 2", "cont_data", contdata, 0, false},
        {"@contdata 2", "cont_data|cont_data 0", contdata, 1, false},
        {"@contdata 0", "setcontdata 0.7", contdata, 0, false},
        {"@contdata 0", "setcontdata 2", contdata, 1, false},
        {"@contdata 0", "setcontdata -0.2", contdata, 0, false},
        {"@contdata 1", "setcontdata foo", contdata, 0, false},
        {"@contdata 1", "setcontdata", contdata, 0, false},
        {"@contdata 0", "setcontdata 4294967296", contdata, 0, false},  // low 32 bits
        {"@drawpeaks 0", "peakhold 3", drawpeaks, 1, true},
        {"@drawpeaks 1", "setpeakhold 0", drawpeaks, 0, true},
        {"@drawpeaks 0", "peak_hold", drawpeaks, 1, true},
        {"@drawpeaks 0", "peak_hold|peak_hold 1", drawpeaks, 0, true},
        {"", "interpolate", interp, 0, false},
        {"", "interpolate|interpolate", interp, 1, false},
        {"@spacing 3", "pixborder -4", spacing, -4, true},
        {"@spacing 3", "pixborder 2.9", spacing, 2, true},
        {"@spacing 3", "pixborder 1e20", spacing, INT32_MAX, true},
        {"", "displayonly 1", display_only, 1, false},
        {"", "displayonly 1|displayonly 0", display_only, 0, false},
        {"@orientation 0", "setorientation 5", orientation, 1, true},
        {"@orientation 1", "setorientation 0", orientation, 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.attrs) + " / " + c.messages);
        t_object* a = make("A", c.attrs);
        ASSERT_NE(a, nullptr);
        norva::take_redraw_requests(a);
        recorder().clear();
        send_seq(a, c.messages);
        EXPECT_EQ(c.field(rec(a)), c.expected);
        EXPECT_EQ(norva::take_redraw_requests(a) > 0, c.redraw);
        EXPECT_TRUE(recorder().console_lines().empty());
        EXPECT_TRUE(recorder().out_lines().empty());
    }
}

// The old selectors that stood for modern messages do exactly what those do.
TEST_F(LegacyTest, OldSelectorsBehaveAsTheirModernMessages) {
    struct Case {
        const char* attrs;
        const char* legacy;
        const char* modern;
    } cases[] = {
        {"@setminmax 0 1", "setone 2 0.5 4 0.25", "set 2 0.5 4 0.25"},
        {"@setminmax 0 1", "setone 0.5", "set 0.5"},
        {"@setminmax 0 1", "setone 2 0.5 9 1", "set 2 0.5 9 1"},
        {"@setminmax 0 1", "setone a 0.5", "set a 0.5"},
        {"@setminmax 0 1", "peak_reset", "peakreset"},
        {"@setminmax 0 1 @setstyle 2", "peak_reset", "peakreset"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.legacy);
        t_object* boxes[2] = {make("A", c.attrs), make("A", c.attrs)};
        const char* messages[2] = {c.legacy, c.modern};
        std::vector<std::string> lines[2];
        long redraws[2];
        for (int i = 0; i < 2; i++) {
            send(boxes[i], "0.75 0.75 0.75 0.75");
            send(boxes[i], "set 0.25");
            norva::take_redraw_requests(boxes[i]);
            recorder().clear();
            send(boxes[i], messages[i]);
            lines[i] = recorder().console_lines();
            for (auto& o : recorder().out_lines()) lines[i].push_back(o);
            redraws[i] = norva::take_redraw_requests(boxes[i]);
        }
        EXPECT_EQ(values(boxes[0]), values(boxes[1]));
        EXPECT_EQ(peaks(boxes[0]), peaks(boxes[1]));
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_EQ(redraws[0] > 0, redraws[1] > 0);
    }
}

// From "setMessage" on, the whole bank goes out under that selector.
TEST_F(LegacyTest, SetMessageRenamesTheListOutput) {
    t_object* a = make("A", "@setminmax 0 10 @settype 0");
    send(a, "1 2 3");
    send(a, "setMessage 1 2");
    recorder().clear();
    send(a, "bang");
    EXPECT_EQ(recorder().out_lines(), (std::vector<std::string>{"A out 0 setMessage 1 2 3"}));
}

// The slider-mark message clamps the slider number into the bank and keeps
// the mark's remainder by 16 with its sign.
// The host honours the display-only flag: while it is set no press, drag or
// release reaches the object; cleared, the box takes clicks again.
TEST_F(LegacyTest, DisplayOnlyBoxTakesNoClicks) {
    t_object* a = make("A", "@size 2 @setminmax 0 1");
    send(a, "displayonly 1");
    recorder().clear();
    norva::box_mouse(a, norva::MouseKind::down, 5, 10, 0, 0);
    norva::box_mouse(a, norva::MouseKind::drag, 15, 10, 0, 0);
    norva::box_mouse(a, norva::MouseKind::up, 15, 10, 0, 0);
    EXPECT_EQ(values(a), (std::vector<double>{0, 0}));
    EXPECT_TRUE(recorder().outs().empty());

    send(a, "displayonly 0");
    norva::box_mouse(a, norva::MouseKind::down, 5, 10, 0, 0);
    EXPECT_GT(values(a)[0], 0.0);
    EXPECT_FALSE(recorder().outs().empty());
}

TEST_F(LegacyTest, SliderMarkMessage) {
    struct Case {
        const char* message;
        long slider;  // 1-based
        int16_t mark;
    } cases[] = {{"mark 0 5", 1, 5},  {"mark -7 5", 1, 5},    {"mark 99 -17", 8, -1},
                 {"mark 8 4", 8, 4},  {"mark 3 35", 3, 3},    {"mark 3 -35", 3, -3},
                 {"mark 3 16", 3, 0}, {"mark 2.9 7.9", 2, 7}, {"mark", 1, 0},
                 {"mark 4", 4, 0},    {"mark 4 x", 4, 0},     {"mark 2 -2147483648", 2, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        t_object* a = make("A", "@size 8");
        for (int i = 1; i <= 8; i++) send(a, "mark " + std::to_string(i) + " 9");
        norva::take_redraw_requests(a);
        send(a, c.message);
        std::vector<int16_t> expected(8, 9);
        expected[size_t(c.slider - 1)] = c.mark;
        EXPECT_EQ(marks(a), expected);
        EXPECT_GT(norva::take_redraw_requests(a), 0);
    }
}

TEST_F(LegacyTest, UnknownSelectorChangesAndPrintsNothing) {
    t_object* a = make("A", "@size 3 @setminmax 0 10");
    send(a, "1 2 3");
    std::string before = saved(a);
    norva::take_redraw_requests(a);
    recorder().clear();
    send(a, "frobnicate 1 2");
    send(a, "Mark 1 5");
    EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(marks(a), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_EQ(saved(a), before);
    EXPECT_TRUE(recorder().console_lines().empty());
    EXPECT_TRUE(recorder().out_lines().empty());
    EXPECT_EQ(norva::take_redraw_requests(a), 0);
}

// ---- the obsolete border message and attributes ---------------------------------

TEST_F(LegacyTest, BorderMessageAndAttributesChangeNothing) {
    t_object* a = make("A", "@size 3 @setminmax 0 10");
    send(a, "1 2 3");
    std::string before = saved(a);
    recorder().clear();
    for (const char* m : {"setborder 1 2 3", "setborder", "border_top 5", "border_left 2",
                          "bordercolor 1 0 0 1", "border_bottom foo", "border_right"})
        send(a, m);
    EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(saved(a), before);
    EXPECT_TRUE(get(a, "border_top").empty());
    EXPECT_TRUE(recorder().out_lines().empty());
}

// ---- old positional box arguments -------------------------------------------------

// The old argument list becomes attributes: 2673 packs style 0 (Thin Line),
// type 1 and vertical orientation.
TEST_F(LegacyTest, OldArgumentsBecomeAttributes) {
    t_object* a = make("A", "", "10 20 200 100 -1 1 5 2673");
    ASSERT_NE(a, nullptr);
    t_rect r = norva::box_rect(a);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}),
              (std::vector<double>{10, 20, 200, 100}));
    t_tallybank* x = rec(a);
    EXPECT_EQ(tb_load(x->setminmax[0]), -1);
    EXPECT_EQ(tb_load(x->setminmax[1]), 1);
    EXPECT_EQ(size(a), 5);
    EXPECT_EQ(x->setstyle, TALLYBANK_STYLE_THIN_LINE);
    EXPECT_EQ(tb_load(x->settype), 1);
    EXPECT_EQ(x->orientation, 1);
}

TEST_F(LegacyTest, AllOldArgumentsAndNoneBeyondThem) {
    // Position 8 packs continuous output (bit 5) and peaks (bit 4); position 15
    // is past the old format and ignored.
    t_object* a = make("A", "", "0 0 100 50 0 127 4 2673 48 1 3 2 4 50 1 99");
    ASSERT_NE(a, nullptr);
    t_tallybank* x = rec(a);
    EXPECT_EQ(x->contdata, 1);
    EXPECT_EQ(x->drawpeaks, 1);
    EXPECT_EQ(x->signed_display, 1);
    EXPECT_EQ(x->spacing, 3);
    EXPECT_EQ(x->thickness, 2);
    EXPECT_EQ(x->candycane, 4);
    EXPECT_EQ(x->ghostbar, 50);
    EXPECT_EQ(x->compatibility, 1);

    t_object* b = make("B", "", "0 0 100 50 0 127 4 2673 32");
    EXPECT_EQ(rec(b)->contdata, 1);
    EXPECT_EQ(rec(b)->drawpeaks, 0);
}

// Only the positions present are read: with five arguments only the rectangle
// is taken, and fewer than four give no entries at all.
TEST_F(LegacyTest, ShortOldArgumentListsReadOnlyWhatIsThere) {
    t_object* plain = make("P");
    t_object* five = make("F", "", "10 20 200 100 7");
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(norva::box_rect(five).width, 200);
    EXPECT_EQ(str(get(five, "setminmax")), str(get(plain, "setminmax")));
    EXPECT_EQ(size(five), 1);

    t_object* three = make("T", "", "10 20 200");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(norva::box_rect(three).width, norva::box_rect(plain).width);
}

// Atoms of the wrong kind anywhere in the old list are read as atom_getlong
// reads them (a symbol as 0), and never bring the box down.
TEST_F(LegacyTest, OldArgumentsOfTheWrongKindAreSurvived) {
    const char* args[] = {"10", "20", "200", "100", "-1", "1",  "5", "2673",
                          "48", "1",  "3",   "2",   "4",  "50", "1"};
    for (int pos = 0; pos < 15; pos++) {
        for (const char* wrong : {"foo", "1e300", "-9223372036854775808"}) {
            std::string line;
            for (int i = 0; i < 15; i++) line += std::string(i == pos ? wrong : args[i]) + " ";
            SCOPED_TRACE(line);
            t_object* a = make("A", "", line);
            if (!a) continue;  // a refusal is fine; a crash is not
            EXPECT_GE(size(a), 1);
            EXPECT_LE(size(a), TALLYBANK_MAX_SLIDERS);
        }
    }
    // A float packed word is truncated like any integer argument.
    t_object* f = make("F", "", "0 0 100 50 0 127 4 2673.9");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tb_load(rec(f)->settype), 1);
    EXPECT_EQ(rec(f)->orientation, 1);
}
