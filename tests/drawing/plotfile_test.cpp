// The plot file: write-then-read round trip, a byte-swapped file, and
// truncated or garbled files that must end in an error or the end of data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/plotfile.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path dir;
    TempDir() {
        dir = fs::temp_directory_path() / ("qv_plotfile_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
};

// Receives every pane into its own page.
struct Pages : plotfile_sink {
    std::vector<std::unique_ptr<pagelist>> pages;
    std::vector<plot_header> plots;
    pagelist* page_for(const plot_header& p) override {
        plots.push_back(p);
        pages.push_back(std::make_unique<pagelist>());
        return pages.back().get();
    }
};

// The words of a list's display chain.
std::vector<std::uint32_t> words(drawlist* d) {
    std::vector<std::uint32_t> w;
    d->rewind();
    for (;;) {
        int n = 0;
        int op = d->getheader(n);
        if (op == 0) break;
        w.push_back(drawlist::header(op, n));
        for (int k = 0; k < n; ++k) w.push_back(d->getword());
    }
    return w;
}

// A drawing with something in lists 0 and 1 and nothing in list 2.
void make_picture(drawing& d) {
    d.setlist(0);
    d.setwindowxy(0, 0, 1, 1, false);
    d.setcolor(2);
    d.linexy(0, 0, 1, 1);
    d.setlist(1);
    d.setwindowxy(0, 0, 10, 10, false);
    d.textxy(5, 5, "label (1)");
    d.page->swap();
}

// Writes a file of two groups, swapped or not.
void write_file(const std::string& path, drawing& d, bool swap) {
    bfilio f;
    f.openput(4096, path.c_str());
    f.set_swap(swap);
    write_plotfile_header(f, {"Quorvan 6.32", "", 2, 0, 1, 0});
    for (int g = 1; g <= 2; ++g) {
        write_group_header(f, {100, 180, 1e-3, 0.5 * g, std::uint32_t(g), 7, 0, 1, 2});
        for (int pane = 1; pane <= 2; ++pane) {
            write_plot_header(f, {std::uint16_t(pane), std::uint16_t(pane), 0, std::uint16_t(g), "Plot"});
            d.writeplot(f, pane);
        }
        write_group_trailer(f);
    }
    f.closeput();
}

// A temporary folder and a drawing with its picture published.
struct PlotFile : ::testing::Test {
    TempDir tmp;
    plotstyle st;
    drawing d;
    void SetUp() override {
        st.init(0);
        d.setstyle(&st);
        make_picture(d);
    }
};

TEST_F(PlotFile, RoundTripPlainAndSwapped) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap);
        std::string path = tmp.file(swap ? "s.pg6" : "p.pg6");
        write_file(path, d, swap);
        plotfile_reader r(path.c_str());
        EXPECT_EQ(r.swapped, swap);
        EXPECT_EQ(r.color_mode, 6);
        EXPECT_EQ(r.header.max_plots, 2);
        EXPECT_EQ(r.header.time_flag, 1);
        Pages sink;
        plotgroup_header g;
        EXPECT_EQ(r.read_group(sink, &g), 2);
        EXPECT_EQ(g.nodes, 100u);
        EXPECT_EQ(g.time, 0.5);
        EXPECT_EQ(r.read_group(sink), 2);
        EXPECT_EQ(r.read_group(sink), 0);  // end of data
        ASSERT_EQ(sink.pages.size(), 4u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(words(sink.pages[0]->list(k)), words(d.page->list(k))) << "list " << k;
        EXPECT_TRUE(drawlist::empty(sink.pages[0]->list(2)));
        EXPECT_EQ(sink.plots[3].pane, 2);
        EXPECT_EQ(sink.plots[3].caption, "Plot");
        EXPECT_EQ(r.steps[2], 2);
        r.seek_group(1);
        EXPECT_EQ(r.read_group(sink), 2);
    }
}

