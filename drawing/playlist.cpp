// Encapsulated PostScript replay of display lists.
#include "drawing/playlist.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/palette.h"

int line_width_scale = 1;
int color_mode = 6;

namespace {

// A device coordinate from a double: truncated toward zero, with
// non-finite values at 0 and huge ones held to a range that PostScript
// integers and the clipping arithmetic carry safely.
int device_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e8) return 100000000;
    if (v < -1e8) return -100000000;
    return int(v);
}

bool finite(const spoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Operand words a record of a fixed layout needs (-1: any count).
int operand_words(int op) {
    switch (op) {
    case dl::color: case dl::textstyle: case dl::textcolor: return 1;
    case dl::move: case dl::draw: case dl::justify: return 2;
    case dl::line: case dl::rect: case dl::rectfill: case dl::clipwin: return 4;
    case dl::unclip: return 0;
    default: return -1;
    }
}

const char* unsupported(int op) {
    switch (op) {
    case 5: return "EMF movep";
    case 7: return "EMF drawp";
    case 9: return "EMF linep";
    case 11: return "EMF rectp";
    case 13: return "EMF rectfillp";
    case 14: return "EMF ellipse";
    case 15: return "EMF ellipsep";
    case 16: return "EMF ellipsefill";
    case 17: return "EMF ellipsefillp";
    case 18: return "EMF arc";
    case 19: return "EMF arcp";
    case 20: return "EMF arcfill";
    case 21: return "EMF arcfillp";
    case 23: return "EMF polyp";
    case 25: return "EMF polyfillp";
    case 26: return "FLOOD NOT SUPPORTED";
    case 28: return "GETIMAGE NOT SUPPORTED";
    case 29: return "PUTIMAGE NOT SUPPORTED";
    case 32: return "EMF clipwinp";
    default: return nullptr;
    }
}

// Clips a segment of window fractions; a non-finite end hides it (4).
int clip_float(const sbox& box, spoint& p, spoint& q, const spoint& a, const spoint& b) {
    if (!finite(a) || !finite(b)) return 4;
    return box.clip_segment(p, q, a, b);
}

const char* const prolog[] = {
    "%!PS-Adobe-3.0 EPSF-3.0\n",
    "%%Creator: Quorvan6\n",
    nullptr,  // the title line
    "%%BoundingBox: 36 36 756 576\n",
    "%%EndComments\n",
    "%%BeginProlog\n",
    "/S {gsave       % h cx (string) angle S % prints rotated string\n",
    "    currentpoint translate rotate\n",
    "    dup 4 1 roll\n",
    "    stringwidth pop\n",
    "    mul neg\n",
    "    exch neg\n",
    "    moveto\n",
    "    show\n",
    "    grestore } bind def\n",
    "/LS {lineto stroke} bind def\n",
    "/L {lineto} bind def\n",
    "/M {moveto} bind def\n",
    "/C {setrgbcolor} bind def\n",
    "/F {exch findfont exch scalefont setfont} bind def\n",
    "/N {newpath moveto} bind def\n",
    "/CF {closepath fill} bind def\n",
    "% to force outline: /CF {closepath gsave fill grestore stroke} bind def\n",
    "/CS {closepath stroke} bind def\n",
    "%%EndProlog\n",
    "36 36 translate\n",
    "0.1 0.1 scale\n",
};

// The file's font of a font family, as the screen chooses it: 0 the sans
// serif, 1 the serif, 2 the fixed-pitch one (others take the serif).
const char* font_name(int family) {
    return family == 0 ? "/Helvetica " : family == 2 ? "/Courier " : "/Times-Roman ";
}

// The ascent (above the baseline) or descent (below it) of the file's
// fonts in ems: the top and bottom of the standard font boxes.
double font_extent(int family, bool ascent) {
    if (family == 0) return ascent ? 0.931 : 0.225;
    if (family == 2) return ascent ? 0.805 : 0.250;
    return ascent ? 0.898 : 0.218;
}

}  // namespace

int playlist::record_words(int op) { return operand_words(op); }

const char* playlist::unsupported_record(int op) {
    switch (op) {
    case dl::flood: case dl::getimage: case dl::putimage: return unsupported(op);
    default: return nullptr;
    }
}

playlist::playlist(int mode) : width_scale(std::uint8_t(line_width_scale)), pal(&palette_for_mode(mode)) {}

playlist::~playlist() {
    if (file_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    }
}

lpoint playlist::map(const spoint& p) const {
    return {X0 + device_int(double(W) * p.x), Y0 - device_int(double(H) * p.y)};
}

bool playlist::inside(const spoint& p, lpoint& dev) const {
    if (!clip.contains(p)) return false;
    dev = map(p);
    return true;
}

