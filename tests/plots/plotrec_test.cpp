// Plot records: the kinds and the export mask, the run's vectors, the run
// defaults and mode copies of a record, and the sharing of geometry records.
#include <gtest/gtest.h>

#include "expr/trees/trees.h"
#include "plots/plotlists.h"

TEST(PlotKinds, NamesMasksAndTheExportFamily) {
    EXPECT_STREQ(plot_kind_name(plotkind::lineout), "lineout");
    EXPECT_STREQ(plot_kind_name(plotkind::vtklinexport), "vtklinexport");
    // The last kind is 17, so 18 is the first number past the end and gets the placeholder name
    // instead of a read beyond the table.
    EXPECT_STREQ(plot_kind_name(18), "?");
    for (int k = 0; k < plotkind::count; ++k) {
        SCOPED_TRACE(k);
        // Mask bits run down from the top: kind 0 has bit 31, kind 12 has bit 19 and kind 17 has
        // bit 14.
        EXPECT_EQ(plot_kind_masks[k], 1u << (31 - k));
        EXPECT_EQ(is_export_kind(k), k >= 12);
    }
    EXPECT_FALSE(is_export_kind(-1));
    // The six export kinds 12 to 17 fill bits 19 down to 14, which is 0x3f << 14 = 0xfc000.
    EXPECT_EQ(plot_export_mask, 0x3fu << 14);
    EXPECT_EQ(image_format_of("png"), imageformat::png);
    EXPECT_EQ(image_format_of("Eps"), imageformat::eps);
    // An unknown extension gives -1 and no default format, while the case of a known one does not
    // matter.
    EXPECT_EQ(image_format_of("JPG"), -1);
}

TEST(PlotRecords, VectorGrowsAndNumbersWithoutGaps) {
    plot_lists L;
    // Record numbers start at 1. The 33rd record is one more than 32, and the capacity then stands
    // at 64.
    for (int i = 1; i <= 33; ++i) EXPECT_EQ(L.records.append_new(), i);
    EXPECT_EQ(L.records.capacity, 64);
    EXPECT_EQ(L.records.count, 33);
    L.clear();
    EXPECT_EQ(L.records.count, 0);
    EXPECT_EQ(L.records.capacity, 0);
    L.clear();  // releasing an empty vector frees nothing
}

TEST(PlotRecords, SetupTakesTheRunDefaultsAndCopyIsDeep) {
    plotrec a;
    plot_defaults d;
    d.notips = 1;
    d.merge = 1;
    d.show_minmax = 0;
    d.loglimit = 0x10005;  // only the low 16 bits are kept
    d.contours = 20;
    d.scheme = 2;
    a.setup(7, plotkind::contourplot, 1, nullptr, d);
    EXPECT_EQ(a.plot_number, 7);
    EXPECT_EQ(a.kind, plotkind::contourplot);
    EXPECT_EQ(a.paint, 1);
    EXPECT_EQ(a.notips, 1);
    EXPECT_EQ(a.merge, 1);
    EXPECT_EQ(a.show_minmax, 0);
    // 0x10005 is 65541, and 0x10005 & 0xffff leaves 5.
    EXPECT_EQ(a.log_decades, 5);
    EXPECT_EQ(a.contours, 20);
    EXPECT_EQ(a.scheme, 2);
    a.functions.append(trees::make_constant(2));
    a.function_labels.push_text("two");
    a.range_low = trees::make_constant(0);
    // A null expression keeps the place of a label that is plain text, so expressions and labels
    // stay in step; the copy below must carry the null over.
    a.report_exprs.append(nullptr);
    a.report_labels.push_text("text line");
    a.export_size[imageformat::png] = 800;
    a.captions.push_text("title");

    plotrec b;
    // Set before the copy, so that a copy which overwrote the mode would show.
    b.mode = 2;
    b.copy(a);
    EXPECT_EQ(b.mode, 2);  // mode and parent are the caller's
    EXPECT_EQ(b.plot_number, 7);
    EXPECT_EQ(b.export_size[imageformat::png], 800);
    ASSERT_EQ(b.functions.count, 1);
    // The trees must be equal in value but separate objects, otherwise a change made through one
    // record would reach the other.
    EXPECT_NE(b.functions[1], a.functions[1]);
    EXPECT_EQ(b.functions[1]->constant(), 2);
    EXPECT_NE(b.range_low, a.range_low);
    EXPECT_EQ(b.report_exprs.count, 1);
    EXPECT_EQ(b.report_exprs[1], nullptr);
    EXPECT_STREQ(b.captions[1].c_str(), "title");

    // Three outer entries of two each are asked for. Indexes start at 1, so history[3] is the last
    // one, and the integrals are sized along with it.
    b.size_history(3, 2);
    EXPECT_EQ(b.history.count(), 3);
    EXPECT_EQ(b.history[3].count(), 2);
    EXPECT_EQ(b.history_integrals[1].count(), 2);
}