// Big-endian bytes of a file written on a machine of the other byte order,
// made by hand rather than by the writer: the reader must swap every field.
struct big_endian_bytes {
    std::string bytes;
    void u16(std::uint16_t v) {
        bytes += char(v >> 8);
        bytes += char(v & 0xFF);
    }
    void u32(std::uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) bytes += char((v >> sh) & 0xFF);
    }
    void f32(float v) {
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        u32(w);
    }
    void f64(double v) {
        std::uint64_t w;
        std::memcpy(&w, &v, 8);
        for (int sh = 56; sh >= 0; sh -= 8) bytes += char((w >> sh) & 0xFF);
    }
    void text(const char* s) {
        u16(std::uint16_t(std::strlen(s)));
        bytes += s;
    }
};

TEST_F(PlotFile, HandMadeSwappedFixture) {
    big_endian_bytes b;
    b.text("Quorvan 6.32");
    b.text("");
    for (std::uint16_t v : {1, 0, 1, 0, 0}) b.u16(v);  // one pane, no modes, timed, no stages, no extras
    b.u32(100);                                        // nodes
    b.u32(180);                                        // cells
    b.f64(1e-3);                                       // error
    b.f64(0.5);                                        // time
    b.u32(3);                                          // step
    b.u32(7);                                          // run counter
    for (std::uint16_t v : {0, 1, 1, 0}) b.u16(v);     // stage, grid, one plot, no extras
    for (std::uint16_t v : {1, 1, 0, 2}) b.u16(v);     // pane, number, mode, outputs
    b.text("Swapped");
    b.u16(0);
    // List 0: a colour and a line; lists 1 and 2 empty.
    const std::vector<std::uint32_t> list0 = {drawlist::header(dl::color, 1), 0x01000002u,
                                              drawlist::header(dl::line, 4)};
    for (int k = 0; k < 3; ++k) {
        b.u32(drawlist::header(dl::listheader, 1));
        b.u32(std::uint32_t(4 + k));
        if (k == 0) {
            for (std::uint32_t w : list0) b.u32(w);
            for (float v : {0.25f, 0.5f, 1.0f, -2.0f}) b.f32(v);
        }
        b.u32(0);
    }
    b.u16(0);  // the group's trailer
    std::string path = tmp.file("be.pg6");
    {
        std::ofstream out(path, std::ios::binary);
        out << b.bytes;
    }
    plotfile_reader r(path.c_str());
    EXPECT_TRUE(r.swapped);
    EXPECT_EQ(r.header.banner, "Quorvan 6.32");
    EXPECT_EQ(r.header.max_plots, 1);
    EXPECT_EQ(r.header.time_flag, 1);
    Pages sink;
    plotgroup_header g;
    ASSERT_EQ(r.read_group(sink, &g), 1);
    EXPECT_EQ(g.nodes, 100u);
    EXPECT_EQ(g.cells, 180u);
    EXPECT_EQ(g.error, 1e-3);
    EXPECT_EQ(g.time, 0.5);
    EXPECT_EQ(g.step, 3u);
    EXPECT_EQ(g.run_counter, 7u);
    ASSERT_EQ(sink.plots.size(), 1u);
    EXPECT_EQ(sink.plots[0].pane, 1);
    EXPECT_EQ(sink.plots[0].outputs, 2);
    EXPECT_EQ(sink.plots[0].caption, "Swapped");
    std::vector<std::uint32_t> want = list0;
    for (float v : {0.25f, 0.5f, 1.0f, -2.0f}) want.push_back(drawlist::fbits(v));
    EXPECT_EQ(words(sink.pages[0]->list(0)), want);
    EXPECT_TRUE(drawlist::empty(sink.pages[0]->list(1)));
    EXPECT_EQ(r.read_group(sink), 0);  // end of data
}

