// The drawing canvas, its 3-D view and surface plots: binding to a window,
// world windows, the records that primitives append, the GUI hand-over,
// view resolution and set-up, the 3-D box with its edge labels, the
// orientation figure, arcs, segment codes and the painter's order.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "base/runtime/mutex.h"
#include "base/runtime/platform.h"
#include "base/raised_message.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/surfplot.h"
#include "tests/drawing/replay_recorder.h"

namespace {

namespace fs = std::filesystem;
constexpr double pi = std::numbers::pi;

struct FakeWindow : PlotWindow {
    double ratio = 0.48;
    int repaints = 0;
    double aspect(int) override { return ratio; }
    void repaint() override { ++repaints; }
};

// The records of a list's load chain after a swap: (opcode, operand count).
std::vector<std::pair<int, int>> records(drawlist* d) {
    std::vector<std::pair<int, int>> r;
    d->swap();
    d->rewind();
    for (;;) {
        int n = 0;
        int op = d->getheader(n);
        if (op == 0) break;
        r.push_back({op, n});
        for (int k = 0; k < n; ++k) d->getword();
    }
    return r;
}

// The bounds record of a box.
boundsrec bounds_of(const dbox3& box) {
    boundsrec b;
    init_bounds(b);
    b.box = box;
    adjust_bounds(b);
    return b;
}

int count_op(const std::vector<std::pair<int, int>>& r, int op) {
    int n = 0;
    for (auto& x : r) n += x.first == op;
    return n;
}

struct Canvas : ::testing::Test {
    plotstyle style;
    void SetUp() override { style.init(0); }
};

TEST_F(Canvas, BindingListsAndWindows) {
    drawing d;
    EXPECT_EQ(d.list, nullptr);
    EXPECT_EQ(d.setlist(0), 0);
    EXPECT_EQ(d.list, d.page->list(0));
    d.attach(nullptr, &style);
    EXPECT_EQ(d.list_index, 0);
    EXPECT_EQ(d.list, d.page->list(0));

    auto* w = new FakeWindow;
    {
        drawing e(w, &style);
        EXPECT_EQ(e.list_index, 1);
        EXPECT_EQ(w->page().get(), e.page);
        EXPECT_EQ(e.list, e.page->list(1));
        EXPECT_EQ(e.setlist(2), 1);
        EXPECT_EQ(w->list_use, 3);
        e.setwindowxy(0, 0, 2, 1, true);  // aspect 0.48: only y widens
        EXPECT_DOUBLE_EQ(e.wdx, 2);
        EXPECT_DOUBLE_EQ(e.wdy, 1 / 0.48);
        e.refresh();
        EXPECT_EQ(w->repaints, 1);
    }
    delete w;  // the window drops its share of the page the drawing handed it

    drawing f;
    f.setlist(0);
    f.setwindowxy(0, 0, 3, 1, true);  // no window: 4/3 for list 0 widens x
    EXPECT_DOUBLE_EQ(f.wdx, 4);
    EXPECT_DOUBLE_EQ(f.getwindowaspect(2), 0.48);
    spoint p = f.map_xy(2, 0.5);
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
}

// A drawing, the window it is attached to and an enlarged view of the same
// picture share the page: whichever goes first, the others keep drawing and
// showing it, and the page is freed once, with the last holder.
TEST_F(Canvas, ThePageIsSharedByDrawingWindowAndEnlargedView) {
    struct Case { const char* name; int first, second; };  // 0 drawing, 1 window, 2 enlarged view
    const Case cases[] = {{"window first", 1, 2}, {"drawing first", 0, 1}, {"enlarged first", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* d = new drawing;
        auto* w = new FakeWindow;
        auto* big = new FakeWindow;
        d->attach(w, &style);
        big->set_page(w->page());
        std::weak_ptr<pagelist> watch = w->page();
        auto drop = [&](int who) {
            if (who == 0) delete d, d = nullptr;
            if (who == 1) delete w, w = nullptr;
            if (who == 2) delete big, big = nullptr;
        };
        drop(c.first);
        if (d) {  // the drawing goes on drawing into the page the others show
            d->setlist(1);
            d->setwindowxy(0, 0, 1, 1, false);
            d->linexy(0, 0, 1, 1);
            d->page->swap();
        }
        for (FakeWindow* v : {w, big}) {
            if (v) {
                EXPECT_EQ(v->page().get(), watch.lock().get());
            }
        }
        EXPECT_FALSE(watch.expired());
        drop(c.second);
        EXPECT_FALSE(watch.expired());
        drop(3 - c.first - c.second);
        EXPECT_TRUE(watch.expired());
    }
}

// A drawing that outlives its window stops using it: it sizes its plots as
// a drawing without a window and asks nobody to repaint.
TEST_F(Canvas, ADrawingOutlivingItsWindowNoLongerCallsIt) {
    auto* w = new FakeWindow;
    drawing d(w, &style);
    EXPECT_DOUBLE_EQ(d.getwindowaspect(0), 0.48);
    EXPECT_EQ(d.setlist(1), 1);
    delete w;
    EXPECT_DOUBLE_EQ(d.getwindowaspect(0), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(d.getwindowaspect(2), 0.48);
    EXPECT_EQ(d.setlist(1), 0);
    d.refresh();
    d.setwindowxy(0, 0, 1, 1, false);
    d.linexy(0, 0, 1, 1);  // it still draws into its page
    d.page->swap();
    EXPECT_GT(d.page->list(1)->display_blocks(), 0);
}

TEST_F(Canvas, PrimitivesAppendTheirRecords) {
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.settextstyle(0, 40, 0, -90);
    d.settextstyle(0, 40, 0, 400);
    d.textxy(0.5, 0.5, std::string(300, 'a').c_str());
    d.textxy(0.5, 0.5, "");
    d.text3({0, 0, 0}, "");
    dpointvector line;
    for (int i = 0; i < 40000; ++i) line.append(dpoint{i / 40000.0, 0.5});
    d.poly(line);
    dpoint3vector none;
    d.polyline3(none);
    auto r = records(d.page->list(0));
    std::vector<std::pair<int, int>> want = {{dl::textstyle, 1}, {dl::textstyle, 1}, {dl::move, 2},
                                             {dl::text, 64},     {dl::move, 2},      {dl::poly, 32766},
                                             {dl::poly, 32766},  {dl::poly, 2 * 7236}};
    EXPECT_EQ(r, want);
    d.page->list(0)->rewind();
    int n = 0;
    d.page->list(0)->getheader(n);
    EXPECT_EQ(d.page->list(0)->getword() & 0xFFF, 270u);
    d.page->list(0)->getheader(n);
    EXPECT_EQ(d.page->list(0)->getword() & 0xFFF, 400u);
}

// The hook that warns of a logarithmic axis reverting to linear.
struct Warned : drawing {
    std::vector<std::string> messages;
    void hook1(const char* m) override { messages.push_back(m); }
};

TEST_F(Canvas, FramesAndLegends) {
    Warned d;
    d.setstyle(&style);
    d.setlist(1);
    d.frame_axes(0, 1, 10, 100, 3, false);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Negative X reverts to linear scale");
    EXPECT_EQ(d.log_bits, 2);
    EXPECT_NEAR(d.frame[3], std::log(100.0), 1e-12);
    d.draw_axes("x", "y");
    dvector L;
    for (double v : {1.0, 2.0, 3.0}) L.append(v);
    d.setlist(2);
    d.lettered_legend(L, false, false, 0, 0, nullptr, 0);
    EXPECT_DOUBLE_EQ(d.wdy, 45);  // three rows fit in the minimum of 45
    auto r = records(d.page->list(2));
    EXPECT_EQ(count_op(r, dl::text), 3 * 2);  // name and value per level
}

// A host whose GUI thread is elsewhere: the write is posted as task 24.
struct Host : drawing_host {
    int tasks = 0;
    bool on_gui_thread() override { return false; }
    void push_task(int code, void* object, std::intptr_t a1, std::intptr_t a2, std::intptr_t, std::intptr_t,
                   Semaphore* done) override {
        ++tasks;
        EXPECT_EQ(code, gui_task::write_plot);
        static_cast<drawing*>(object)->GUIwriteplot(*reinterpret_cast<bfilio*>(a2), int(a1));
        done->release();
    }
};

TEST_F(Canvas, WriteplotGoesThroughTheGuiAndExportWritesEps) {
    fs::path dir = fs::temp_directory_path() / ("qv_canvas_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    drawing d;
    d.setstyle(&style);
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.linexy(0, 0, 1, 1);
    d.page->swap();
    Host host;
    set_drawing_host(&host);
    {
        bfilio f;
        f.openput(1024, (dir / "w.pg6").string().c_str());
        d.writeplot(f, 3);
        f.closeput();
    }
    set_drawing_host(nullptr);
    EXPECT_EQ(host.tasks, 1);
    EXPECT_EQ(fs::file_size(dir / "w.pg6"), std::uintmax_t(4 * (2 + 5 + 1) + 3 * 4 * 2));
    d.exportplot((dir / "pic").string().c_str(), 4, 800, 0);
    EXPECT_FALSE(fs::exists(dir / "pic.eps"));
    d.exportplot((dir / "pic").string().c_str(), 5, 800, 0);
    EXPECT_TRUE(fs::exists(dir / "pic.eps"));
    for (const auto& e : fs::directory_iterator(dir))  // no temporary left behind
        EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), "pic.eps")) << e.path();
    EXPECT_THROW(d.exportplot((dir / "no" / "such" / "pic").string().c_str(), 5, 800, 0), rt_exception);
    fs::remove_all(dir);
}

TEST_F(Canvas, CurvesArcsAndArrows) {
    drawing d;
    d.setstyle(&style);
    d.setlist(1);
    d.frame_axes(0, 0, 10, 10, 0, false);
    d.draw_axes(nullptr, nullptr);
    d.page->list(1)->erase_load();
    dvector x, y;
    bvector codes;
    for (int i = 1; i <= 5; ++i) {
        x.append(i);
        y.append(i);
        codes.append(std::uint8_t(i == 3 ? 3 : 1));
    }
    dpointvector placed;
    d.xyplot(x, y, placed, nullptr, codes);
    auto r = records(d.page->list(1));
    EXPECT_EQ(r, (std::vector<std::pair<int, int>>{{dl::poly, 6}, {dl::poly, 4}}));
    dvector y2;
    y2.append(1);
    EXPECT_THROW(d.xyplot(x, y2, placed, nullptr, codes), rt_exception);
    d.arcsegment({0, 0}, 100, 100, 0, pi / 4, 1e9, 0);
    EXPECT_EQ(count_op(records(d.page->list(1)), dl::line), 5);
    d.arcsegment({0, 0}, 100, 100, 0, 2 * pi, 1e9, 0);
    EXPECT_EQ(count_op(records(d.page->list(1)), dl::line), 36);
    d.arrow({1, 1}, 2, 0, 0.2);
    EXPECT_EQ(count_op(records(d.page->list(1)), dl::line), 3);
    dpointvector two;
    two.append(dpoint{1, 1});
    two.append(dpoint{9, 9});
    d.labelled_curve(two, placed, "A");
    r = records(d.page->list(1));
    EXPECT_EQ(count_op(r, dl::text), 1);
    EXPECT_EQ(placed.count(), 1);
}

TEST(View, ResolveAndSetup) {
    boundsrec b;
    init_bounds(b);
    b.box = {{0, 0, 0}, {2, 2, 2}};
    adjust_bounds(b);
    viewspec v;
    v.resolve(b);
    EXPECT_DOUBLE_EQ(v.distance, 3);
    EXPECT_DOUBLE_EQ(v.polar, pi / 3);
    EXPECT_NEAR(v.eye_x, 1 + 1.5 * std::cos(1.375 * pi), 1e-12);
    EXPECT_NEAR(v.eye_z, 1 + 1.5 * 0.5, 1e-12);
    viewspec w;
    w.setpoint(1 + std::cos(0.3), 1 + std::sin(0.3), 30);
    w.resolve(b);
    EXPECT_NEAR(w.azimuth, 12 * pi / 128, 1e-12);
    viewspec e;
    e.seteye(1.1, 1, 1);
    e.resolve(b);
    EXPECT_DOUBLE_EQ(e.distance, 1);

    plotstyle st;
    st.init(0);
    drawing d;
    d.setstyle(&st);
    d.setlist(1);
    boundsrec flat;
    init_bounds(flat);
    flat.box = {{0, 0, 1}, {2, 4, 1}};
    adjust_bounds(flat);
    d.setup3d(flat, 0, false, false, 1);
    EXPECT_GT(d.extent3[2], 0);  // a flat box keeps a small z extent
    EXPECT_LE(d.extent3[2], 0.002 * 4);
    boundsrec tall;
    init_bounds(tall);
    tall.box = {{0, 0, 0}, {2, 2, 5}};
    adjust_bounds(tall);
    d.setup3d(tall, 0, false, true, 1);
    EXPECT_DOUBLE_EQ(d.extent3[0], 5);
    EXPECT_DOUBLE_EQ(d.extent3[1], 5);
    boundsrec bad;
    init_bounds(bad);
    adjust_bounds(bad);  // the empty box of no points
    EXPECT_THROW(d.setup3d(bad, 0, false, false, 1), rt_exception);
    // A box of one point is refused with its range (a flat axis of a box
    // with size gets a thousandth of it and passes).
    const boundsrec point = bounds_of({{1, 2, 3}, {1, 2, 3}});
    EXPECT_EQ(raised_message([&] { d.setup3d(point, 0, false, false, 1); }), "BAD X-Coordinate Range(1,1) in 3D Plot");
    // The view transform maps the eye's direction to the viewer: a point
    // towards the eye from the centre is nearer (smaller depth) than the centre.
    d.setup3d(tall, 0, false, false, 1);
    viewspec o;
    o.setangles(3, 90, 0);
    d.setview(o);
    dpoint uv;
    double centre = d.view.project(uv, tall.ref);
    double towards = d.view.project(uv, tall.ref + dpoint3{1, 0, 0});
    EXPECT_LT(towards, centre);
    EXPECT_NEAR(uv.x, 0, 1e-9);
}

TEST(Surface, MergeFacesAndPainterOrder) {
    surfplot s;
    s.set_box(0, 0, 0, 1, 1, 1);
    s.set_tolerance(0.1);
    int a = s.merge_vertex({0, 0, 0});
    EXPECT_EQ(s.merge_vertex({0.1, 0, 0}), a);  // exactly the tolerance: merged
    EXPECT_NE(s.merge_vertex({0.2, 0, 0}), a);
    int b = s.add_point({1, 0, 0}), c = s.add_point({0, 1, 0});
    EXPECT_EQ(s.set_face(a, b, c, 5, 1), 1);
    EXPECT_EQ(s.set_face(a, b, c, 7, 0), 1);
    EXPECT_EQ(s.faces.count(), 1);
    EXPECT_EQ(s.colors[1], 7);

    plotstyle st;
    st.init(0);
    drawing d;
    d.setstyle(&st);
    d.setlist(1);
    surfplot empty;
    viewspec v;
    empty.show_3d_surface(d, v, false);
    EXPECT_TRUE(records(d.page->list(1)).empty());

    // Two parallel faces, one above the other, seen from above: the lower
    // (farther) one is drawn first.
    surfplot t;
    t.set_box(0, 0, 0, 1, 1, 1);
    int p1 = t.add_point({0, 0, 0}), p2 = t.add_point({1, 0, 0}), p3 = t.add_point({0, 1, 0});
    int q1 = t.add_point({0, 0, 1}), q2 = t.add_point({1, 0, 1}), q3 = t.add_point({0, 1, 1});
    t.add_face_v(q1, q2, q3, 20, 0);
    t.add_face_v(p1, p2, p3, 30, 0);
    t.add_face_v(p1, p2, p2, 40, 0);  // collinear: culled
    boundsrec bb;
    init_bounds(bb);
    bb.box = {{0, 0, 0}, {1, 1, 1}};
    adjust_bounds(bb);
    d.setup3d(bb, 0, true, false, 1);
    viewspec top;
    top.setangles(3, 10, 45);
    t.show_3d_surface(d, top, true);
    drawlist* l = d.page->list(1);
    l->swap();
    l->rewind();
    std::vector<int> fills;
    int last_color = -1;
    for (;;) {
        int n = 0;
        int op = l->getheader(n);
        if (op == 0) break;
        std::uint32_t first = n > 0 ? l->getword() : 0;
        for (int k = 1; k < n; ++k) l->getword();
        if (op == dl::color) last_color = int(first & 0xFF);
        if (op == dl::polyfill) fills.push_back(last_color);
    }
    EXPECT_EQ(fills, (std::vector<int>{30, 20}));
}

}  // namespace

