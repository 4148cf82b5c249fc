// The walk of a display list's records onto a replay device.
#include "drawing/listdecoder.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "base/runtime/rtcontext.h"
#include "drawing/palette.h"

// Turns the records of a display list into calls on a replay_device, mapping window fractions to
// device units and clipping on the way. begin_replay must run first, because the mapping, the clip
// rectangle and the font size all come from the window it sets. decode then reads header after
// header until the end record; each branch consumes exactly its record's words, or the next header
// would be read from the wrong place. The pen and the text style carry over from record to record,
// and filled polygons wait in fill_points until they are complete.
int line_width_scale = 1;

namespace {

bool finite(const spoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Clips a segment of window fractions; a non-finite end hides it (4).
int clip_float(const sbox& box, spoint& p, spoint& q, const spoint& a, const spoint& b) {
    if (!finite(a) || !finite(b)) return 4;
    return box.clip_segment(p, q, a, b);
}

// Bitwise, so a repeated NaN point still matches itself, which == would deny.
bool same_bits(const spoint& a, const spoint& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The range tests come before the cast because converting an out-of-range double to int is
// undefined in C++. With terms held to 1e8, a sum such as X0 + device_int(...) stays within 2e8
// and cannot overflow a 32-bit int.
int listdecoder::device_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e8) return 100000000;
    if (v < -1e8) return -100000000;
    return int(v);
}

// Ellipse and arc records also give -1: decode has to offer them to check_record before it judges
// their size, so it tests their counts itself.
int listdecoder::record_words(int op) {
    switch (op) {
    case dl::color: case dl::textstyle: case dl::textcolor: return 1;
    case dl::move: case dl::draw: case dl::justify: return 2;
    case dl::line: case dl::rect: case dl::rectfill: case dl::clipwin: return 4;
    case dl::unclip: return 0;
    default: return -1;
    }
}

const char* listdecoder::unsupported_record(int op) {
    switch (op) {
    case dl::flood: return "FLOOD NOT SUPPORTED";
    case dl::getimage: return "GETIMAGE NOT SUPPORTED";
    case dl::putimage: return "PUTIMAGE NOT SUPPORTED";
    default: return nullptr;
    }
}

// The scale is copied here, so a later change of line_width_scale reaches only decoders built
// afterwards. The palette is held by pointer into the program-wide array.
listdecoder::listdecoder(int mode) : width_scale(std::uint8_t(line_width_scale)), pal(&palette_for_mode(mode)) {}

// Y0 is the bottom edge of the window, so y is subtracted: with X0 = 0, W = 1000, Y0 = 800 and H =
// 800, the point (0.25, 0.5) lands on (250, 400).
lpoint listdecoder::map(const spoint& p) const {
    return {X0 + device_int(double(W) * p.x), Y0 - device_int(double(H) * p.y)};
}

bool listdecoder::inside(const spoint& p, lpoint& dev) const {
    if (!clip.contains(p)) return false;
    dev = map(p);
    return true;
}

// y2 supplies the top because device y grows downward. The corners are not sorted: x1 > x2 gives
// xmin > xmax, which clip_rect reports as empty.
lbox listdecoder::map_rect(float x1, float y1, float x2, float y2) const {
    return {X0 + device_int(double(W) * x1), Y0 - device_int(double(H) * y2), X0 + device_int(double(W) * x2),
            Y0 - device_int(double(H) * y1)};
}

bool listdecoder::clip_rect(lbox& r) const {
    r.xmin = std::max(r.xmin, dclip.xmin);
    r.ymin = std::max(r.ymin, dclip.ymin);
    r.xmax = std::min(r.xmax, dclip.xmax);
    r.ymax = std::min(r.ymax, dclip.ymax);
    // Strict comparisons make a box of zero width or height empty too. The caller's box has been
    // changed even when the result is false.
    return r.xmin < r.xmax && r.ymin < r.ymax;
}

bool listdecoder::map_polyline(const spointvector& in, lpointvector& out) const {
    out.resize(0, in.count() + 1);
    for (int i = 1; i < in.count(); ++i) {
        spoint p, q;
        int r = clip_float(clip, p, q, in[i], in[i + 1]);
        if (r == 4) continue;
        // The start is added only where the previous segment's end does not already supply it, so
        // three points inside the window give three device points, not four.
        if ((r & 1) || i == 1 || out.empty()) out.append(map(p));
        out.append(map(q));
    }
    // A single point has no segment, so the loop never sees it.
    if (in.count() == 1 && clip.contains(in[1])) out.append(map(in[1]));
    return !out.empty();
}

// The window holds left, bottom, right and top fractions with y upward. For {0, 0.25, 1, 0.75} on
// a height of 800, H is 400, Y0 is 600, and dclip runs from y 200 to 600.
void listdecoder::begin_replay(const float window[4], int width, int height) {
    W = device_int(double(width) * (double(window[2]) - window[0]));
    H = device_int(double(height) * (double(window[3]) - window[1]));
    X0 = device_int(double(width) * window[0]);
    Y0 = device_int(double(height) * (1.0 - window[1]));
    clip = {0, 0, 1, 1};
    dclip = {X0, Y0 - H, X0 + W, Y0};
    hjust = vjust = 0;
    cos_angle = 1;
    sin_angle = 0;
    text_angle = 0;
    pen = {};
}

// The low 12 bits are the angle in degrees, the next 3 the style, bits 16 to 23 the size and the
// top 8 the family. The font size uses H, so begin_replay must come first.
void listdecoder::take_textstyle(std::uint32_t w) {
    text_angle = std::uint16_t(w & 0xFFF);
    style_bits = std::uint16_t((w >> 12) & 7);
    int size = int((w >> 16) & 0xFF);
    font_family = std::uint16_t(w >> 24);
    if (text_angle == 0) {
        cos_angle = 1;
        sin_angle = 0;
    } else {
        double a = text_angle * std::numbers::pi / 180;
        cos_angle = float(std::cos(a));
        sin_angle = float(std::sin(a));
    }
    if (size < 1) size = 1;  // the canvas never writes 0; a file might
    size_divisor = std::uint16_t(size);
    // Rounds to the nearest unit with exact halves going down: H = 800 and size 40 give 20, and so
    // does H = 820.
    font_size = std::uint16_t(device_int(H / double(size) + 0.499));
}

// ---- reading ----

spoint listdecoder::read_point(drawlist& list) const {
    float x = drawlist::bitsf(list.getword());
    float y = drawlist::bitsf(list.getword());
    return {x, y};
}

void listdecoder::skip(drawlist& list, int n) const {
    for (int k = 0; k < n; ++k) list.getword();
}

void listdecoder::read_points(drawlist& list, int n) {
    list.getfpoints(fpoints, n);
    // A point takes two words, so an odd count leaves one over; it is consumed to reach the next
    // header.
    if (n & 1) list.getword();
}

lbox listdecoder::read_rect(drawlist& list) const {
    std::uint32_t w[4];
    list.getwords4(w);
    return map_rect(drawlist::bitsf(w[0]), drawlist::bitsf(w[1]), drawlist::bitsf(w[2]), drawlist::bitsf(w[3]));
}

// A filled polygon of several records (see put_points) is gathered whole
// and filled once its last record is read: filling the records' pieces one
// by one would paint their fan.
void listdecoder::add_fill(replay_device& device, int n) {
    const int count = fpoints.count();
    // A later record of the same polygon repeats its first point and the
    // last point of the record before.
    const bool continued = fill_open && count >= 3 && same_bits(fpoints[1], fill_points[1]) &&
                           same_bits(fpoints[2], fill_points[fill_points.count()]);
    // A full-size record may be the last of its polygon, which shows only when the next record
    // fails to continue it.
    if (fill_open && !continued) close_fill(device);
    for (int k = continued ? 3 : 1; k <= count; ++k) fill_points.append(fpoints[k]);
    fill_open = true;
    if (n != 2 * dl::max_record_points) close_fill(device);  // the polygon's last record
}

// Clipping waits until here so that it sees the joined outline. The state is reset even when
// nothing is visible, so a repeated call does nothing.
void listdecoder::close_fill(replay_device& device) {
    if (fill_open && map_polyline(fill_points, dpoints)) device.polygon(dpoints);
    fill_open = false;
    fill_points.resize(0, 0);
}

// ---- the walk ----

void listdecoder::decode(drawlist& list, replay_device& device) {
    QV_TRACE("listdecoder::decode");
    list.rewind();
    // An error raised by check_record can leave an earlier walk with a half-gathered polygon.
    fill_open = false;
    fill_points.resize(0, 0);
    for (;;) {
        int n = 0;
        const int op = list.getheader(n);
        // Done before the new record is handled, so the polygon is painted in list order; the end
        // record passes here too.
        if (fill_open && op != dl::polyfill) close_fill(device);
        if (op == dl::end) break;
        const int need = record_words(op);
        if (need >= 0 && n != need) {  // a record of the wrong size is skipped whole
            skip(list, n);
            continue;
        }
        switch (op) {
        case dl::color: {
            const std::uint32_t w = list.getword();
            // The top byte is the width and the low byte the index: 0x03000005 is colour 5, width
            // 3.
            const int width = int(w >> 24);
            device.set_color(int(w & 0xFF), width == 0 ? 1 : width);
            break;
        }
        case dl::move: {
            device.end_path();
            pen = read_point(list);
            lpoint d;
            // The pen is kept even when it is hidden, since the next draw record is clipped from
            // its true position.
            if (finite(pen) && inside(pen, d)) device.move(d);
            break;
        }
        case dl::draw: {
            const spoint b = read_point(list);
            spoint p, q;
            const int r = clip_float(clip, p, q, pen, b);
            if (r != 4)
                device.draw({map(p), map(q), (r & 1) != 0, (r & 2) != 0});
            else
                device.draw_hidden();
            // The unclipped end is stored, so the next segment keeps its true direction.
            pen = b;
            break;
        }
        case dl::line: {
            device.end_path();
            const spoint a = read_point(list), b = read_point(list);
            spoint p, q;
            if (clip_float(clip, p, q, a, b) != 4) device.line(map(p), map(q));
            pen = b;
            break;
        }
        case dl::rect:
        case dl::rectfill:
            device.end_path();
            device.rect(read_rect(list), op == dl::rectfill);
            break;
        case dl::ellipse:
        case dl::ellipsefill:
            device.check_record(op);
            if (n != 4) {
                skip(list, n);
                break;
            }
            device.end_path();
            device.ellipse(read_rect(list), op == dl::ellipsefill);
            break;
        case dl::arc:
        case dl::arcfill: {
            device.check_record(op);
            if (n != 6) {
                skip(list, n);
                break;
            }
            device.end_path();
            const lbox r = read_rect(list);
            const float a0 = drawlist::bitsf(list.getword());
            const float a1 = drawlist::bitsf(list.getword());
            // Both angles are read before this test, so a bad one drops the arc without upsetting
            // the walk.
            if (std::isfinite(a0) && std::isfinite(a1)) device.arc(r, a0, a1, op == dl::arcfill);
            break;
        }
        case dl::poly:
            device.end_path();
            read_points(list, n);
            if (map_polyline(fpoints, dpoints)) device.polyline(dpoints);
            break;
        case dl::polyfill:
            device.end_path();
            read_points(list, n);
            add_fill(device, n);
            break;
        case dl::text: {
            if (n == 0) break;
            list.gettext(textbuf, n);
            device.end_path();
            lpoint anchor;
            // A text whose anchor is clipped away is not drawn: without a
            // current point there is nothing to place it at.
            if (textbuf.length == 0 || !finite(pen) || !inside(pen, anchor)) break;
            device.text(anchor, textbuf);
            break;
        }
        case dl::clipwin:
            device.end_path();
            device.clip_window(read_rect(list));
            break;
        case dl::unclip:
            device.end_path();
            device.unclip();
            break;
        case dl::textstyle:
            // The style fields are set first because set_font reads them.
            take_textstyle(list.getword());
            device.set_font();
            break;
        case dl::justify:
            hjust = drawlist::bitsf(list.getword());
            vjust = drawlist::bitsf(list.getword());
            if (!std::isfinite(hjust)) hjust = 0;
            if (!std::isfinite(vjust)) vjust = 0;
            break;
        case dl::textcolor: device.set_text_color(int(list.getword() & 0xFF)); break;
        default:
            device.check_record(op);
            skip(list, n);
            break;
        }
    }
}