// Extra counts written by a later writer are skipped; versions 3 to 5 set the colour mode.
TEST_F(PlotFile, ExtraValuesAndOlderVersions) {
    std::string path = tmp.file("x.pg4");
    {
        bfilio f;
        f.openput(4096, path.c_str());
        f.putstring("Quorvan 4.10");
        f.putstring("");
        for (std::uint16_t v : {1, 0, 0, 0, 2, 77, 78}) f.putushort(v);  // N = 2 and two values
        write_group_header(f, {5, 6, 0, 0, 1, 1, 0, 0, 1});
        write_plot_header(f, {1, 1, 0, 1, "c"});
        d.writeplot(f, 1);
        write_group_trailer(f);
        f.closeput();
    }
    plotfile_reader r(path.c_str());
    EXPECT_EQ(r.color_mode, 4);
    Pages sink;
    EXPECT_EQ(r.read_group(sink), 1);
    bfilio f;
    std::string other = tmp.file("y.pg6");
    f.openput(64, other.c_str());
    f.putstring("Something 6");
    f.closeput();
    EXPECT_THROW(plotfile_reader(other.c_str()), rt_exception);
    EXPECT_THROW(plotfile_reader(tmp.file("missing.pg6").c_str()), rt_exception);
}

// Every cut of a good file, and files with bytes flipped, read without a
// crash: an error or the end of data, never more groups than were written.
TEST_F(PlotFile, TruncatedAndGarbledFilesAreSafe) {
    std::string good = tmp.file("good.pg6");
    write_file(good, d, false);
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto try_read = [&](const std::string& content) {
        std::string path = tmp.file("bad.pg6");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << content;
        }
        int read = 0;
        try {
            plotfile_reader r(path.c_str());
            Pages sink;
            while (r.read_group(sink) > 0 && read < 10) ++read;
        } catch (const rt_exception&) {
            return -1;
        }
        return read;
    };
    EXPECT_EQ(try_read(bytes), 2);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) EXPECT_LT(try_read(bytes.substr(0, cut)), 2) << cut;
    std::uint32_t seed = 12345;
    for (int trial = 0; trial < 200; ++trial) {
        std::string b = bytes;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            b[(seed >> 8) % b.size()] = char(seed >> 24);
        }
        EXPECT_LE(try_read(b), 2);
    }
    // A group announcing more plots than the header allows.
    std::string garbled = bytes;
    const std::size_t plots_at = 2 + 12 + 2 + 8 + 2 + 4 + 4 + 8 + 8 + 4 + 4 + 2 + 2;
    garbled[plots_at] = 3;
    EXPECT_EQ(try_read(garbled), -1);
}