namespace {

// What list k of a drawing shows, one primitive a line (device 1000 x 1000).
std::vector<std::string> replayed(drawing& d, int k) {
    d.page->list(k)->swap();
    replay_test::recorder rec;
    rec.replay(*d.page->list(k));
    return rec.calls;
}

// The texts of replayed calls as "'text' hjust vjust".
std::vector<std::string> texts_of(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind("text ", 0) == 0) out.push_back(c.substr(c.find('\''), c.rfind(" angle") - c.find('\'')));
    return out;
}

int count_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

// The 3-D box as a plot draws it (scale 1.1, the window its frame): the
// corner nearest the eye is hidden with its three edges, and the titles and
// value ranges go on the far edges that the hidden corner gives, each value
// at the end whose corner has it, the z edge labelled on its other side.
TEST_F(Canvas, BoxHidesTheNearestCornerAndLabelsItsFarEdges) {
    struct Case {
        const char* name;
        double polar, azimuth;  // degrees
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        // Corner 7 (x1, y1, z1) hidden: x on 3 to 4, y on 2 to 3, z on 2 to 6.
        {"from above, +x +y", 60, 45,
         {"'X' 0.5 1", "'2.' 0 1", "'0.' 1 1", "'Y' 0.5 1", "'10.' 0 1", "'13.' 1 1", "'Z' 0.5 0", "'-1.' 0 0",
          "'4.' 1 0"}},
        // Corner 1 (x0, y0, z0): x on 4 to 3, y on 3 to 2, z on 4 to 8.
        {"from below, -x -y", 120, 225,
         {"'X' 0.5 1", "'0.' 0 1", "'2.' 1 1", "'Y' 0.5 1", "'13.' 0 1", "'10.' 1 1", "'Z' 0.5 0", "'-1.' 0 0",
          "'4.' 1 0"}},
        // Corner 2 (x1, y0, z0): x on 4 to 3, y on 1 to 4, z on 1 to 5.
        {"from below, +x -y", 120, -45,
         {"'X' 0.5 1", "'0.' 0 1", "'2.' 1 1", "'Y' 0.5 1", "'10.' 0 1", "'13.' 1 1", "'Z' 0.5 0", "'-1.' 0 0",
          "'4.' 1 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool values : {true, false}) {
            drawing d;
            d.setstyle(&style);
            d.setlist(1);
            boundsrec b = bounds_of({{0, 10, 5}, {2, 13, 6}});
            d.setup3d(b, 0, false, false, 1.1);
            d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], false);
            viewspec v;
            v.setangles(3, c.polar, c.azimuth);
            d.setview(v);
            if (values)
                d.draw_3d_box(b.box, -1, 4, "X", "Y", "Z");
            else
                d.box3d_frame("X", "Y", "Z");
            const std::vector<std::string> calls = replayed(d, 1);
            EXPECT_EQ(count_prefix(calls, "line "), 9);
            std::vector<std::string> want = c.texts;
            if (!values) want = {c.texts[0], c.texts[3], c.texts[6]};  // the frame carries the titles alone
            EXPECT_EQ(texts_of(calls), want);
        }
    }
}

