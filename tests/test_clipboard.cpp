// The clipboard shared by all boxes: copy, paste and pastereplace between and
// within boxes, the match rule, short and long copies without listresize, a
// copy that cannot get its buffer, and copies and pastes from two threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "record/tallybank.h"

namespace {

using tbtest::recorder;
using Lines = std::vector<std::string>;
using Values = std::vector<double>;

class Clipboard : public tbtest::BoxTest {
protected:
    // A box holding `values` (a list sets its size), the recorder cleared.
    t_object* bank(const std::string& name, const std::string& attrs, const std::string& values) {
        t_object* b = make(name, attrs);
        send(b, "list " + values);
        recorder().clear();
        return b;
    }
    // Frees a box before the end of the test.
    void drop(t_object* b) {
        std::erase(boxes_, b);
        norva::box_free(b);
    }
    // The quit task empties the clipboard, so a test can start from nothing.
    static void empty_clipboard() { norva::run_quit_tasks(); }
};

// Before any copy, both pastes only warn.
TEST_F(Clipboard, EmptyClipboardOnlyWarns) {
    empty_clipboard();
    t_object* a = bank("a", "@setminmax 0 10", "1 2");
    send(a, "paste");
    send(a, "pastereplace");
    EXPECT_EQ(recorder().console_lines(),
              (Lines{"a warn Nothing to paste.", "a warn nothing to pastereplace"}));
    EXPECT_TRUE(recorder().outs().empty());
    EXPECT_TRUE(recorder().notifies().empty());
    EXPECT_EQ(values(a), (Values{1, 2}));
}

// A copy reaches another box, also after the box that copied is gone.
TEST_F(Clipboard, PasteMovesTheBankToAnotherBox) {
    t_object* a = bank("a", "@setminmax 0 10", "1 2.5 3");
    t_object* b = bank("b", "@setminmax 0 10", "7");
    send(a, "copy");
    drop(a);
    send(b, "paste");
    EXPECT_EQ(values(b), (Values{1, 2.5, 3}));
    EXPECT_EQ(recorder().out_lines(), Lines{"b out 0 list 1. 2.5 3."});
    EXPECT_EQ(recorder().notifies(), Lines{"b modified"});
}

// paste refuses a box whose type, style or range differs; pastereplace gives
// it the clipboard's and then the values.
TEST_F(Clipboard, PasteNeedsTheSameTypeStyleAndRange) {
    const char* differences[] = {"@setstyle 1", "@settype 0", "@setminmax 0 5", "@setminmax -1 10"};
    t_object* a = bank("a", "@setminmax 0 10", "1 2 3");
    send(a, "copy");
    for (const char* difference : differences) {
        SCOPED_TRACE(difference);
        t_object* b = bank("b", std::string("@setminmax 0 10 ") + difference, "4");
        send(b, "paste");
        EXPECT_EQ(recorder().console_lines(),
                  Lines{"b warn can't paste when mode or range is different, try pastereplace"});
        EXPECT_EQ(values(b), Values{4});

        send(b, "pastereplace");
        EXPECT_EQ(values(b), (Values{1, 2, 3}));
        EXPECT_EQ(tbtest::str(get(b, "setstyle")), "0");
        EXPECT_EQ(tbtest::str(get(b, "settype")), "1");
        EXPECT_EQ(tbtest::str(get(b, "setminmax")), "0. 10.");
    }
}

// A style taken from the clipboard is applied as the style setter does.
TEST_F(Clipboard, PastereplaceAppliesTheStyleLikeItsSetter) {
    t_object* a = bank("a", "@setminmax 0 10 @setstyle 1", "1");
    t_object* b = bank("b", "@setminmax 0 10 @setstyle 0", "1");
    norva::AttrList props;
    bool disabled = true;
    send(a, "copy");
    send(b, "pastereplace");
    ASSERT_TRUE(norva::attr_info(b, gensym("ghostbar"), props, disabled));
    EXPECT_TRUE(disabled);
    auto* x = reinterpret_cast<t_tallybank*>(b);
    EXPECT_EQ(x->setstyle, TALLYBANK_STYLE_BAR);
    EXPECT_EQ(x->drawbars, 1);
    EXPECT_EQ(x->drawlines, 0);
}

// Back into the box that copied: integer mode truncates toward zero, float
// mode stores the same values; the list leaves only with echo on.
TEST_F(Clipboard, PasteIntoTheBoxThatCopied) {
    struct Case {
        std::string attrs;
        int echo;
        Values expected;
        Lines outs;
    } cases[] = {
        {"@settype 0", 1, {1, -1}, {"a out 0 list 1 -1"}},
        {"@settype 1", 1, {1.7, -1.7}, {"a out 0 list 1.7 -1.7"}},
        {"@settype 1", 0, {1.7, -1.7}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs + " echo " + std::to_string(c.echo));
        t_object* a = bank("a", "@setminmax -10 10 " + c.attrs, "1.7 -1.7");
        send(a, "echo " + std::to_string(c.echo));
        send(a, "copy");
        send(a, "paste");
        EXPECT_EQ(values(a), c.expected);
        EXPECT_EQ(recorder().out_lines(), c.outs);
        EXPECT_EQ(recorder().notifies(), Lines{"a modified"});
    }
}

// A maximum of 0.1 set by message is a double that single precision does not
// hold: the copy's range differs even from its own box. pastereplace works and
// leaves the single-precision range.
TEST_F(Clipboard, RangeIsComparedInSinglePrecision) {
    t_object* a = bank("a", "@setminmax 0 1", "0.05 0.5");
    send(a, "setmax 0.1");
    send(a, "copy");
    recorder().clear();
    send(a, "paste");
    EXPECT_EQ(recorder().console_lines(),
              Lines{"a warn can't paste when mode or range is different, try pastereplace"});

    send(a, "pastereplace");
    norva::Atoms range = get(a, "setminmax");
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[1].w.f, double(0.1f));
    EXPECT_EQ(values(a), (Values{0.05, 0.1}));
}

