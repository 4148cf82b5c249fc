// The domain review of a run started to show its domain: the pictures of
// each region and of the whole domain in order, each with the region's
// boundary, each followed by a pause, and Edit at a pause ending the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "drawing/drawlist.h"
#include "idlerun.h"
#include "solve/pdedat.h"

namespace {

using runtests::job_folder;
using runtests::quiet_host;

// Two unit squares side by side, the left one named; they share the side x = 1.
const char* two_squares = R"(TITLE 'two squares'
VARIABLES
    u
EQUATIONS
    u: div(grad(u)) + 1 = 0
BOUNDARIES
    REGION 1 'left'
        START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
    REGION 2
        START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE
PLOTS
    CONTOUR(u)
END
)";

// What one pause showed: its text, and the lines of the published picture by pen colour.
struct pause_seen {
    std::string text;
    std::vector<int> line_colors;
    std::vector<std::string> texts;
    std::vector<int> region_sides;  // per region: the domain's edges that border it
    std::vector<int> region_colors; // per region: its level colour in the drawing's style
};

// Answers every pause with Continue (or Edit at pause `edit_at`, 1-based),
// keeping what each pause had on show.
class review_host : public quiet_host {
public:
    int edit_at = 0;
    std::vector<pause_seen> seen;

    int edit_continue(PDEThread* t, const char* caption, const char* text) override {
        pause_seen s;
        s.text = text ? text : "";
        if (pdedat* p = t ? t->record() : nullptr) {
            drawlist* l = p->debug_draw.page->list(1);
            l->rewind();
            int pen = -1;
            for (;;) {
                int n = 0;
                const int op = l->getheader(n);
                if (op == 0) break;
                std::vector<std::uint32_t> w;
                for (int i = 0; i < n; ++i) w.push_back(l->getword());
                if (op == dl::color && !w.empty()) pen = int(w[0] & 0xFF);
                if (op == dl::line) s.line_colors.push_back(pen);
                if (op == dl::text) {
                    std::string str;
                    for (std::uint32_t x : w)
                        for (int b = 0; b < 4 && char(x >> (8 * b)); ++b) str += char(x >> (8 * b));
                    s.texts.push_back(str);
                }
            }
            const ::domain& d = p->domain;
            for (int r = 1; r <= d.regions.count; ++r) {
                int k = 0;
                for (int e = 1; e <= d.edges.count; ++e) k += d.edges[e].side1 == r || d.edges[e].side2 == r;
                s.region_sides.push_back(k);
                s.region_colors.push_back(p->debug_draw.style->level_color(r, d.regions.count));
            }
        }
        seen.push_back(s);
        if (int(seen.size()) == edit_at) throw rt_exception(rt_edit);
        (void)caption;
        return 1;
    }
};

int lines_in(const pause_seen& s, int color) {
    int n = 0;
    for (int c : s.line_colors) n += c == color;
    return n;
}

TEST(DomainReview, ShowsEachRegionThenTheWholeDomainEachWithItsPause) {
    job_folder dir("qv_review_", two_squares);
    review_host host;
    run_options opts;
    PDEThread t(dir.file().c_str(), &host, opts);
    t.run(true);
    runtests::wait_for_end(t, 60);
    ASSERT_GE(host.seen.size(), 3u);
    EXPECT_EQ(host.seen[0].text, "Region 1\nleft");
    EXPECT_EQ(host.seen[1].text, "Region 2");
    EXPECT_EQ(host.seen[2].text, "Domain Boundaries");
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(host.seen[std::size_t(k)].text);
        const pause_seen& s = host.seen[std::size_t(k)];
        ASSERT_EQ(s.region_sides.size(), 2u);
        // Each square has four sides (the shared one borders both), each drawn once in the region's colour.
        EXPECT_EQ(s.region_sides[std::size_t(k)], 4);
        EXPECT_EQ(lines_in(s, s.region_colors[std::size_t(k)]), s.region_sides[std::size_t(k)]);
        EXPECT_EQ(lines_in(s, s.region_colors[std::size_t(1 - k)]), 0);
        ASSERT_FALSE(s.texts.empty());
        EXPECT_EQ(s.texts.back(), k == 0 ? "Region 1 left" : "Region 2");
    }
    // The whole domain: every loop's sides, each region's in its colour.
    const pause_seen& all = host.seen[2];
    EXPECT_EQ(lines_in(all, all.region_colors[0]), 4);
    EXPECT_EQ(lines_in(all, all.region_colors[1]), 4);
    t.close();
    t.join();
}

TEST(DomainReview, EditAtTheFirstPauseStopsTheRun) {
    job_folder dir("qv_review_", two_squares);
    review_host host;
    host.edit_at = 1;
    run_options opts;
    PDEThread t(dir.file().c_str(), &host, opts);
    t.run(true);
    runtests::wait_for_end(t, 60);
    // Stopped for editing: no further picture, no mesh, no solution.
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(host.seen[0].text, "Region 1\nleft");
    EXPECT_EQ(t.outcome(), outcome_halted);
    ASSERT_NE(t.record(), nullptr);
    EXPECT_EQ(t.record()->grid_number, 0);
    t.close();
    t.join();
}

TEST(DomainReview, ARunNotStartedByTheDomainButtonShowsNoReview) {
    job_folder dir("qv_review_", two_squares);
    review_host host;
    run_options opts;
    PDEThread t(dir.file().c_str(), &host, opts);
    t.run();
    runtests::wait_for_end(t, 60);
    EXPECT_TRUE(host.seen.empty()) << host.seen.front().text;
    EXPECT_EQ(t.outcome(), outcome_completed);
    t.close();
    t.join();
}

}  // namespace
