// The bridge's painting thread, driven as the Pd side drives it: the frames
// it hands over, put together as Tk puts them, must be the box's own paint;
// no frame is painted while the last waits for the GUI, and a paint that
// changes nothing sends nothing; messages from another thread meanwhile are
// safe.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norva_boxes.h"
#include "norva_side.h"

namespace {

using namespace std::chrono_literals;
using norvapd::Atom;

struct FrameSignal {
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
};
FrameSignal& frames() {
    static FrameSignal s;
    return s;
}

void on_frame(void*) {
    FrameSignal& s = frames();
    std::lock_guard<std::mutex> l(s.mu);
    s.ready++;
    s.cv.notify_all();
}

// Whether a frame was announced within `wait`; takes the announcement.
bool frame_announced(std::chrono::milliseconds wait) {
    FrameSignal& s = frames();
    std::unique_lock<std::mutex> l(s.mu);
    if (!s.cv.wait_for(l, wait, [&s] { return s.ready > 0; })) return false;
    s.ready--;
    return true;
}

std::string unbase64(const std::string& in) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : in) {
        int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (d < 0) continue;
        value = value << 6 | d;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 255);
        }
    }
    return out;
}

// The GUI's picture: RGB bytes, as Tk's photo image holds them.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // Puts every piece of every chunk, as the bridge's Tcl does.
    void put(const norvapd::Frame& f) {
        if (f.image_width != width || f.image_height != height) {
            width = f.image_width;
            height = f.image_height;
            rgb.assign(size_t(width) * size_t(height) * 3, 0);
        }
        for (std::string chunk : f.chunks) {
            ASSERT_EQ(chunk.front(), '{');
            ASSERT_EQ(chunk.back(), '}');
            std::istringstream in(chunk.substr(1, chunk.size() - 2));
            int x, y;
            std::string data;
            while (in >> x >> y >> data) put_ppm(x, y, unbase64(data));
        }
    }

    void put_ppm(int x, int y, const std::string& ppm) {
        std::istringstream in(ppm);
        std::string magic;
        int w, h, max;
        in >> magic >> w >> h >> max;
        in.get();
        ASSERT_EQ(magic, "P6");
        ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= width && y + h <= height);
        const size_t at = size_t(in.tellg());
        ASSERT_EQ(ppm.size(), at + size_t(w) * size_t(h) * 3);
        for (int r = 0; r < h; r++)
            std::copy_n(ppm.data() + at + size_t(r) * size_t(w) * 3, size_t(w) * 3,
                        rgb.begin() + (size_t(y + r) * size_t(width) + size_t(x)) * 3);
    }
};

// How many pixels differ by more than rounding from the box's own paint, laid
// over white.
int differing(const Picture& pic, norvapd::Box* box) {
    double w = 0, h = 0;
    norvapd::box_size(box, w, h);
    auto view = norva::View::create(norva::View::Kind::image, w, h);
    EXPECT_EQ(norva::box_paint(box->object, *view), NORVA_ERR_NONE);
    int bad = 0;
    for (int y = 0; y < pic.height; y++)
        for (int x = 0; x < pic.width; x++) {
            uint8_t c[4];
            view->pixel(x, y, c);
            for (int k = 0; k < 3; k++) {
                const int want = (c[k] * c[3] + 127) / 255 + 255 - c[3];
                const int got =
                    pic.rgb[(size_t(y) * size_t(pic.width) + size_t(x)) * 3 + size_t(k)];
                if (std::abs(want - got) > 2) {
                    bad++;
                    break;
                }
            }
        }
    return bad;
}

Atom number(double v) { return norvapd::number_atom(v); }

class Painter : public testing::Test {
protected:
    static void SetUpTestSuite() {
        norvapd::start({[](void*, int, const char*, long, const Atom*) {},
                        [](void*, norvapd::Console, const char*) {}, on_frame,
                        [](void*, norvapd::Silent, const char*, const char*) {}});
    }

