// The one decoder of display lists, and the device interface it draws on.
//
// A listdecoder walks the display chain of a drawlist record by record: it
// checks each record's size, keeps the state the records set (the device
// window of the layer, the clip window, the pen, the justification and the
// text style), maps window fractions to device units, clips what it can,
// gathers a filled polygon written over several records, and hands each
// figure to a replay_device.  The Encapsulated PostScript file (playlist)
// and the painter of the screen, the printers and the bitmaps (qplaylist)
// are two devices of this one decoder, so a record means the same on all of
// them and a new opcode is added here alone.  Each device keeps its own
// colours, fonts and output.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"
#include "drawing/drawlist.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/spoint.h"

struct palette;

// The program-wide line-width scale of new replayers.
extern int line_width_scale;

// The part of a draw record's segment inside the clip window, in device units.
struct clipped_segment {
    lpoint from, to;
    bool cut_start = false;  // the start was moved onto the clip window's edge
    bool cut_end = false;    // the end was moved onto the clip window's edge
};

// What a replay draws on: the decoder calls one primitive for each record it
// decodes, with points in device units (y downward).  Colours are palette
// indices; the text style is the decoder's (see listdecoder).
class replay_device {
public:
    virtual ~replay_device() = default;

    // A colour record: palette index 0..255 and line width 1..255 in width units.
    virtual void set_color(int index, int width) = 0;
    // A text-colour record: the palette index of the texts that follow.
    virtual void set_text_color(int index) = 0;
    // A text-style record: selects the font of the decoder's text style.
    virtual void set_font() = 0;
    // The records that follow do not continue the segments drawn so far: a
    // device that joins successive draw records into one path ends it here.
    virtual void end_path() = 0;
    // A move record whose point lies in the clip window.
    virtual void move(const lpoint& at) = 0;
    // A draw record: the visible part of the segment from the pen.
    virtual void draw(const clipped_segment& s) = 0;
    // A draw record whose segment lies wholly outside the clip window (or has
    // a non-finite end): the pen moves, nothing is drawn.
    virtual void draw_hidden() = 0;
    // A line record's visible part.
    virtual void line(const lpoint& from, const lpoint& to) = 0;
    // A rectangle record mapped as map_rect maps it, not yet clipped: each
    // device clips it to the device clip rectangle itself.
    virtual void rect(const lbox& r, bool filled) = 0;
    // An ellipse record: the ellipse in the mapped box (not clipped).
    virtual void ellipse(const lbox& r, bool filled) = 0;
    // An arc record: the arc (or the sector, filled) of the ellipse in the
    // mapped box from angle a0 to a1, in radians counter-clockwise.
    virtual void arc(const lbox& r, float a0, float a1, bool filled) = 0;
    // A polyline record clipped to the clip window (points 1..count, at least one).
    virtual void polyline(const lpointvector& p) = 0;
    // A filled polygon, gathered whole from its records and clipped (at least one point).
    virtual void polygon(const lpointvector& p) = 0;
    // A non-empty text at the pen, which lies in the clip window.
    virtual void text(const lpoint& anchor, const bstring& s) = 0;
    // A clip-window record: the window mapped as map_rect maps it.
    virtual void clip_window(const lbox& r) = 0;
    // An unclip record.
    virtual void unclip() = 0;
    // Raises the device's error for a record it cannot replay; returns for a
    // record it draws or skips.  Called before such a record is read.
    virtual void check_record(int op) = 0;
};

// The replay state of one export or repaint, and the walk of a list.
class listdecoder {
public:
    // The "no colour yet" value of the devices' colour records.
    static constexpr std::uint16_t none = 0xFFFF;

    // Clears the state and picks the palette of the colour mode.
    explicit listdecoder(int mode);
    listdecoder(const listdecoder&) = delete;
    listdecoder& operator=(const listdecoder&) = delete;

    // Whether a window-fraction point lies in the clip window; dev gets the device point.
    bool inside(const spoint& p, lpoint& dev) const;
    // A rectangle of window fractions to the device rectangle (left, top, right, bottom).
    lbox map_rect(float x1, float y1, float x2, float y2) const;
    // Intersects a device rectangle with the device clip rectangle; false when empty.
    bool clip_rect(lbox& r) const;
    // A float polyline to device points, each segment clipped; false when none results.
    bool map_polyline(const spointvector& in, lpointvector& out) const;
    // A window-fraction point to device units.
    lpoint map(const spoint& p) const;
    // Operand words a record of a fixed layout needs (-1: any count).
    static int record_words(int op);
    // The message of a record no replayer supports (flood, images), else null.
    static const char* unsupported_record(int op);

    std::uint8_t width_scale = 1;  // line-width scale

protected:
    ~listdecoder() = default;

    // Sets the device window and the clip windows of a device of width by
    // height units for a layer window, and clears the pen, the
    // justification and the text angle.
    void begin_replay(const float window[4], int width, int height);
    // Replays the display chain of a list onto the device.
    void decode(drawlist& list, replay_device& device);
    // Splits a text-style word into angle, style, size divisor and family.
    // The size is the window height over the divisor, in device units; a
    // device whose fonts are sized in points (a printer) takes the divisor.
    void take_textstyle(std::uint32_t w);
    // The text style of a text met before any font was selected: the sans
    // serif at a fortieth of the window height.
    void default_text_style() { take_textstyle(std::uint32_t(40) << 16); }
    // A device coordinate from a double: truncated toward zero, with
    // non-finite values at 0 and huge ones held to a range that PostScript
    // integers and the clipping arithmetic carry safely.
    static int device_int(double v);

    int X0 = 0, W = 0, Y0 = 0, H = 0;    // device window
    sbox clip{0, 0, 1, 1};               // clip window in window fractions
    lbox dclip{};                        // device clip rectangle
    std::uint16_t font_family = 0, text_angle = 0, font_size = 0, style_bits = 0;
    std::uint16_t size_divisor = 40;     // the text style's size divisor (1..255)
    float hjust = 0, vjust = 0, cos_angle = 1, sin_angle = 0;
    const palette* pal = nullptr;
    spoint pen{};                        // current point in window fractions

private:
    spoint read_point(drawlist& list) const;
    void skip(drawlist& list, int n) const;
    void read_points(drawlist& list, int n);
    lbox read_rect(drawlist& list) const;
    void add_fill(replay_device& device, int n);
    void close_fill(replay_device& device);

    spointvector fpoints;                // points read from polyline records
    lpointvector dpoints;                // mapped polylines
    spointvector fill_points;            // the filled polygon being gathered
    bool fill_open = false;              // the last record was a polyfill record of fill_points
    bstring textbuf;
};