lbox playlist::map_rect(float x1, float y1, float x2, float y2) const {
    return {X0 + device_int(double(W) * x1), Y0 - device_int(double(H) * y2), X0 + device_int(double(W) * x2),
            Y0 - device_int(double(H) * y1)};
}

bool playlist::clip_rect(lbox& r) const {
    r.xmin = std::max(r.xmin, dclip.xmin);
    r.ymin = std::max(r.ymin, dclip.ymin);
    r.xmax = std::min(r.xmax, dclip.xmax);
    r.ymax = std::min(r.ymax, dclip.ymax);
    return r.xmin < r.xmax && r.ymin < r.ymax;
}

bool playlist::map_polyline(const spointvector& in, lpointvector& out) const {
    out.resize(0, in.count() + 1);
    for (int i = 1; i < in.count(); ++i) {
        spoint p, q;
        int r = clip_float(clip, p, q, in[i], in[i + 1]);
        if (r == 4) continue;
        if ((r & 1) || i == 1 || out.empty()) out.append(map(p));
        out.append(map(q));
    }
    if (in.count() == 1 && clip.contains(in[1])) out.append(map(in[1]));
    return !out.empty();
}

bool playlist::map_ipolyline(const lpointvector& in, lpointvector& out) const {
    out.resize(0, in.count() + 1);
    for (int i = 1; i < in.count(); ++i) {
        lpoint p, q;
        int r = dclip.clip_segment(p, q, in[i], in[i + 1]);
        if (r == 4) continue;
        if ((r & 1) || i == 1 || out.empty()) out.append(p);
        out.append(q);
    }
    if (in.count() == 1 && dclip.contains(in[1])) out.append(in[1]);
    return !out.empty();
}

void playlist::begin_replay(const float window[4], int width, int height) {
    W = device_int(double(width) * (double(window[2]) - window[0]));
    H = device_int(double(height) * (double(window[3]) - window[1]));
    X0 = device_int(double(width) * window[0]);
    Y0 = device_int(double(height) * (1.0 - window[1]));
    clip = {0, 0, 1, 1};
    dclip = {X0, Y0 - H, X0 + W, Y0};
    line_color = text_color = fill_color = last_color = none;
    line_width = none;
    hjust = vjust = 0;
    cos_angle = 1;
    sin_angle = 0;
    text_angle = 0;
    line_rgb[0] = line_rgb[1] = line_rgb[2] = 0;
    text_rgb[0] = text_rgb[1] = text_rgb[2] = 0;
    pen = {};
}

void playlist::take_rgb(float rgb[3], int index) const {
    std::uint32_t c = pal->rgb(index);
    rgb[0] = float(c >> 16) / 255;
    rgb[1] = float((c >> 8) & 0xFF) / 255;
    rgb[2] = float(c & 0xFF) / 255;
}

void playlist::take_textstyle(std::uint32_t w) {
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
    font_size = std::uint16_t(device_int(H / double(size) + 0.499));
}

// ---- output ----

void playlist::out_int(long v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    text_.append(b, r.ptr);
}

void playlist::out_fixed2(double v) {
    if (!std::isfinite(v)) v = 0;
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 2);
    for (long k = r.ptr - b; k < 4; ++k) text_ += ' ';
    text_.append(b, r.ptr);
}

void playlist::out_point(const lpoint& p, const char* op) {
    out_int(p.x);
    text_ += ' ';
    out_int(long(page_height) - p.y);
    text_ += ' ';
    text_ += op;
}

lbox playlist::read_rect(drawlist* list) const {
    std::uint32_t w[4];
    list->getwords4(w);
    return map_rect(drawlist::bitsf(w[0]), drawlist::bitsf(w[1]), drawlist::bitsf(w[2]), drawlist::bitsf(w[3]));
}

void playlist::out_box(const lbox& r, const char* end) {
    out_point({r.xmin, r.ymin}, "N ");
    out_point({r.xmax, r.ymin}, "L ");
    out_point({r.xmax, r.ymax}, "L ");
    out_point({r.xmin, r.ymax}, end);
}

void playlist::flush() {
    if (!file_ || text_.empty()) return;
    std::fwrite(text_.data(), 1, text_.size(), file_);
    text_.clear();
}

void playlist::stroke_first() {
    if (path_open_) {
        out("stroke\n");
        path_open_ = false;
    }
    has_point_ = false;
}

void playlist::write_color(const float rgb[3]) {
    for (int k = 0; k < 3; ++k) {
        out_fixed2(rgb[k]);
        text_ += ' ';
    }
    out("C\n");
}

void playlist::set_line_color() {
    if (last_color == line_color) return;
    stroke_first();
    write_color(line_rgb);
    last_color = line_color;
}

