// The list decoder: a recording device sees, for a list holding every
// opcode, the primitives each record should give, in order, in device units.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "drawing/drawlist.h"
#include "drawing/listdecoder.h"
#include "drawing/palette.h"
#include "tests/drawing/replay_recorder.h"

namespace {

using replay_test::recorder;

// A polygon of n points: n - 1 on the circle about (0.5, 0.5) of radius
// 0.25 from (0.75, 0.5), and the centre last.
spointvector circle(int n) {
    spointvector v;
    for (int k = 0; k < n - 1; ++k) {
        // The step is 2π/n although only n - 1 points lie on the rim, so the rim stops two steps
        // short of its start and the closing centre point cuts a thin wedge out of the disc. With
        // k = 0 the first point is exactly (0.75, 0.5), which the expected strings show as
        // 750,500.
        const double a = 2 * 3.14159265358979 * k / n;
        v.append(float(0.5 + 0.25 * std::cos(a)), float(0.5 + 0.25 * std::sin(a)));
    }
    v.append(0.5f, 0.5f);
    return v;
}

spointvector points(std::initializer_list<spoint> list) {
    spointvector v;
    for (const spoint& p : list) v.append(p);
    return v;
}

// A record of an opcode with n operand words of the value 0.5.
void raw(drawlist& d, int op, int n) {
    // The header announces exactly the n words that follow, so a record of the wrong size for its
    // opcode still leaves the list walkable.
    d.put(drawlist::header(op, n));
    for (int k = 0; k < n; ++k) d.put(drawlist::fbits(0.5f));
}

// All rows are written into one list and replayed once, so pen, text angle and justification carry
// over from row to row; moving or removing a row can change what later rows should give.
TEST(ListDecoder, EveryOpcodeGivesItsPrimitives) {
    build_all_palettes();
    // The row functions are lambdas without captures, as a plain function pointer requires, so the
    // NaN has to reach them as an argument.
    const float not_a_number = std::nanf("");
    // Rows in the order they are written: each continues the pen of the one before.
    struct Row {
        const char* what;
        void (*put)(drawlist&, float nan);
        // The exact calls expected, in order; an empty list means the row must leave no trace at
        // all.
        std::vector<std::string> calls;
    };
    // The expected strings are for a window of 1000 by 1000 units with y pointing down: (0.25,
    // 0.25) becomes 250,750. A segment from (0.5, 0.5) to (1.5, 0.5) is cut at x = 1, hence
    // 1000,500.
    const Row rows[] = {
        {"colour, width 0 read as 1", [](drawlist& d, float) { d.put_color(3, 0, 0); }, {"color 3 1"}},
        {"colour and width", [](drawlist& d, float) { d.put_color(7, 5, 2); }, {"color 7 5"}},
        {"move inside", [](drawlist& d, float) { d.put_move(0.25f, 0.25f); }, {"end", "move 250,750"}},
        {"draw inside", [](drawlist& d, float) { d.put_draw(0.5f, 0.5f); }, {"draw 250,750 500,500"}},
        {"draw out through the edge", [](drawlist& d, float) { d.put_draw(1.5f, 0.5f); },
         {"draw 500,500 1000,500 cut"}},
        {"draw outside", [](drawlist& d, float) { d.put_draw(1.5f, 0.75f); }, {"hidden"}},
        {"draw in through the edge", [](drawlist& d, float) { d.put_draw(0.75f, 0.75f); },
         {"draw cut 1000,250 750,250"}},
        {"draw to a non-finite point", [](drawlist& d, float nan) { d.put_draw(nan, 0.5f); }, {"hidden"}},
        {"draw from a non-finite pen", [](drawlist& d, float) { d.put_draw(0.5f, 0.5f); }, {"hidden"}},
        {"move outside", [](drawlist& d, float) { d.put_move(2, 2); }, {"end"}},
        {"line", [](drawlist& d, float) { d.put_line(0.25f, 0.25f, 0.75f, 0.75f); }, {"end", "line 250,750 750,250"}},
        {"line outside", [](drawlist& d, float) { d.put_line(1.5f, 0, 1.5f, 1); }, {"end"}},
        {"rectangles, mapped not clipped",
         [](drawlist& d, float) {
             // Corners are not sorted: the first x is paired with the second y. Here y = 1.5 gives
             // 1000 - 1500 = -500, and the next rectangle, running right to left, keeps 750 before
             // 250.
             d.put_rect4(0.25f, 0.25f, 0.75f, 1.5f, dl::rect);
             d.put_rect4(0.75f, 0.5f, 0.25f, 0.25f, dl::rectfill);
         },
         {"end", "rect 250,-500 750,750", "end", "rectfill 750,750 250,500"}},
        {"ellipses, the second of the wrong size",
         [](drawlist& d, float) {
             d.put_rect4(0.25f, 0.25f, 0.75f, 0.5f, dl::ellipse);
             // Two words instead of four: the device is asked about the opcode before the size is
             // looked at, so "check 16" appears with no "end" after it.
             raw(d, dl::ellipsefill, 2);
         },
         {"check 14", "end", "ellipse 250,500 750,750", "check 16"}},
        {"arcs, one of the wrong size and one with a non-finite angle",
         [](drawlist& d, float nan) {
             d.put_arc6(0.25f, 0.25f, 0.75f, 0.5f, 0, 1.5f, dl::arc);
             d.put_arc6(0.25f, 0.25f, 0.75f, 0.5f, -1, 2, dl::arcfill);
             // Four words instead of six leave only the check.
             raw(d, dl::arc, 4);
             // Here the size is right, so the open line is ended before the NaN angle drops the
             // arc.
             d.put_arc6(0.25f, 0.25f, 0.75f, 0.5f, nan, 1, dl::arcfill);
         },
         {"check 18", "end", "arc 250,500 750,750 0 1.5", "check 20", "end", "arcfill 250,500 750,750 -1 2",
          "check 18", "check 20", "end"}},
        {"polyline clipped at the window's edge",
         [](drawlist& d, float) { d.put_points(points({{0.25f, 0.25f}, {0.5f, 0.5f}, {1.5f, 0.5f}}), dl::poly); },
         {"end", "polyline 250,750 500,500 1000,500"}},
        {"poly record with an odd count, its last word skipped", [](drawlist& d, float) { raw(d, dl::poly, 5); },
         {"end", "polyline 500,500 500,500"}},
        {"a polygon of two records filled once, whole",
         [](drawlist& d, float) { d.put_points(circle(20000), dl::polyfill); },
         {"end", "end", "polygon 20000 from 750,500 to 500,500"}},
        {"two polygons of one record each",
         [](drawlist& d, float) {
             d.put_points(points({{0, 0}, {0.5f, 0}, {0, 0.5f}}), dl::polyfill);
             d.put_points(points({{0.5f, 0.5f}, {1, 0.5f}, {0.5f, 1}}), dl::polyfill);
         },
         {"end", "polygon 0,1000 500,1000 0,500", "end", "polygon 500,500 1000,500 500,0"}},
        {"a full record is filled when a record of another polygon follows",
         [](drawlist& d, float) {
             // A record of exactly max_record_points may have a continuation, so its polygon is
             // held back until the next record is seen. That is why the triangle's "end" comes
             // before the first fill.
             d.put_points(circle(dl::max_record_points), dl::polyfill);
             d.put_points(points({{0, 0}, {0.5f, 0}, {0, 0.5f}}), dl::polyfill);
             d.put_points(circle(dl::max_record_points), dl::polyfill);
             // Any record that is not part of the polygon will do here: it makes the decoder fill
             // the full record still held, ahead of the text colour.
             d.put_textcolor(4);
         },
         {"end", "end", "polygon 16383 from 750,500 to 500,500", "polygon 0,1000 500,1000 0,500", "end",
          "polygon 16383 from 750,500 to 500,500", "textcolor 4"}},
        {"text style: the size is the window height over the divisor",
         [](drawlist& d, float) { d.put_textstyle(1, 40, 2, 90); }, {"font family 1 size 25 bits 2 angle 90"}},
        {"justification and text at the pen",
         [](drawlist& d, float) {
             // Justification makes no call of its own; it shows up in the text call, next to the
             // angle 90 left by the row above.
             d.put_justify(0.5f, -1);
             d.put_move(0.5f, 0.5f);
             d.put_text("abc");
         },
         {"end", "move 500,500", "end", "text 500,500 'abc' 0.5 -1 angle 90"}},
        {"non-finite justification reads as 0, a text record without words draws nothing",
         [](drawlist& d, float nan) {
             d.put_justify(nan, nan);
             // Not even an "end" comes from this one; the single "end" expected belongs to the
             // text "x".
             raw(d, dl::text, 0);
             d.put_text("x");
         },
         {"end", "text 500,500 'x' 0 0 angle 90"}},
        {"text at a pen outside the clip window", [](drawlist& d, float) {
             // Both records still end the open line, but neither the move nor the text reaches the
             // device.
             d.put_move(0.5f, 2);
             d.put_text("y");
         },
         {"end", "end"}},
        {"clip window and its end",
         [](drawlist& d, float) {
             d.put_clipwin(0, 0, 0.5f, 0.5f);
             d.put_unclip();
         },
         {"end", "clip 0,500 500,1000", "end", "unclip"}},
        {"records of the wrong size are skipped whole",
         [](drawlist& d, float) {
             // None of these counts fits its opcode (a move takes two words, an unclip none), and
             // the size is tested before the open line is ended, so nothing is recorded.
             raw(d, dl::move, 3);
             raw(d, dl::unclip, 1);
             raw(d, dl::color, 2);
             raw(d, dl::clipwin, 2);
         },
         {}},
        {"device forms, images, floods and unknown records: checked, then skipped",
         [](drawlist& d, float) {
             const int ops[] = {2, dl::movep, dl::drawp, dl::linep, dl::rectp, dl::rectfillp, dl::ellipsep,
                                dl::ellipsefillp, dl::arcp, dl::arcfillp, dl::polyp, dl::polyfillp, dl::flood, dl::op27,
                                dl::getimage, dl::putimage, dl::clipwinp, dl::listheader, 40};
             int n = 0;
             // The counts cycle through 0 to 4, so skipping has to follow the length in each
             // header rather than a fixed size per opcode.
             for (int op : ops) raw(d, op, n++ % 5);
             // This colour arrives intact only if every record before it was skipped by its exact
             // length.
             d.put_textcolor(9);
         },
         {"check 2", "check 5", "check 7", "check 9", "check 11", "check 13", "check 15", "check 17", "check 19",
          "check 21", "check 23", "check 25", "check 26", "check 27", "check 28", "check 29", "check 32", "check 37",
          "check 40", "textcolor 9"}},
        {"an end record ends the list",
         [](drawlist& d, float) {
             // This row must stay last, since nothing written after the end record is replayed.
             d.put(drawlist::header(dl::end, 0));
             d.put_color(1, 1, 0);
         },
         {}},
    };
    drawlist d;
    std::vector<std::string> want;
    for (const Row& r : rows) {
        r.put(d, not_a_number);
        want.insert(want.end(), r.calls.begin(), r.calls.end());
    }
    d.swap();
    recorder rec;
    rec.replay(d);
    // Compared row by row, so that a failure names its row.
    std::size_t at = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const std::string& c : r.calls) {
            // An assertion that stops the test, because the next line would otherwise index past
            // the recorded calls. One missing or extra call shifts all later comparisons, so the
            // first failure is the one to read.
            ASSERT_LT(at, rec.calls.size());
            EXPECT_EQ(rec.calls[at], c);
            ++at;
        }
    }
    // The loop checks only as many calls as were expected; this catches surplus ones, such as a
    // colour replayed from behind the end record.
    EXPECT_EQ(rec.calls.size(), want.size());

    // A device that refuses a record stops the walk there.
    drawlist e;
    e.put_color(2, 1, 0);
    raw(e, dl::getimage, 2);
    e.put_color(5, 1, 0);
    e.swap();
    // The same opcode is merely skipped in the table above, where the device does not refuse it.
    rec.refused = dl::getimage;
    EXPECT_THROW(rec.replay(e), rt_exception);
    // The refused check is itself recorded before the exception, and the second colour never is.
    // The recorder is reused, yet its calls hold this replay alone.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"color 2 1", "check 28"}));
}

}  // namespace
