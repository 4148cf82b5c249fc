// The plot file: every picture of a run, stored so that it can be reopened
// and replayed without running the problem again.
//
// Layout: a file header (banner "Quorvan <version>", a second text, the
// maximum plot count, modes, time flag, stages, extra u16 values), then
// groups (one per plot time: mesh sizes, error, time, step, counters, the
// plots and a trailer 0).  Each plot carries its pane, numbers, caption
// and the three display lists of its drawing.  Numbers are in the writer's
// byte order; a reader swaps when the banner's length word reads above
// 255.  The reader treats the file as untrusted: lengths are capped,
// the version, counts, pane numbers and list headers checked, a short read
// ends the data, and a corrupt file gives an error, never a crash or a
// huge allocation.
// Versions 3 to 6 are read alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/text/bfilio.h"
#include "drawing/drawlist.h"

// The run mark, the first extra value of the file header: a run writes
// mark_running with its header and rewrites it to mark_finished when it
// ends with its answer, so that a file left by a run that was stopped,
// failed or killed says so.  Readers that know no mark skip it as an extra
// value; files without one read as mark_none.
enum plotfile_mark : std::uint16_t { mark_none = 0, mark_running = 1, mark_finished = 2 };

// The file header.
struct plotfile_header {
    std::string banner;            // "Quorvan 6.32"
    std::string second;            // a text nothing fills
    std::uint16_t max_plots = 0;   // plot panes of the run
    std::uint16_t modes = 0;       // eigenmodes of an eigenvalue run
    std::uint16_t time_flag = 0;   // 1 for a time-dependent run
    std::uint16_t stages = 0;      // stages of the run
    std::uint16_t mark = mark_none;  // the run mark (plotfile_mark)
};

// The fields of a group before its plots.
struct plotgroup_header {
    std::uint32_t nodes = 0, cells = 0;
    double error = 0, time = 0;
    std::uint32_t step = 0, run_counter = 0;
    std::uint16_t stage = 0, grid = 0, plots = 0;
};

// The fields of one plot before its lists.
struct plot_header {
    std::uint16_t pane = 0, number = 0, mode = 0, outputs = 0;
    std::string caption;
};

// Longest caption a reader keeps (the rest is skipped).
constexpr int max_caption = 1024;

// Writes the file header with the extra count 0.
void write_plotfile_header(bfilio& f, const plotfile_header& h);
// Writes the end of a run's file header: the extra count 1 and mark_running.
void write_header_mark(bfilio& f);
// Rewrites the run mark of a closed plot file to mark_finished; false when
// the file cannot be changed or its header holds no mark.
bool mark_plotfile_finished(const char* path);
// Writes a group's fields up to its extra count (0).
void write_group_header(bfilio& f, const plotgroup_header& g);
// Writes a plot's fields up to its extra count (0); its lists follow (drawing::writeplot).
void write_plot_header(bfilio& f, const plot_header& p);
// Writes the trailer 0 of a group.
void write_group_trailer(bfilio& f);
// Reads the three lists of a pane into the page's load chains and swaps
// them in; false when the file ended inside them or a list does not open
// with its header (nothing is swapped; the file is then short of its end,
// which plotfile_reader::read_group raises as "GARBLED PLOTFILE").
bool load_pane_lists(bfilio& f, pagelist* page, int pane);

// Where the reader puts the plots of a group.
class plotfile_sink {
public:
    virtual ~plotfile_sink() = default;
    // The page that receives a pane's picture (null: read and dropped).
    virtual pagelist* page_for(const plot_header& plot) = 0;
    // Reads the pane's lists; a GUI may override this to run it on its thread.
    virtual bool load(bfilio& f, const plot_header& plot);
};

// The reading side of a plot file.
class plotfile_reader {
public:
    // Opens the file and reads its header; raises "Can't open file <name>"
    // or the reason the file is not a plot file.
    explicit plotfile_reader(const char* path);
    // Reads the next group into the sink; returns its plot count, 0 when
    // there is no further group (end of data, a short read, or a group with
    // a bad trailer).  A group announcing more plots or a pane number
    // beyond the header's maximum, or lists that do not open with their
    // header, raise "GARBLED PLOTFILE" with the file's name, the group and
    // the byte where the fault lies: a damaged file, not a program fault.
    int read_group(plotfile_sink& sink, plotgroup_header* group = nullptr);
    // Seeks back to the start of group k (1-based, already read).
    void seek_group(int k);
    // What the reader says of the end of the data once read_group has
    // returned 0: "" for a finished run's file, else that the file ends
    // inside a group, that the run which wrote it did not finish, or that
    // the file carries no run mark.
    std::string end_text() const;

    plotfile_header header;       // the file header
    int color_mode = 6;           // the major version of the banner
    bool swapped = false;         // numbers are byte-swapped
    int groups = 0;               // groups read so far
    std::vector<std::int64_t> positions;  // file position of each group read
    dvector times;                // time of each group read
    lvector steps;                // step of each group read
    int cut_group = 0;            // the group inside which the file ends (0: none)

private:
    bool read_string(std::string& s, int cap);
    bfilio file_;
    int next_ = 1;                // index of the group read next
};
