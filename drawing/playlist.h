// Replay of display lists into Encapsulated PostScript.
//
// A playlist walks the display chains of a drawing's three lists and
// writes one landscape page of 10 by 7.5 inches (7200 by 5400 device units
// of 0.1 point) with the layers side by side as in a plot pane.  Every path
// it writes starts with a move, colour and line width change only between
// paths, and numbers are written in the C locale whatever the user's
// locale.  The replay state is also the base of the screen replayer, which
// maps lists into a widget's device rectangle the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text/bstring.h"
#include "drawing/drawlist.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/spoint.h"

struct palette;

// Layer windows of the pane layout (x0, y0, x1, y1 fractions of the pane).
namespace pane_layout {
constexpr float plot_layer[4] = {0, 0, 1, 1};
constexpr float grid_layer[4] = {0.02f, 0.097f, 0.66f, 0.95f};
constexpr float label_layer[4] = {0.67f, 0.10f, 0.97f, 0.93f};
}  // namespace pane_layout

// The program-wide line-width scale of new replayers.
extern int line_width_scale;
// The program-wide colour mode (the major version: 6).
extern int color_mode;

// The replay state of one export or repaint.
class playlist {
public:
    // Device size of the EPS page.
    static constexpr int page_width = 7200, page_height = 5400;
    static constexpr std::uint16_t none = 0xFFFF;

    // Clears the state and picks the palette of the colour mode.
    explicit playlist(int mode);
    playlist(const playlist&) = delete;
    playlist& operator=(const playlist&) = delete;
    // Closes an open file, discarding it.
    ~playlist();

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

    // Whether a window-fraction point lies in the clip window; dev gets the device point.
    bool inside(const spoint& p, lpoint& dev) const;
    // A rectangle of window fractions to the device rectangle (left, top, right, bottom).
    lbox map_rect(float x1, float y1, float x2, float y2) const;
    // Intersects a device rectangle with the device clip rectangle; false when empty.
    bool clip_rect(lbox& r) const;
    // A float polyline to device points, each segment clipped; false when none results.
    bool map_polyline(const spointvector& in, lpointvector& out) const;
    // The same for a device polyline against the device clip rectangle.
    bool map_ipolyline(const lpointvector& in, lpointvector& out) const;
    // A window-fraction point to device units.
    lpoint map(const spoint& p) const;
    // Operand words a record of a fixed layout needs (-1: any count).
    static int record_words(int op);
    // The message of a record no replayer supports (flood, images), else null.
    static const char* unsupported_record(int op);

    std::uint8_t width_scale = 1;  // line-width scale

protected:
    // Sets the device window, clip windows and the colour and text state for a replay.
    void begin_replay(const float window[4], int width, int height);
    // The width unit in device units.
    int width_unit() const { return (width_scale * page_width) >> 10; }
    // The red, green and blue fractions of a palette index.
    void take_rgb(float rgb[3], int index) const;
    // Splits a text-style word into angle, style, size and family.
    void take_textstyle(std::uint32_t w);

    int X0 = 0, W = 0, Y0 = 0, H = 0;    // device window
    sbox clip{0, 0, 1, 1};               // clip window in window fractions
    lbox dclip{};                        // device clip rectangle
    spointvector fpoints;                // points read from polyline records
    lpointvector dpoints;                // mapped polylines
    lpointvector ipoints;                // device-form points read
    bstring textbuf;
    std::uint16_t line_color = none, text_color = none, fill_color = none, last_color = none;
    std::uint16_t line_width = none, font_family = 0, text_angle = 0, font_size = 0, style_bits = 0;
    std::uint32_t font_key = 0;
    std::uint16_t font_ascent = 0, font_descent = 0;
    float hjust = 0, vjust = 0, cos_angle = 1, sin_angle = 0;
    float line_rgb[3] = {0, 0, 0}, text_rgb[3] = {0, 0, 0};
    const palette* pal = nullptr;
    spoint pen{};                        // current point in window fractions

private:
    void replayPS1(drawlist* list, const float window[4]);
    void stroke_first();
    void set_line_color();
    void write_color(const float rgb[3]);
    void moveto(const lpoint& p);
    void out_point(const lpoint& p, const char* op);
    // A rectangle record's operands mapped to the device.
    lbox read_rect(drawlist* list) const;
    // The corners (left, top), (right, top), (right, bottom), (left, bottom) as N, L, L and the end.
    void out_box(const lbox& r, const char* end);
    void out_int(long v);
    void out_fixed2(double v);
    void out(const char* s) { text_ += s; }
    void flush();

    FILE* file_ = nullptr;
    std::string path_, temp_;
    std::string text_;         // output waiting to be written
    bool path_open_ = false;   // segments added without a stroke yet
    bool has_point_ = false;   // the PostScript current point is the pen position
    std::string font_;         // the last font selection written ("" none)
};
