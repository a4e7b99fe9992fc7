// The browser view's bounds on what the pages send: the pointer events
// waiting for the drawing thread.
#include <gtest/gtest.h>

#include <vector>

#include "pointer_queue.h"

namespace {

using norva::MouseKind;
using norvarun::PointerEvent;
using norvarun::PointerQueue;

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

}  // namespace