void playlist::moveto(const lpoint& p) {
    out_point(p, "M\n");
    has_point_ = true;
}

// ---- files ----

void playlist::openPS(const char* path) {
    QV_TRACE("playlist::openPS");
    if (file_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    }
    path_ = path ? path : "";
    temp_.clear();
    file_ = platform::create_temp(path_, temp_);
    if (!file_) {
        // The system's text follows on the exception's second line.
        throw rt_exception(("Can't create file " + path_).c_str(), rt_system);
    }
    text_.clear();
    for (const char* line : prolog) {
        if (line)
            out(line);
        else
            text_ += "%%Title: " + path_ + "\n";
    }
    path_open_ = has_point_ = false;
    font_.clear();
}

void playlist::closePS() {
    QV_TRACE("playlist::closePS");
    if (!file_) return;
    out("showpage\n% END\n");
    flush();
    bool bad = std::ferror(file_) != 0;
    bad = std::fclose(file_) != 0 || bad;
    file_ = nullptr;
    if (bad || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        std::remove(temp_.c_str());
        errno = e;
        throw rt_exception(("Write: " + path_).c_str(), rt_system);
    }
}

void playlist::replayPS(drawlist* list, const float window[4]) {
    if (!drawlist::empty(list)) replayPS1(list, window);
}

void playlist::exporteps(const char* name, int, int, drawlist* l0, drawlist* l1, drawlist* l2) {
    QV_TRACE("playlist::exporteps");
    std::string path = std::string(name ? name : "") + ".eps";
    openPS(path.c_str());
    replayPS(l0, pane_layout::plot_layer);
    if (l1 && l1->display_blocks() >= 1) replayPS(l1, pane_layout::grid_layer);
    if (l2 && l2->display_blocks() >= 1) replayPS(l2, pane_layout::label_layer);
    closePS();
}

void playlist::exportemf(const char*, int, int, drawlist*, drawlist*, drawlist*) {}

// ---- the replay ----

