// Plot-file writing and the untrusting reader.
#include "drawing/plotfile.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {
// A damaged plot file: a fault of the user's file, not of the program; the
// message names the file, the group and the byte where the fault was found.
[[noreturn]] void garbled(const bfilio& f, std::int64_t at, int group, const std::string& what) {
    // The position is passed in by the caller instead of read from f here, because by the time a
    // fault is noticed the file has usually moved past it.
    const std::string text = "GARBLED PLOTFILE\n" + f.name().str() + ": group " + std::to_string(group) + " " + what +
                             " (byte " + std::to_string(at) + ")";
    throw rt_exception(text.c_str(), rt_program);
}

[[noreturn]] void not_a_plot_file(const bfilio& f, const char* why) {
    throw rt_exception(("Not a plot file: " + f.name().str() + " (" + why + ")").c_str(), rt_program);
}
}  // namespace

// The closing 0 is the extra count. A header that ends this way carries no run mark: the reader
// leaves mark at mark_none and mark_plotfile_finished returns false for it.
void write_plotfile_header(bfilio& f, const plotfile_header& h) {
    QV_TRACE("write_plotfile_header");
    f.putstring(h.banner.c_str());
    f.putstring(h.second.c_str());
    f.putushort(h.max_plots);
    f.putushort(h.modes);
    f.putushort(h.time_flag);
    f.putushort(h.stages);
    f.putushort(0);
}

// These two words belong directly behind the four counts, where the reader expects the extra count
// and takes the first extra value as the mark.
void write_header_mark(bfilio& f) {
    f.putushort(1);
    f.putushort(mark_running);
}

