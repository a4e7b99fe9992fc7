// A fixture for the drawing tests: paints a box into a recording image view
// and picks the calls and pixels apart.
#ifndef TALLYBANK_TEST_DRAW_FIXTURE_H
#define TALLYBANK_TEST_DRAW_FIXTURE_H

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "record/tallybank.h"

namespace tbtest {

using Calls = std::vector<norva::DrawCall>;
using Args = std::vector<double>;

// The arguments of every call of `op`, in order.
inline std::vector<Args> args_of(const Calls& calls, const std::string& op) {
    std::vector<Args> out;
    for (auto& c : calls)
        if (c.op == op) out.push_back(c.args);
    return out;
}
inline long count(const Calls& calls, const std::string& op) {
    return long(args_of(calls, op).size());
}

class DrawTest : public BoxTest {
protected:
    // Paints the box once into this test's view and returns what it called.
    const Calls& paint(t_object* box) {
        if (!view_) view_ = norva::View::create(norva::View::Kind::image, 1, 1);
        view_->set_recording(true);
        view_->clear_calls();
        EXPECT_EQ(norva::box_paint(box, *view_), NORVA_ERR_NONE);
        return view_->calls();
    }
    // The calls after the background fill, which every paint starts with.
    static Calls after_background(const Calls& calls) {
        for (size_t i = 0; i < calls.size(); i++)
            if (calls[i].op == "rectangle_fill_fast")
                return Calls(calls.begin() + long(i) + 1, calls.end());
        return {};
    }
    std::array<int, 4> pixel(int x, int y) {
        uint8_t p[4] = {0, 0, 0, 0};
        EXPECT_TRUE(view_->pixel(x, y, p)) << x << "," << y;
        return {p[0], p[1], p[2], p[3]};
    }
    static t_tallybank* rec(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

    std::unique_ptr<norva::View> view_;
};

// Near-equality of argument lists, with a tolerance for the hair that the
// drawing adds to every value.
inline ::testing::AssertionResult near(const Args& got, const Args& want, double tol = 1e-3) {
    bool ok = got.size() == want.size();
    for (size_t i = 0; ok && i < got.size(); i++) ok = std::fabs(got[i] - want[i]) <= tol;
    if (ok) return ::testing::AssertionSuccess();
    auto show = [](const Args& a) {
        std::string s = "(";
        for (size_t i = 0; i < a.size(); i++) s += (i ? ", " : "") + std::to_string(a[i]);
        return s + ")";
    };
    return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
}

}  // namespace tbtest

#endif