    void SetUp() override {
        norvapd::Creation args;
        auto attr = [&](const char* name, std::vector<double> v) {
            norvapd::Attr a{name, {}};
            for (double d : v) a.atoms.push_back(number(d));
            args.attrs.push_back(a);
        };
        // Bars 8 pixels wide: their edges meet the 16-pixel tiles' edges.
        attr("size", {15});
        attr("setminmax", {0, 1});
        attr("setstyle", {1});
        attr("patching_rect", {0, 0, 120, 60});
        std::string err;
        box_ = norvapd::box_new("tallybank", &owner_, args, &err);
        ASSERT_NE(box_, nullptr) << err;
    }

    void TearDown() override {
        norvapd::box_hide(box_);
        norvapd::box_free(box_);
        frames().ready = 0;
    }

    void send_list(const std::vector<double>& values) {
        std::vector<Atom> atoms;
        for (double v : values) atoms.push_back(number(v));
        norvapd::box_send(box_, "list", long(atoms.size()), atoms.data());
    }

    // Waits for the next frame and puts it into the picture.
    void take(Picture& pic) {
        ASSERT_TRUE(frame_announced(2000ms)) << "no frame";
        ASSERT_TRUE(norvapd::box_take_frame(box_, frame_));
        pic.put(frame_);
    }

    int owner_ = 0;
    norvapd::Box* box_ = nullptr;
    norvapd::Frame frame_;
};

TEST_F(Painter, FramesPutTogetherAreTheBoxsPaint) {
    Picture pic;
    norvapd::box_show(box_, 1);
    take(pic);
    EXPECT_EQ(differing(pic, box_), 0);
    srand(7);
    std::vector<double> values(15, 0.5);
    for (int round = 0; round < 40; round++) {
        // Most rounds move one to three sliders, so that a few tiles change
        // and their edges are where the pieces end; some move them all.
        const int moved = round % 8 == 0 ? 15 : 1 + rand() % 3;
        for (int k = 0; k < moved; k++)
            values[size_t(moved == 15 ? k : rand() % 15)] = double(rand() % 100) / 100.0;
        send_list(values);
        norvapd::box_frame_shown(box_);
        take(pic);
        EXPECT_EQ(differing(pic, box_), 0) << "round " << round;
    }
}

TEST_F(Painter, WaitsForTheGuiAndSendsNothingUnchanged) {
    Picture pic;
    norvapd::box_show(box_, 1);
    take(pic);
    send_list({0.1, 0.9});
    EXPECT_FALSE(frame_announced(150ms)) << "a frame while the last waits for the GUI";
    norvapd::box_frame_shown(box_);
    take(pic);
    EXPECT_EQ(differing(pic, box_), 0);
    norvapd::box_frame_shown(box_);
    send_list({0.1, 0.9});
    EXPECT_FALSE(frame_announced(150ms)) << "a frame for a paint that changed nothing";
}

TEST_F(Painter, ZoomPaintsAtTwiceThePixels) {
    Picture pic;
    norvapd::box_show(box_, 2);
    take(pic);
    EXPECT_EQ(pic.width, 240);
    EXPECT_EQ(pic.height, 120);
}

TEST_F(Painter, MessagesFromAnotherThreadWhileItPaints) {
    Picture pic;
    norvapd::box_show(box_, 1);
    std::thread sender([this] {
        for (int i = 0; i < 300; i++) send_list({double(i % 10) / 10, double(i % 7) / 7});
    });
    for (int i = 0; i < 20; i++) {
        if (!frame_announced(50ms)) continue;
        if (norvapd::box_take_frame(box_, frame_)) pic.put(frame_);
        norvapd::box_frame_shown(box_);
    }
    sender.join();
    norvapd::box_mouse(box_, norvapd::Mouse::down, 10, 10, false);
    norvapd::box_mouse(box_, norvapd::Mouse::up, 10, 10, false);
}

}  // namespace
