// Display-list records: encode and decode, block chains, swap and the point-list split.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "base/runtime/rtexception.h"
#include "drawing/drawlist.h"
#include "drawing/palette.h"
#include "drawing/plotstyle.h"

namespace {

// The reads must mirror the writes word for word: getheader takes the next word as a header, so
// one operand too few or too many would shift every later check.
TEST(Drawlist, RecordsRoundTrip) {
    drawlist d;
    d.put_color(7, 3, 0);
    d.put_move(0.25f, 0.5f);
    d.put_draw(1.0f, -0.5f);
    d.put_line(0, 0, 1, 1);
    d.put_rect4(0.1f, 0.2f, 0.3f, 0.4f, dl::rectfill);
    d.put_textstyle(1, 40, 2, 270);
    d.put_justify(0.5f, -1);
    d.put_textcolor(9);
    d.put_text("f(x)");
    d.put_unclip();
    // Records are written to the load chain and read from the display chain, so swap has to come
    // before rewind and the reads.
    d.swap();
    d.rewind();
    int n = 0;
    EXPECT_EQ(d.getheader(n), dl::color);
    EXPECT_EQ(n, 1);
    // The first argument sits in the low bits and the second starts at bit 24: 7 and 3 give
    // 0x03000007.
    EXPECT_EQ(d.getword(), 7u | 3u << 24);
    EXPECT_EQ(d.getheader(n), dl::move);
    EXPECT_EQ(drawlist::bitsf(d.getword()), 0.25f);
    EXPECT_EQ(drawlist::bitsf(d.getword()), 0.5f);
    EXPECT_EQ(d.getheader(n), dl::draw);
    // The x operand is not compared, but must be consumed to reach y.
    d.getword();
    EXPECT_EQ(drawlist::bitsf(d.getword()), -0.5f);
    EXPECT_EQ(d.getheader(n), dl::line);
    EXPECT_EQ(n, 4);
    std::uint32_t w[4];
    d.getwords4(w);
    EXPECT_EQ(d.getheader(n), dl::rectfill);
    d.getwords4(w);
    EXPECT_EQ(drawlist::bitsf(w[3]), 0.4f);
    EXPECT_EQ(d.getheader(n), dl::textstyle);
    // Four fields share one word: 1, 40, 2 and 270 pack to 0x0128210E. The last field lies below
    // bit 12, which leaves room for 270.
    EXPECT_EQ(d.getword(), 1u << 24 | 40u << 16 | 2u << 12 | 270u);
    EXPECT_EQ(d.getheader(n), dl::justify);
    EXPECT_EQ(drawlist::bitsf(d.getword()), 0.5f);
    EXPECT_EQ(drawlist::bitsf(d.getword()), -1.0f);
    EXPECT_EQ(d.getheader(n), dl::textcolor);
    EXPECT_EQ(d.getword(), 9u);
    EXPECT_EQ(d.getheader(n), dl::text);
    EXPECT_EQ(n, 2);  // 4 bytes and a zero word
    bstring s;
    d.gettext(s, n);
    EXPECT_STREQ(s.c_str(), "f(x)");
    EXPECT_EQ(d.getheader(n), dl::unclip);
    EXPECT_EQ(d.getheader(n), 0);
    EXPECT_EQ(d.getword(), 0u);  // exhausted, repeatedly
}

TEST(Drawlist, LongTextIsCutAndTerminated) {
    drawlist d;
    std::string t(300, 'q');
    d.put_text(t.c_str());
    d.put_text("");
    d.swap();
    d.rewind();
    int n = 0;
    EXPECT_EQ(d.getheader(n), dl::text);
    // 300 characters are cut to 255; with the terminating zero that is 256 bytes, or 64 words.
    EXPECT_EQ(n, 64);
    bstring s;
    d.gettext(s, n);
    EXPECT_EQ(s.length, 255);
    // The empty text left no record, so the end follows at once.
    EXPECT_EQ(d.getheader(n), 0);
}

// A text record longer than a text can hold (written by another program, or
// damaged) is read as far as it fits and skipped whole, so the header after
// it is read as a header and not from its text bytes.
TEST(Drawlist, OverlongTextRecordIsSkippedWhole) {
    for (int words : {16379, 16380, 20000}) {
        SCOPED_TRACE(words);
        drawlist d;
        // The record is built with raw puts because put_text would cut the text to 255 characters.
        d.put(drawlist::header(dl::text, words));
        for (int k = 0; k < words; ++k) d.put(0x71717171u);  // "qqqq"
        d.put(drawlist::header(dl::unclip, 0));
        d.swap();
        d.rewind();
        int n = 0;
        ASSERT_EQ(d.getheader(n), dl::text);
        EXPECT_EQ(n, words);
        bstring s;
        d.gettext(s, n);
        // The division comes first, so the limit is rounded down to whole words.
        EXPECT_EQ(s.length, 4 * std::min(words, bstring::max_length / 4));
        EXPECT_EQ(d.getheader(n), dl::unclip);
        EXPECT_EQ(d.getheader(n), 0);
    }
}

TEST(Drawlist, BlocksSwapAndErase) {
    drawlist d;
    // Values start at 1 so that none can be mistaken for the 0 returned at the end; 2049 words
    // need a second block.
    for (int k = 1; k <= 2049; ++k) d.put(std::uint32_t(k));
    EXPECT_EQ(d.load_blocks(), 2);
    d.swap();
    EXPECT_EQ(d.display_blocks(), 2);
    EXPECT_EQ(d.load_blocks(), 0);
    d.rewind();
    for (int k = 1; k <= 2049; ++k) ASSERT_EQ(d.getword(), std::uint32_t(k));
    EXPECT_EQ(d.getword(), 0u);
    d.swap();  // nothing loaded: the picture stays
    EXPECT_EQ(d.display_blocks(), 2);
    d.busy = 1;
    // The load chain is empty here, yet swap throws: busy counts even when there is nothing to
    // exchange.
    EXPECT_THROW(d.swap(), rt_exception);
    EXPECT_THROW(d.erase_display(), rt_exception);
    // The next picture is drawn into the load chain while the shown one is replayed.
    d.put(7u);
    EXPECT_NO_THROW(d.erase_load());
    EXPECT_EQ(d.load_blocks(), 0);
    EXPECT_EQ(d.display_blocks(), 2);
    d.busy = 0;
    d.erase();
    EXPECT_TRUE(drawlist::empty(&d));
}

// Long point lists are split into records that share a point, so that the
// replayed line stays joined; filled polygons repeat their first point too.
TEST(Drawlist, LongPointListsShareAPoint) {
    // For 40000 points, poly records after the first add 16382 new points: 16383 + 16382 leaves
    // 7235, plus the shared one makes 7236. Polyfill repeats two points, so 16383 + 16381 leaves
    // 7236, plus two makes 7238.
    struct Case { int points; int op; std::vector<int> record_points; };
    const Case cases[] = {
        {16383, dl::poly, {16383}},
        {16384, dl::poly, {16383, 2}},
        {40000, dl::poly, {16383, 16383, 7236}},
        {40000, dl::polyfill, {16383, 16383, 7238}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        spointvector v;
        // Each point is distinct, so a lost, doubled or misplaced one shows up in the final
        // comparison.
        for (int i = 1; i <= c.points; ++i) v.append(float(i), float(-i));
        drawlist d;
        d.put_points(v, c.op);
        d.swap();
        d.rewind();
        std::vector<int> got;
        spointvector r, all;
        spoint prev{};
        for (int rec = 0;; ++rec) {
            int n = 0;
            int op = d.getheader(n);
            if (op == 0) break;
            ASSERT_EQ(op, c.op);
            d.getfpoints(r, n);
            got.push_back(r.count());
            // from ends up at the record's first new point: 1 in the first record, then 2 for poly
            // and 3 for polyfill.
            int from = 1;
            if (rec > 0) {
                if (c.op == dl::polyfill) {
                    EXPECT_EQ(r[1], v[1]);
                    ++from;
                }
                EXPECT_EQ(r[from], prev);
                ++from;
            }
            for (int i = from; i <= r.count(); ++i) all.append(r[i]);
            prev = r[r.count()];
        }
        EXPECT_EQ(got, c.record_points);
        // The count is asserted first because the loop below indexes all up to c.points.
        ASSERT_EQ(all.count(), c.points);
        for (int i = 1; i <= c.points; ++i) ASSERT_EQ(all[i], v[i]);
    }
}

TEST(Palette, NamedColoursAndLevels) {
    EXPECT_EQ(drawlist::color_index("GRAY50"), drawlist::color_index("gray50"));
    EXPECT_EQ(drawlist::color_rgb("no such colour"), 0u);
    plotstyle st;
    st.init(0);
    const palette& p = palettes[0];
    EXPECT_EQ(p.count, 109);
    EXPECT_EQ(p.entries[p.orange], 0xFFA500u);
    EXPECT_EQ(p.entries[p.gray50], 0x7F7F7Fu);
    EXPECT_EQ(p.entries[p.gray[0]], 0xD4D4D4u);   // 212
    EXPECT_EQ(p.entries[p.gray[31]], 0x343434u);  // 52
    struct Case { int k, n, ramp; };
    // The first two cases match the middle of band k on a 64-step ramp, rounded: 0.5 * 6.4 = 3.2
    // gives 3, and 9.5 * 6.4 = 60.8 gives 61. With 100 levels the steps repeat after 64, so 70
    // takes 6. Zero levels give 32.
    for (const Case& c : {Case{1, 10, 3}, Case{10, 10, 61}, Case{5, 100, 5}, Case{70, 100, 6}, Case{3, 0, 32}}) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(st.level_color(c.k, c.n), p.ramp_color(c.ramp));
    }
    st.reverse = 1;
    // With reverse set, the first of 64 levels takes the last step.
    EXPECT_EQ(st.level_color(1, 64), p.ramp_color(64));
    palette p3, p4;
    drawlist::build_palettes(p3, 3);
    drawlist::build_palettes(p4, 4);
    EXPECT_EQ(p3.count, 115);
    EXPECT_EQ(p4.count, 111);
    EXPECT_EQ(p3.orange, 0);
}

}  // namespace
