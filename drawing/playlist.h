// Replay of display lists into Encapsulated PostScript.
//
// A playlist is the PostScript device of the list decoder (listdecoder.h):
// it writes the display chains of a drawing's three lists as one landscape
// page of 10 by 7.5 inches (7200 by 5400 device units of 0.1 point) with
// the layers side by side as in a plot pane.  Every path it writes starts
// with a move, colour and line width change only between paths, and
// numbers are written in the C locale whatever the user's locale.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/runtime/outfile.h"
#include "base/text/bstring.h"
#include "drawing/drawlist.h"
#include "drawing/listdecoder.h"
#include "numeric/geometry/lpoint.h"

// Layer windows of the pane layout (x0, y0, x1, y1 fractions of the pane).
namespace pane_layout {
constexpr float plot_layer[4] = {0, 0, 1, 1};
constexpr float grid_layer[4] = {0.02f, 0.097f, 0.66f, 0.95f};
constexpr float label_layer[4] = {0.67f, 0.10f, 0.97f, 0.93f};
}  // namespace pane_layout

// The program-wide colour mode (the major version: 6).
extern int color_mode;

// The PostScript device of the list decoder: one export or one page of a file.
class playlist : public listdecoder, private replay_device {
public:
    // Device size of the EPS page.
    static constexpr int page_width = 7200, page_height = 5400;

    // Clears the state and picks the palette of the colour mode.
    explicit playlist(int mode) : listdecoder(mode) {}
    // Closes an open file, discarding it.
    ~playlist() override;

    // Creates the file (written under a temporary name until closePS) and
    // writes the header and prolog; raises a system error when it cannot be created.
    void openPS(const char* path);
    // Replays a non-empty list into a layer window (x0, y0, x1, y1 of the page).
    void replayPS(drawlist* list, const float window[4]);
    // Writes the closing lines and renames the file into place.
    void closePS();
    // name + ".eps": the three lists in their layer windows.
    void exporteps(const char* name, int width, int height, drawlist* l0, drawlist* l1, drawlist* l2);
    // EMF has no output on this platform: forms the name, writes nothing.
    void exportemf(const char* name, int width, int height, drawlist* l0, drawlist* l1, drawlist* l2);

private:
    void replayPS1(drawlist* list, const float window[4]);

    // ---- the device's primitives (see replay_device) ----
    void set_color(int index, int width) override;
    void set_text_color(int index) override;
    void set_font() override;
    void end_path() override { stroke_first(); }
    void move(const lpoint& at) override { moveto(at); }
    void draw(const clipped_segment& s) override;
    void draw_hidden() override { has_point_ = false; }
    void line(const lpoint& from, const lpoint& to) override;
    void rect(const lbox& r, bool filled) override;
    // The file draws no ellipses or arcs: check_record refuses their records first.
    void ellipse(const lbox&, bool) override {}
    void arc(const lbox&, float, float, bool) override {}
    void polyline(const lpointvector& p) override;
    void polygon(const lpointvector& p) override;
    void text(const lpoint& anchor, const bstring& s) override;
    void clip_window(const lbox& r) override;
    void unclip() override;
    void check_record(int op) override;

    // The width unit in device units.
    int width_unit() const { return (width_scale * page_width) >> 10; }
    // The red, green and blue fractions of a palette index.
    void take_rgb(float rgb[3], int index) const;
    void stroke_first();
    void set_line_color();
    void write_color(const float rgb[3]);
    void moveto(const lpoint& p);
    void out_point(const lpoint& p, const char* op);
    // The corners (left, top), (right, top), (right, bottom), (left, bottom) as N, L, L and the end.
    void out_box(const lbox& r, const char* end);
    void out_int(long v);
    void out_fixed2(double v);
    void out(const char* s) { text_ += s; }
    void flush();

    std::uint16_t line_color = none, text_color = none, last_color = none, line_width = none;
    float line_rgb[3] = {0, 0, 0}, text_rgb[3] = {0, 0, 0};
    output_file out_;          // the PostScript file while it is written
    FILE* file_ = nullptr;     // its stream (null when none is open)
    std::string path_;
    std::string text_;         // output waiting to be written
    bool path_open_ = false;   // segments added without a stroke yet
    bool has_point_ = false;   // the PostScript current point is the pen position
    std::string font_;         // the last font selection written ("" none)
};
