// Concurrency stress, meant to run under ThreadSanitizer: messages, paints and
// gestures on separate threads against one box, against boxes sharing the
// clipboard, and message loops cut on two threads at once. Bounded in
// iterations, never in time; the sanitizer reports the races, the checks
// after the threads join report a bank left inconsistent.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using tbtest::BoxTest;
using tbtest::recorder;

constexpr int kRounds = 1500;

// A small deterministic source, one per thread.
struct Lcg {
    uint64_t s;
    uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull, s >> 33; }
    int below(int n) { return int(next() % uint64_t(n)); }
    double unit() { return double(next() % 10001) / 10000.0; }
};

class StressTest : public BoxTest {
protected:
    // Paints every box over and over until `stop`, as a drawing thread does.
    std::thread painter(std::vector<t_object*> boxes, std::atomic<bool>& stop) {
        return std::thread([boxes, &stop] {
            auto view = norva::View::create(norva::View::Kind::image, 160, 90);
            while (!stop.load())
                for (t_object* b : boxes) norva::box_paint(b, *view);
        });
    }
    // Presses, drags and releases with a few touches at once.
    std::thread gestures(std::vector<t_object*> boxes, uint64_t seed) {
        return std::thread([boxes, seed] {
            Lcg r{seed};
            for (int i = 0; i < kRounds; i++) {
                t_object* b = boxes[size_t(r.below(int(boxes.size())))];
                const int touch = r.below(3);
                norva::box_mouse(b, norva::MouseKind::down, r.unit() * 170 - 5, r.unit() * 100 - 5,
                                 touch, r.below(5) == 0 ? 4 : 0);
                for (int k = r.below(6); k > 0; k--)
                    norva::box_mouse(b, norva::MouseKind::drag, r.unit() * 170 - 5,
                                     r.unit() * 100 - 5, touch, 0);
                norva::box_mouse(b, norva::MouseKind::up, r.unit() * 160, r.unit() * 90, touch, 0);
            }
        });
    }
    // The bank is whole and, after a last range message, every value is in it.
    void expect_sound(t_object* b, double lo, double hi) {
        send(b, "range " + std::to_string(lo) + " " + std::to_string(hi));
        const t_atom_long n = size(b);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 32767);
        const std::vector<double> v = values(b);
        ASSERT_EQ(t_atom_long(v.size()), n);
        for (double x : v) {
            EXPECT_GE(x, lo);
            EXPECT_LE(x, hi);
        }
        EXPECT_EQ(t_atom_long(peaks(b).size()), n);
        EXPECT_EQ(t_atom_long(marks(b).size()), n);
    }
};

// What a scheduler thread sends a bank: values, size and range changes, style
// changes that move the paint between renderers, restores and stored values.
const char* const kMessages[] = {
    "list 0.1 0.9 -0.5 0.4 0.3 0.2 1 -1",
    "size 40",
    "size 3",
    "range -1. 1.",
    "range 0 127",
    "setmin -0.5",
    "setmax 2.",
    "set 0.5",
    "set 2 0.25 3 0.75",
    "select 1 0.1",
    "setlist 0.3 0.2 0.1",
    "0.75",
    "7",
    "setstyle 1",
    "setstyle 2",
    "setstyle 5",
    "setstyle 0",
    "orientation 0",
    "orientation 1",
    "peakreset",
    "scrollclear",
    "recall_preset 12",
    "recall_preset 2 0.5 0.6 0.7",
    "recall_preset",
    "max",
    "min",
    "sum",
    "normalize 1.",
    "quantiles 0.25 0.5 0.75",
    "bang",
    "mark 3 5",
    "drawpeaks 1",
    "candycane 3",
    "shadowalpha 0.5",
};

// One box with its messages, its paints and its gestures each on a thread of
// their own.
TEST_F(StressTest, MessagesPaintsAndGesturesOnOneBox) {
    t_object* a = make("A", "@size 64 @setstyle 1 @patching_rect 0 0 160 90 @contdata 1");
    ASSERT_NE(a, nullptr);
    std::atomic<bool> stop{false};
    std::thread paint = painter({a}, stop);
    std::thread mouse = gestures({a}, 7);
    std::thread messages([&] {
        Lcg r{11};
        for (int i = 0; i < kRounds; i++) {
            send(a, kMessages[r.below(int(std::size(kMessages)))]);
            if (r.below(10) == 0) {
                norva::Atoms v;
                norva::box_getvalue(a, v);
                norva::box_setvalue(a, long(v.size()), v.data());
            }
        }
    });
    messages.join();
    mouse.join();
    stop = true;
    paint.join();
    expect_sound(a, -1, 1);
}