// The orientation figure seen from the +x side at the height of the cube's
// centre: the x arrow comes at the viewer, y runs to the right and z up; the
// cube, the x and y arrows, the z arrow and the four lines to the top's
// centre in gray, black, blue and red.
TEST_F(Canvas, OrientationFigure) {
    drawing d;
    d.setstyle(&style);
    d.setlist(1);
    d.draw_orientation(3, pi / 2, 0);
    dpoint origin, x, y, z;
    const double at_origin = d.view.project(origin, {0, 0, 0});
    EXPECT_LT(d.view.project(x, {1.15, 0.025, 0}), at_origin);
    d.view.project(y, {0, 1, 0});
    d.view.project(z, {0, 0, 1});
    EXPECT_GT(y.x - origin.x, 0.5);
    EXPECT_NEAR(y.y, origin.y, 1e-9);
    EXPECT_GT(z.y - origin.y, 0.5);
    EXPECT_NEAR(z.x, origin.x, 1e-9);
    const std::vector<std::string> calls = replayed(d, 1);
    const palette& pal = palettes[0];
    std::vector<std::string> colours;
    for (const std::string& c : calls)
        if (c.rfind("color ", 0) == 0) colours.push_back(c);
    auto colour = [](int index) { return "color " + std::to_string(index) + " 1"; };
    EXPECT_EQ(colours, (std::vector<std::string>{colour(pal.gray75), colour(pal.black), colour(pal.blue), colour(pal.red)}));
    EXPECT_EQ(count_prefix(calls, "move "), 4);   // the cube and three arrows
    EXPECT_EQ(count_prefix(calls, "draw "), 10 + 3 * 6);
    EXPECT_EQ(count_prefix(calls, "line "), 4);
}