void playlist::replayPS1(drawlist* list, const float window[4]) {
    QV_TRACE("playlist::replayPS1");
    begin_replay(window, page_width, page_height);
    path_open_ = has_point_ = false;
    font_.clear();
    out("gsave\n");
    list->rewind();
    auto fpoint = [list] {
        float x = drawlist::bitsf(list->getword());
        float y = drawlist::bitsf(list->getword());
        return spoint{x, y};
    };
    // A filled polygon of several records (see put_points) is gathered whole
    // and filled as one path once its last record is read: filling the
    // records' pieces one by one would paint their fan.
    bool fill_open = false;  // the last record was a full polyfill record
    spointvector fill_points;
    auto same_bits = [](spoint a, spoint b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto close_fill = [&] {
        if (fill_open && map_polyline(fill_points, dpoints)) {
            set_line_color();
            out_point(dpoints[1], "N\n");
            for (int k = 2; k <= dpoints.count(); ++k) out_point(dpoints[k], "L\n");
            out("CF\n");
        }
        fill_open = false;
        fill_points.resize(0, 0);
    };
    for (;;) {
        int n = 0;
        int op = list->getheader(n);
        if (fill_open && op != dl::polyfill) close_fill();
        if (op == dl::end) break;
        int need = operand_words(op);
        if (need >= 0 && n != need) {  // a record of the wrong size is skipped whole
            for (int k = 0; k < n; ++k) list->getword();
            continue;
        }
        switch (op) {
        case dl::color: {
            std::uint32_t w = list->getword();
            int index = int(w & 0xFF);
            if (index != line_color) {
                stroke_first();
                take_rgb(line_rgb, index);
                write_color(line_rgb);
                line_color = fill_color = last_color = std::uint16_t(index);
                if (text_color == none) {
                    text_color = std::uint16_t(index);
                    std::memcpy(text_rgb, line_rgb, sizeof text_rgb);
                }
            }
            int width = int(w >> 24);
            if (width == 0) width = 1;
            if (width != line_width) {
                stroke_first();
                out_int(long(width) * width_unit());
                out(" setlinewidth\n");
                line_width = std::uint16_t(width);
            }
            break;
        }
        case dl::move: {
            stroke_first();
            pen = fpoint();
            lpoint d;
            if (finite(pen) && inside(pen, d)) moveto(d);
            break;
        }
        case dl::draw: {
            spoint b = fpoint(), p, q;
            int r = clip_float(clip, p, q, pen, b);
            if (r != 4) {
                set_line_color();
                if ((r & 1) || !has_point_) moveto(map(p));
                out_point(map(q), "L\n");
                path_open_ = true;
                has_point_ = !(r & 2);
            } else {
                has_point_ = false;
            }
            pen = b;
            break;
        }
        case dl::line: {
            stroke_first();
            spoint a = fpoint(), b = fpoint(), p, q;
            if (clip_float(clip, p, q, a, b) != 4) {
                set_line_color();
                out_point(map(p), "M ");
                out_point(map(q), "LS\n");
            }
            pen = b;
            break;
        }
        case dl::rect:
        case dl::rectfill: {
            stroke_first();
            lbox r = read_rect(list);
            if (clip_rect(r)) {
                set_line_color();
                out_box(r, op == dl::rect ? "L CS\n" : "L CF\n");
            }
            break;
        }
        case dl::polyfill: {
            stroke_first();
            list->getfpoints(fpoints, n);
            if (n & 1) list->getword();
            const int count = fpoints.count();
            // A later record of the same polygon repeats its first point and
            // the last point of the record before.
            const bool continued = fill_open && count >= 3 && same_bits(fpoints[1], fill_points[1]) &&
                                   same_bits(fpoints[2], fill_points[fill_points.count()]);
            if (fill_open && !continued) close_fill();
            for (int k = continued ? 3 : 1; k <= count; ++k) fill_points.append(fpoints[k]);
            fill_open = true;
            if (n != 2 * dl::max_record_points) close_fill();  // the polygon's last record
            break;
        }
        case dl::poly: {
            stroke_first();
            list->getfpoints(fpoints, n);
            if (n & 1) list->getword();
            if (map_polyline(fpoints, dpoints)) {
                set_line_color();
                const int m = dpoints.count();
                out_point(dpoints[1], "M\n");
                for (int k = 2; k < m; ++k) out_point(dpoints[k], "L\n");
                out_point(dpoints[m], "LS\n");
            }
            break;
        }
        case dl::text: {
            if (n == 0) break;
            list->gettext(textbuf, n);
            stroke_first();
            lpoint anchor;
            // A text whose anchor is clipped away is not drawn: without a
            // current point there is nothing to place it at.
            if (textbuf.length == 0 || !finite(pen) || !inside(pen, anchor)) break;
            if (last_color != text_color) {
                write_color(text_rgb);
                last_color = text_color;
            }
            if (font_.empty()) {
                take_textstyle(std::uint32_t(40) << 16);
                font_ = "/Helvetica " + std::to_string(font_size) + " F\n";
                out(font_.c_str());
            }
            moveto(anchor);
            // The vertical justification moves the baseline by the font's
            // ascent (down, for 0 < v <= 1: a hanging text) or its descent
            // (up, for v < 0), as on the screen, so that a hanging line
            // clears the baseline above it.
            out_int(device_int(font_size * double(vjust) * font_extent(font_family, vjust >= 0)));
            text_ += ' ';
            out_fixed2(hjust);
            out(" (");
            for (int k = 0; k < textbuf.length; ++k) {
                auto c = static_cast<unsigned char>(textbuf.text[k]);
                if (c == '\\' || c == '(' || c == ')') {
                    text_ += '\\';
                    text_ += char(c);
                } else if (c < 32 || c > 126) {
                    char o[8];
                    std::snprintf(o, sizeof o, "\\%03o", c);
                    text_ += o;
                } else {
                    text_ += char(c);
                }
            }
            out(") ");
            out_int(text_angle);
            out(" S\n");
            break;
        }
        case dl::clipwin: {
            stroke_first();
            out_box(read_rect(list), "L closepath clip newpath\n");
            break;
        }
        case dl::unclip: {
            stroke_first();
            out("grestore gsave\n");
            // grestore brought back the colour, width and font of the
            // bracket's start: forget the colour, restore width and font.
            last_color = none;
            if (line_width != none) {
                out_int(long(line_width) * width_unit());
                out(" setlinewidth\n");
            }
            if (!font_.empty()) out(font_.c_str());
            break;
        }
        case dl::textstyle: {
            take_textstyle(list->getword());
            font_ = std::string(font_name(font_family)) + std::to_string(font_size) +
                    " F\n";
            out(font_.c_str());
            break;
        }
        case dl::justify: {
            hjust = drawlist::bitsf(list->getword());
            vjust = drawlist::bitsf(list->getword());
            if (!std::isfinite(hjust)) hjust = 0;
            if (!std::isfinite(vjust)) vjust = 0;
            break;
        }
        case dl::textcolor: {
            int index = int(list->getword() & 0xFF);
            if (index != text_color) {
                take_rgb(text_rgb, index);
                text_color = std::uint16_t(index);
            }
            break;
        }
        default: {
            if (const char* msg = unsupported(op)) {
                flush();
                TRAP(msg);
            }
            for (int k = 0; k < n; ++k) list->getword();
            break;
        }
        }
        if (text_.size() > 65536) flush();
    }
    stroke_first();
    out("grestore\n");
    flush();
}