TEST(PlotGeometry, RecordsOfTheSameGeometryAreShared) {
    plotbasevector v;
    // Appends a record, fills in its geometry and only then looks for an equal earlier one. The
    // result is the number of the record to use, and a duplicate is dropped from the vector again.
    auto add = [&](auto&& fill) {
        int n = v.push(nullptr);
        v[n].init(n, 30, 1, textloc{});
        fill(v[n]);
        return v.assign_plot_mesh();
    };
    auto regions = [](std::initializer_list<int> list) {
        // Capturing an initializer_list does not copy its numbers. They last until the end of the
        // full expression, so the returned filler must be used in the same expression, as in
        // add(regions({1, 2})).
        return [list](plotbase& b) {
            for (int r : list) b.OnRegion.append(r);
        };
    };
    EXPECT_EQ(add(regions({1, 2})), 1);
    EXPECT_EQ(add(regions({2, 1})), 1);  // the same set in another order
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(add(regions({2})), 2);
    auto zoom = [](double w) {
        return [w](plotbase& b) {
            b.zoomed = 1;
            b.zxtree = trees::make_constant(0);
            b.zytree = trees::make_constant(0);
            b.zdxtree = trees::make_constant(1);
            b.zdytree = trees::make_constant(w);
        };
    };
    EXPECT_EQ(add(zoom(1)), 3);
    // Each call builds new constant trees, so this match shows that zoom boxes are compared by
    // content and not by pointer.
    EXPECT_EQ(add(zoom(1)), 3);
    EXPECT_EQ(add(zoom(2)), 4);
    // Array grids are shared only over the same abscissa tree, not an equal one.
    tree* axis = trees::make_constant(5);
    int first = add([axis](plotbase& b) {
        b.arraygrid = 1;
        b.xtree = axis;
    });
    EXPECT_EQ(first, 5);
    EXPECT_EQ(add([](plotbase& b) {
                  b.arraygrid = 1;
                  b.xtree = trees::make_constant(5);
              }),
              6);
    // Eight calls leave six records: the reordered region set and the repeated zoom(1) were
    // shared.
    EXPECT_EQ(v.count, 6);
    // A record initialised afresh has an empty zoom box and covers the whole domain.
    plotbase b;
    b.init(1, 10, 0, textloc{});
    EXPECT_EQ(b.fullgrid, 1);
    // The box starts inverted, so the first ordinary point taken in by minimum and maximum
    // replaces both ends.
    EXPECT_EQ(b.zoombox[0], 1e300);
    EXPECT_EQ(b.zoombox[5], -1e300);
    b.flatten();
    EXPECT_EQ(b.pnormal[3], 1);
    // Counting from 1, entries 1 and 5 of a 3 by 3 matrix are its first two diagonal terms.
    EXPECT_EQ(b.pmatrix[1], 1);
    EXPECT_EQ(b.pmatrix[5], 1);
}