// Boxes of different sizes, types and styles copying into and pasting from
// the one clipboard on three threads while they are painted and dragged.
TEST_F(StressTest, ClipboardSharedByBoxesOnThreeThreads) {
    std::vector<t_object*> boxes = {
        make("A", "@size 10 @setstyle 1 @patching_rect 0 0 160 90"),
        make("B", "@size 700 @settype 0 @setminmax 0 127"),
        make("C", "@size 3 @setstyle 3 @listresize 0"),
    };
    for (t_object* b : boxes) ASSERT_NE(b, nullptr);
    std::atomic<bool> stop{false};
    std::thread paint = painter(boxes, stop);
    std::thread mouse = gestures(boxes, 5);
    auto clipboard_user = [&](uint64_t seed) {
        return std::thread([&, seed] {
            Lcg r{seed};
            const char* const ops[] = {
                "copy", "paste", "pastereplace", "list 0.1 0.2 0.3 0.4", "size 50", "setstyle 2"};
            for (int i = 0; i < kRounds; i++)
                send(boxes[size_t(r.below(3))], ops[r.below(int(std::size(ops)))]);
        });
    };
    std::thread t1 = clipboard_user(1), t2 = clipboard_user(2);
    t1.join();
    t2.join();
    mouse.join();
    stop = true;
    paint.join();
    for (t_object* b : boxes) expect_sound(b, 0, 127);

    // After the storm the clipboard still moves a bank whole.
    send(boxes[0], "list 1 2 3 4 5");
    send(boxes[0], "copy");
    send(boxes[1], "pastereplace");
    EXPECT_EQ(values(boxes[1]), values(boxes[0]));
}

// What the browser view's inspector, its "Save as script" and a dragged corner
// do beside the patch: every attribute read through its getter and the box
// saved on one thread, sizes proposed through oksize on another, while a third
// sets every attribute (each to what its getter gave), resizes the bank and
// moves the rectangle, and a fourth paints.
TEST_F(StressTest, GettersRectangleAndOksizeBesideWriters) {
    t_object* a = make("A", "@size 64 @setstyle 1 @patching_rect 0 0 160 90");
    ASSERT_NE(a, nullptr);
    const std::vector<t_symbol*> names = norva::class_attr_names(tbtest::tallybank_class());
    ASSERT_GT(names.size(), 29u);
    std::atomic<bool> stop{false};
    std::thread paint = painter({a}, stop);
    std::thread reader([&] {
        for (int i = 0; i < kRounds / 3; i++) {
            for (t_symbol* name : names) {
                norva::Atoms v;
                norva::attr_get(a, name, v);
                norva::AttrList props;
                bool disabled = false;
                norva::attr_info(a, name, props, disabled);
            }
            norva::box_save(a);
        }
    });
    std::thread sizer([&] {
        Lcg r{17};
        for (int i = 0; i < kRounds; i++)
            norva::box_propose_size(a, 4 + r.below(200), 4 + r.below(120));
    });
    std::thread writer([&] {
        Lcg r{23};
        for (int i = 0; i < kRounds; i++) {
            t_symbol* name = names[size_t(r.below(int(names.size())))];
            norva::Atoms v;
            if (norva::attr_get(a, name, v) == NORVA_ERR_NONE && !v.empty())
                norva::attr_set(a, name, long(v.size()), v.data());
            send(a, r.below(2) ? "size 40" : "size 3");
            send(a, "patching_rect 0 0 " + std::to_string(8 + r.below(200)) + " " +
                        std::to_string(8 + r.below(120)));
        }
    });
    writer.join();
    sizer.join();
    reader.join();
    stop = true;
    paint.join();
    expect_sound(a, -1, 1);
    const t_rect r = norva::box_rect(a);
    EXPECT_GE(r.width, 8);
    EXPECT_GE(r.height, 8);
}

// Two boxes in a ring, each sent to from its own thread: each thread's loop is
// cut on its own, with a console error, and neither waits on the other.
TEST_F(StressTest, RingLoopsOnTwoThreadsAreEachCut) {
    t_object* a = make("A", "@size 3");
    t_object* b = make("B", "@size 1500");
    ASSERT_TRUE(norva::connect(a, 0, b));
    ASSERT_TRUE(norva::connect(b, 0, a));
    auto sender = [&](t_object* box, const char* line) {
        return std::thread([&, box, line] {
            for (int i = 0; i < 20; i++) send(box, line);
        });
    };
    std::thread t1 = sender(a, "list 0.5 0.25 1"), t2 = sender(b, "bang");
    t1.join();
    t2.join();
    int cuts = 0;
    for (const std::string& line : recorder().console_lines())
        if (line.find(" error ") != std::string::npos) cuts++;
    EXPECT_GE(cuts, 40);  // one per loop started
    expect_sound(a, -1, 1);
    expect_sound(b, -1, 1);
}

}  // namespace