// Steps over the header in place and changes only the two bytes of the mark. Nothing is written
// unless the mark reads mark_running, so a second call on the same file returns false. A file in
// the other byte order fails the check on the first length.
bool mark_plotfile_finished(const char* path) {
    QV_TRACE("mark_plotfile_finished");
    FILE* f = path ? std::fopen(path, "r+b") : nullptr;
    if (!f) return false;
    // The header as this program wrote it (its own byte order): two
    // strings, four counts, the extra count and the mark.
    auto u16 = [f](std::uint16_t& v) { return std::fread(&v, 2, 1, f) == 1; };
    std::uint16_t n = 0, extra = 0, mark = 0;
    // The second skip covers the text of n bytes and the four 2-byte counts behind it; an empty
    // text skips just 8 bytes.
    bool ok = u16(n) && n <= 255 && std::fseek(f, n, SEEK_CUR) == 0 && u16(n) && std::fseek(f, n + 8, SEEK_CUR) == 0 &&
              u16(extra) && extra >= 1 && u16(mark) && mark == mark_running;
    if (ok) {
        const std::uint16_t done = mark_finished;
        // Stepping back 2 bytes returns to the mark just read. The C library also requires a seek
        // between reading and writing on an update stream.
        ok = std::fseek(f, -2, SEEK_CUR) == 0 && std::fwrite(&done, 2, 1, f) == 1;
    }
    // fclose stands first so that the file is closed even when ok is already false; a failure to
    // write buffered data at this point also gives false.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// Order and widths must match what read_group takes. A node count below 1 would be read as the end
// of the data, and a plot count above the header's max_plots as a garbled file.
void write_group_header(bfilio& f, const plotgroup_header& g) {
    QV_TRACE("write_group_header");
    f.putuint(g.nodes);
    f.putuint(g.cells);
    f.putdouble(g.error);
    f.putdouble(g.time);
    f.putuint(g.step);
    f.putuint(g.run_counter);
    f.putushort(g.stage);
    f.putushort(g.grid);
    f.putushort(g.plots);
    f.putushort(0);
}

void write_plot_header(bfilio& f, const plot_header& p) {
    QV_TRACE("write_plot_header");
    f.putushort(p.pane);
    f.putushort(p.number);
    f.putushort(p.mode);
    f.putushort(p.outputs);
    f.putstring(p.caption.c_str());
    f.putushort(0);
}

void write_group_trailer(bfilio& f) { f.putushort(0); }

// With no page the lists are still read, into a scratch page, because the file must end up behind
// them for the next plot.
bool load_pane_lists(bfilio& f, pagelist* page, int pane) {
    QV_TRACE("load_pane_lists");
    pagelist scratch;
    pagelist* target = page ? page : &scratch;
    for (int k = 0; k < 3; ++k) {
        // Each list opens with its header word and number: a file that has
        // anything else there is garbled (the list reader would take it for
        // a program error).  Nothing is raised here, where a window may be
        // reading on its own thread: the file is left short of its end, and
        // the plot-file reader says it is garbled.
        const std::int64_t at = f.tell();
        std::uint32_t h = f.getint(), id = f.getint();
        // The number ties a list to its pane and layer: pane 2 holds lists 8, 9 and 10. Only the
        // low 16 bits of the first word identify the header.
        bool bad = f.at_end() || (h & 0xFFFF) != dl::listheader || id != std::uint32_t(4 * pane + k);
        // The list reader takes the header word and number itself, so the peek is undone.
        if (!bad) f.seek(at);
        if (bad || !drawlist::read(target->list(k), f, 4 * pane + k)) {
            // Lists already read in full are dropped too, so no part of a failed pane stays behind
            // in the load chains.
            for (int j = 0; j < 3; ++j) target->list(j)->erase_load();
            return false;
        }
    }
    // Swapping waits until all three lists are in, so a page never shows layers from two different
    // pictures.
    target->swap();
    return true;
}

bool plotfile_sink::load(bfilio& f, const plot_header& plot) { return load_pane_lists(f, page_for(plot), plot.pane); }

plotfile_reader::plotfile_reader(const char* path) {
    QV_TRACE("plotfile_reader::plotfile_reader");
    if (!file_.openget(1 << 20, path))
        throw rt_exception((std::string("Can't open file ") + (path ? path : "")).c_str(), rt_system);
    std::uint16_t len = file_.getushort();
    if (file_.at_end()) not_a_plot_file(file_, "empty");
    // A banner length fits in one byte, so a larger value means the other byte order: 12 written
    // there reads here as 3072.
    if (len > 255) {
        swapped = true;
        file_.set_swap(1);
    }
    // The length is read again from the start, now with the swap in force.
    file_.seek(0);
    if (!read_string(header.banner, 255)) not_a_plot_file(file_, "banner");
    // The major version after the product name, read whole: digits past
    // what an int holds are no version, not a wrapped-round one.
    const std::string product = "Quorvan ";
    if (header.banner.compare(0, product.size(), product) != 0) not_a_plot_file(file_, "banner");
    const char* digits = header.banner.c_str() + product.size();
    long version = 0;
    // Parsing stops at the first character that is no digit, so "6.32" gives 6. A number too large
    // for a long sets ec and is refused below as an unknown version.
    auto [end, ec] = std::from_chars(digits, header.banner.c_str() + header.banner.size(), version);
    if (end == digits) not_a_plot_file(file_, "banner");
    if (ec != std::errc() || version < 3 || version > 6) not_a_plot_file(file_, "unknown version");
    color_mode = int(version);
    if (!read_string(header.second, 255)) not_a_plot_file(file_, "truncated header");
    header.max_plots = file_.getushort();
    header.modes = file_.getushort();
    header.time_flag = file_.getushort();
    header.stages = file_.getushort();
    int extra = file_.getushort();
    // Only the first extra value has a meaning here; the others are read to reach the first group.
    for (int k = 0; k < extra; ++k) {
        std::uint16_t v = file_.getushort();
        if (k == 0) header.mark = v;
    }
    if (file_.at_end()) not_a_plot_file(file_, "truncated header");
}

bool plotfile_reader::read_string(std::string& s, int cap) {
    int n = file_.getushort();
    if (file_.at_end()) return false;
    s.clear();
    // Bytes beyond cap are read but not kept, so the file still stands behind the string: with cap
    // 1024, a length of 3000 keeps 1024 bytes and passes over 1976.
    for (int k = 0; k < n; ++k) {
        char c = char(file_.getc());
        if (file_.at_end()) return false;
        if (k < cap) s += c;
    }
    return true;
}

// Each plot goes to the sink as soon as it is read, so panes loaded before a cut keep their new
// picture. The group itself is recorded, and next_ advanced, only after its trailer has been
// checked.
int plotfile_reader::read_group(plotfile_sink& sink, plotgroup_header* out) {
    QV_TRACE("plotfile_reader::read_group");
    const int k = next_;
    // The data ends inside group k: what came before it stands.
    auto cut = [this](int group) {
        cut_group = group;
        return 0;
    };
    const std::int64_t start = file_.tell();
    plotgroup_header g;
    g.nodes = file_.getint();
    // No node count, or one below 1 as a signed number, is the ordinary end of the data: cut_group
    // stays 0.
    if (file_.at_end() || std::int32_t(g.nodes) < 1) return 0;
    g.cells = file_.getint();
    g.error = file_.getdouble();
    g.time = file_.getdouble();
    g.step = file_.getint();
    g.run_counter = file_.getint();
    g.stage = file_.getushort();
    g.grid = file_.getushort();
    g.plots = file_.getushort();
    // Back over the 2-byte count just read, so that the message points at the count itself.
    const std::int64_t plots_at = file_.tell() - 2;
    int extra = file_.getushort();
    for (int j = 0; j < extra; ++j) file_.getushort();
    if (file_.at_end()) return cut(k);
    if (g.plots > header.max_plots)
        garbled(file_, plots_at, k,
                "announces " + std::to_string(g.plots) + " plots; the header allows " + std::to_string(header.max_plots));
    for (int p = 0; p < g.plots; ++p) {
        const std::int64_t plot_at = file_.tell();
        plot_header ph;
        ph.pane = file_.getushort();
        ph.number = file_.getushort();
        ph.mode = file_.getushort();
        ph.outputs = file_.getushort();
        if (file_.at_end()) return cut(k);
        if (ph.pane > header.max_plots)
            garbled(file_, plot_at, k,
                    "puts plot " + std::to_string(p + 1) + " in pane " + std::to_string(ph.pane) +
                        "; the header has " + std::to_string(header.max_plots) + " panes");
        if (!read_string(ph.caption, max_caption)) return cut(k);
        int more = file_.getushort();
        for (int j = 0; j < more; ++j) file_.getushort();
        if (file_.at_end()) return cut(k);
        const std::int64_t lists_at = file_.tell();
        // A false load has two causes, told apart by the file position: at the end the data was
        // cut short, before it a list was bad.
        if (!sink.load(file_, ph)) {
            // Lists that stop short of the end of the file are garbled.
            if (!file_.at_end())
                garbled(file_, lists_at, k,
                        "holds a display list of plot " + std::to_string(p + 1) + " that does not open with its header");
            return cut(k);
        }
    }
    std::uint16_t trailer = file_.getushort();
    if (file_.at_end() || trailer != 0) return cut(k);
    // The tables grow only for a new group; one read again after seek_group overwrites its own
    // entries. positions counts from 0, times and steps from 1.
    if (k > int(positions.size())) {
        positions.resize(std::size_t(k));
        times.resize(k, k + 10);
        steps.resize(k, k + 10);
    }
    positions[std::size_t(k - 1)] = start;
    times[k] = g.time;
    steps[k] = int(g.step);
    // Reading group 3 again after 7 groups leaves groups at 7, while next_ becomes 4.
    groups = std::max(groups, k);
    next_ = k + 1;
    if (out) *out = g;
    return g.plots;
}

// A cut is reported ahead of the mark, since it says more exactly where the data stops.
std::string plotfile_reader::end_text() const {
    if (cut_group > 0) return "The plot file ends inside group " + std::to_string(cut_group);
    if (header.mark == mark_running) return "The run that wrote the plot file did not finish";
    if (header.mark == mark_none) return "The plot file carries no run mark";
    return "";
}

// Moves only the file and next_; the tables and cut_group stay as they are.
void plotfile_reader::seek_group(int k) {
    QV_TRACE("plotfile_reader::seek_group");
    if (k < 1 || k > groups) index_error_in(k, groups, "plotfile_reader::seek_group");
    file_.seek(positions[std::size_t(k - 1)]);
    next_ = k;
}