// Without listresize a short copy sets only its first sliders (the others keep
// values even outside the new range) and a long one is cut to the bank.
TEST_F(Clipboard, WithoutListresizeTheBankKeepsItsSize) {
    t_object* shorter = bank("s", "@setminmax 0 1", "0.5 0.25");
    t_object* dst = bank("d", "@setminmax -10 10 @listresize 0 @size 4", "5 5 5 5");
    send(shorter, "copy");
    send(dst, "pastereplace");
    EXPECT_EQ(values(dst), (Values{0.5, 0.25, 5, 5}));

    t_object* longer = bank("l", "@setminmax 0 1", "0.1 0.2 0.3 0.4");
    t_object* small = bank("m", "@setminmax 0 1 @listresize 0 @size 2", "0 0");
    send(longer, "copy");
    send(small, "pastereplace");
    EXPECT_EQ(values(small), (Values{0.1, 0.2}));
}

std::string ramp(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += std::to_string(i) + " ";
    return s;
}

// The buffer follows the size of the last copy, and a copy of the same size
// reuses it without allocating.
TEST_F(Clipboard, BufferFollowsTheSizeOfTheLastCopy) {
    t_object* ten = bank("ten", "@setminmax 0 100", ramp(10));
    t_object* hundred = bank("hundred", "@setminmax 0 100", ramp(100));
    t_object* dst = bank("d", "@setminmax 0 100", "0");
    send(ten, "copy");
    send(hundred, "copy");
    long allocations = norva::faults::allocation_count();
    send(hundred, "copy");
    EXPECT_EQ(norva::faults::allocation_count(), allocations);
    send(dst, "paste");
    ASSERT_EQ(size(dst), 100);
    EXPECT_EQ(values(dst)[99], 99);
}

// A copy that cannot get its buffer reports it and leaves the clipboard whole:
// the previous content, description included, or still empty.
TEST_F(Clipboard, CopyWithoutMemoryKeepsTheClipboardConsistent) {
    t_object* small = bank("s", "@setminmax 0 10", "1 2");
    t_object* big = bank("big", "@setminmax 0 200", ramp(100));
    t_object* dst = bank("d", "@setminmax 0 10", "0");
    send(small, "copy");
    norva::faults::fail_above(100 * long(sizeof(t_atom)) - 1);
    send(big, "copy");
    norva::faults::reset();
    EXPECT_EQ(recorder().console_lines(), Lines{"big error not enough memory to copy"});
    send(dst, "paste");
    EXPECT_EQ(values(dst), (Values{1, 2}));

    empty_clipboard();
    recorder().clear();
    norva::faults::fail_above(1);
    send(small, "copy");
    norva::faults::reset();
    send(dst, "paste");
    EXPECT_EQ(recorder().console_lines(),
              (Lines{"s error not enough memory to copy", "d warn Nothing to paste."}));
}

// Two threads copy different banks and paste into their own boxes. Each paste
// must bring one whole copy: size, values, type, style and range together.
TEST_F(Clipboard, CopiesAndPastesFromTwoThreadsNeverMix) {
    struct Source {
        t_object* box;
        t_atom_long size;
        int32_t style, type;
        double lo, hi;
        Values values;
    };
    Source sources[] = {
        {bank("a", "@setminmax 0 10 @setstyle 0", "1 2 3"), 3, 10, 1, 0, 10, {1, 2, 3}},
        {bank("c", "@setminmax -5 5 @setstyle 1 @settype 0", "-1 -2 -3 -4 -5"),
         5,
         11,
         0,
         -5,
         5,
         {-1, -2, -3, -4, -5}},
    };
    t_object* targets[] = {bank("b", "", "0"), bank("d", "", "0")};
    for (t_object* t : targets) send(t, "echo 0");

    auto whole_copy = [&](t_object* box) {
        auto* x = reinterpret_cast<t_tallybank*>(box);
        Values v = values(box);
        for (const Source& s : sources)
            if (v == s.values && tb_load(x->setstyle) == s.style && tb_load(x->settype) == s.type &&
                tb_load(x->setminmax[0]) == s.lo && tb_load(x->setminmax[1]) == s.hi)
                return true;
        return false;
    };
    std::atomic<int> mixed{0};
    auto work = [&](int k) {
        for (int i = 0; i < 2000; i++) {
            norva::send_message(sources[k].box, gensym("copy"), 0, nullptr);
            norva::send_message(targets[k], gensym(i % 3 ? "pastereplace" : "paste"), 0, nullptr);
            if (i > 0 && !whole_copy(targets[k])) mixed++;
        }
    };
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