// A file opened for viewing is untrusted: each row is a file as a user may
// have it, and what reading it group by group gives: the groups read and
// where the data ends, or the reader's error.
TEST_F(PlotFile, UntrustedFiles) {
    auto bytes_of = [&](bool swap) {
        std::string path = tmp.file(swap ? "s.pg6" : "p.pg6");
        write_file(path, d, swap);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string plain = bytes_of(false), swapped = bytes_of(true);
    // Offsets in a file of this writer: the first group, its plot count, its
    // first plot's pane and the header word of that plot's first list.
    const std::size_t group1 = 2 + 12 + 2 + 8 + 2, plots_at = group1 + 36, pane_at = group1 + 40,
                      list_at = pane_at + 16;
    auto with = [](std::string b, std::size_t at, char c) {
        b[at] = c;
        return b;
    };
    // The second group starts where the first one's bytes end (both groups are alike).
    const std::size_t group2 = group1 + (plain.size() - group1) / 2;
    struct Case {
        const char* name;
        std::string bytes;
        int groups;          // groups read; -1: the reader raised
        const char* text;    // the end text, or the start of the error
    };
    const Case cases[] = {
        {"as written", plain, 2, "The plot file carries no run mark"},
        {"byte-swapped", swapped, 2, "The plot file carries no run mark"},
        {"byte-swapped, cut inside group 2", swapped.substr(0, group2 + 30), 1, "The plot file ends inside group 2"},
        {"cut inside group 2", plain.substr(0, group2 + 30), 1, "The plot file ends inside group 2"},
        {"cut inside the first list of group 1", plain.substr(0, list_at + 6), 0, "The plot file ends inside group 1"},
        {"cut inside the header", plain.substr(0, 18), -1, "Not a plot file"},
        // A damaged file is the user's: its name, the group and the byte of the fault are told.
        {"a group with more plots than the header's panes", with(plain, plots_at, 3), -1,
         ": group 1 announces 3 plots; the header allows 2 (byte 62)"},
        {"a pane beyond the header's panes", with(plain, pane_at, 7), -1,
         ": group 1 puts plot 1 in pane 7; the header has 2 panes (byte 66)"},
        {"a list that does not start with its header", with(plain, list_at, 0x55), -1,
         ": group 1 holds a display list of plot 1 that does not open with its header (byte 82)"},
        {"a version past 32 bits", std::string("\x12\0Quorvan 4294967302", 20) + plain.substr(14), -1,
         "Not a plot file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.file("u.pg6");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        int groups = 0;
        std::string text;
        try {
            plotfile_reader r(path.c_str());
            Pages sink;
            while (r.read_group(sink) > 0 && groups < 10) ++groups;
            text = r.end_text();
        } catch (const rt_exception& e) {
            groups = -1;
            text = e.message;
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (text.rfind("GARBLED PLOTFILE", 0) == 0) {
            EXPECT_NE(text.find("GARBLED PLOTFILE\n" + path + ": group "), std::string::npos) << text;
            EXPECT_EQ(text.find("internal processing error"), std::string::npos) << text;
        }
    }
}

}  // namespace

// A file cut inside a group reads as the groups before it and says where it
// ends; the run mark tells a finished run's file from one whose run was
// stopped, and from a file without a mark.
TEST_F(PlotFile, CutFilesAndRunMarksAreTold) {
    std::string path = tmp.file("m.pg6");
    {
        bfilio f;
        f.openput(4096, path.c_str());
        f.putstring("Quorvan 6.32");
        f.putstring("");
        for (std::uint16_t v : {2, 0, 1, 0}) f.putushort(v);
        write_header_mark(f);
        for (int g = 1; g <= 2; ++g) {
            write_group_header(f, {100, 180, 1e-3, 0.5 * g, std::uint32_t(g), 7, 0, 1, 1});
            write_plot_header(f, {1, 1, 0, std::uint16_t(g), "Plot"});
            d.writeplot(f, 1);
            write_group_trailer(f);
        }
        f.closeput();
    }
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The offset where group 2 begins: the file read up to its first group's end.
    std::int64_t second = 0;
    {
        plotfile_reader r(path.c_str());
        Pages sink;
        ASSERT_EQ(r.read_group(sink), 1);
        ASSERT_EQ(r.read_group(sink), 1);
        second = r.positions[1];
        EXPECT_EQ(r.read_group(sink), 0);
        EXPECT_EQ(r.end_text(), "The run that wrote the plot file did not finish");
    }
    struct Case { std::size_t length; int groups; const char* text; };
    const Case cases[] = {
        {std::size_t(second), 1, "The run that wrote the plot file did not finish"},
        {std::size_t(second) + 4, 1, "The plot file ends inside group 2"},
        {std::size_t(second) + 40, 1, "The plot file ends inside group 2"},
        {bytes.size() - 2, 1, "The plot file ends inside group 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string cut = tmp.file("cut.pg6");
        {
            std::ofstream out(cut, std::ios::binary | std::ios::trunc);
            out << bytes.substr(0, c.length);
        }
        plotfile_reader r(cut.c_str());
        Pages sink;
        int groups = 0;
        while (r.read_group(sink) > 0) ++groups;
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(r.end_text(), c.text);
    }
    ASSERT_TRUE(mark_plotfile_finished(path.c_str()));
    {
        plotfile_reader r(path.c_str());
        EXPECT_EQ(r.header.mark, mark_finished);
        Pages sink;
        while (r.read_group(sink) > 0) {
        }
        EXPECT_EQ(r.end_text(), "");
    }
    EXPECT_FALSE(mark_plotfile_finished(path.c_str()));  // marked once
    std::string old = tmp.file("old.pg6");
    write_file(old, d, false);  // a header without a mark, as earlier versions wrote
    EXPECT_FALSE(mark_plotfile_finished(old.c_str()));
    plotfile_reader r(old.c_str());
    EXPECT_EQ(r.header.mark, mark_none);
    EXPECT_EQ(r.end_text(), "The plot file carries no run mark");
}
