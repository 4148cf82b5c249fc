// Encapsulated PostScript replay of display lists.
#include "drawing/playlist.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/palette.h"

// Writes display lists as an Encapsulated PostScript file, acting as the device that listdecoder
// draws on. openPS writes the prolog, replayPS1 brackets each list in gsave and grestore, and
// closePS ends the page and commits the file. Output gathers in text_ and goes out in blocks.
// Successive draw records share one open path, and last_color, line_width and font_ mirror what
// the file has set, so commands are written only on a change; code that alters the file's graphics
// state must keep these in step.
int color_mode = 6;

namespace {

// The file's message for a record it cannot replay, else null.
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
    case 32: return "EMF clipwinp";
    default: return listdecoder::unsupported_record(op);
    }
}

// The operators defined here are the ones the methods below emit, so both must change together.
// The scale makes a unit a tenth of a point: 7200 by 5400 units fill the bounding box. S moves the
// text down by its first operand and left by the second times the string's width, both along the
// rotated axes.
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

playlist::~playlist() = default;

// PostScript wants components from 0 to 1: 0xFF7D39 becomes 1, 0.49 and 0.22 when written with two
// decimals.
void playlist::take_rgb(float rgb[3], int index) const {
    std::uint32_t c = pal->rgb(index);
    rgb[0] = float(c >> 16) / 255;
    rgb[1] = float((c >> 8) & 0xFF) / 255;
    rgb[2] = float(c & 0xFF) / 255;
}

// ---- output ----

void playlist::out_int(long v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    text_.append(b, r.ptr);
}

void playlist::out_fixed2(double v) {
    // PostScript has no number syntax for the "nan" or "inf" that to_chars would write.
    if (!std::isfinite(v)) v = 0;
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 2);
    for (long k = r.ptr - b; k < 4; ++k) text_ += ' ';
    text_.append(b, r.ptr);
}

void playlist::out_point(const lpoint& p, const char* op) {
    out_int(p.x);
    text_ += ' ';
    // Device y grows downward and PostScript y upward, so y is flipped here, at the one place
    // where points are written.
    out_int(long(page_height) - p.y);
    text_ += ' ';
    text_ += op;
    if (text_.size() > 65536) flush();
}

// The caller's end string supplies the operator of the fourth corner and whatever finishes the
// path.
void playlist::out_box(const lbox& r, const char* end) {
    out_point({r.xmin, r.ymin}, "N ");
    out_point({r.xmax, r.ymin}, "L ");
    out_point({r.xmax, r.ymax}, "L ");
    out_point({r.xmin, r.ymax}, end);
}

void playlist::flush() {
    // Without an open file the text stays in the buffer.
    if (!file_ || text_.empty()) return;
    std::fwrite(text_.data(), 1, text_.size(), file_);
    text_.clear();
}

// PostScript strokes a whole path with the colour and width in force at the stroke, so an open
// path must be painted before either changes. Stroking also clears the current point, hence
// has_point_ is dropped and the next draw starts with a moveto.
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

// Texts and lines share the file's single current colour; this brings the line colour back after a
// text has changed it.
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
    out_.discard();
    path_ = path ? path : "";
    file_ = out_.open(path_) ? out_.stream() : nullptr;
    if (!file_) {
        // The system's text (or what was refused) follows on the exception's second line.
        errno = out_.error();
        rt_exception e(("Can't create file " + path_).c_str(), rt_system);
        e.message = "Can't create file " + path_ + "\n" + out_.reason();
        throw e;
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
    // Cleared before the commit, so after a failure the object counts as closed and another
    // closePS returns at once.
    file_ = nullptr;
    if (!out_.commit()) {
        errno = out_.error();
        throw rt_exception(("Write: " + path_).c_str(), rt_system);
    }
}

void playlist::replayPS(drawlist* list, const float window[4]) {
    if (!drawlist::empty(list)) replayPS1(list, window);
}

// The layers are written in order, so a later one paints over an earlier one. The first goes
// through replayPS's own emptiness test, the other two need at least one display block as well.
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
    // Each list starts afresh, because the grestore of the list before has undone its colour,
    // width and font.
    line_color = text_color = last_color = line_width = none;
    for (int k = 0; k < 3; ++k) line_rgb[k] = text_rgb[k] = 0;
    path_open_ = has_point_ = false;
    font_.clear();
    out("gsave\n");
    decode(*list, *this);
    // Has to precede grestore, which would throw away a path not yet stroked.
    stroke_first();
    out("grestore\n");
    flush();
}

// ---- the device's primitives ----

void playlist::set_color(int index, int width) {
    if (index != line_color) {
        stroke_first();
        take_rgb(line_rgb, index);
        write_color(line_rgb);
        line_color = last_color = std::uint16_t(index);
        // Until a text-colour record arrives, texts take the first line colour of the list; later
        // line colours do not change it.
        if (text_color == none) {
            text_color = std::uint16_t(index);
            std::memcpy(text_rgb, line_rgb, sizeof text_rgb);
        }
    }
    if (width != line_width) {
        stroke_first();
        out_int(long(width) * width_unit());
        out(" setlinewidth\n");
        line_width = std::uint16_t(width);
    }
}

// Only remembers the colour; text writes it when a string needs it, so no open path is disturbed.
void playlist::set_text_color(int index) {
    if (index != text_color) {
        take_rgb(text_rgb, index);
        text_color = std::uint16_t(index);
    }
}

void playlist::set_font() {
    // Kept as well as written, so unclip can repeat it. Family 0 at size 135 gives "/Helvetica 135
    // F".
    font_ = std::string(font_name(font_family)) + std::to_string(font_size) + " F\n";
    out(font_.c_str());
}

void playlist::draw(const clipped_segment& s) {
    // Must come before has_point_ is tested, since a colour change strokes the path and clears
    // that flag.
    set_line_color();
    if (s.cut_start || !has_point_) moveto(s.from);
    out_point(s.to, "L\n");
    path_open_ = true;
    // After a cut end the file's point lies on the clip edge, not at the pen, so the next segment
    // needs its own moveto.
    has_point_ = !s.cut_end;
}

void playlist::line(const lpoint& from, const lpoint& to) {
    set_line_color();
    out_point(from, "M ");
    out_point(to, "LS\n");
}

void playlist::rect(const lbox& r, bool filled) {
    lbox box = r;
    if (!clip_rect(box)) return;  // a box given right to left or top to bottom is empty
    set_line_color();
    out_box(box, filled ? "L CF\n" : "L CS\n");
}

// The last point carries the stroke: three points are written with M, L and LS. For a single point
// the loop is empty and LS draws back to the same place.
void playlist::polyline(const lpointvector& p) {
    set_line_color();
    const int m = p.count();
    out_point(p[1], "M\n");
    for (int k = 2; k < m; ++k) out_point(p[k], "L\n");
    out_point(p[m], "LS\n");
}

void playlist::polygon(const lpointvector& p) {
    set_line_color();
    out_point(p[1], "N\n");
    for (int k = 2; k <= p.count(); ++k) out_point(p[k], "L\n");
    out("CF\n");
}

// Changes the colour without stroke_first, relying on decode to call end_path before each text.
// The operands for S follow the moveto: vertical shift, horizontal fraction, string, angle. At
// size 135 in family 0, a vjust of 1 shifts by 135 * 0.931, truncated to 125.
void playlist::text(const lpoint& anchor, const bstring& s) {
    if (last_color != text_color) {
        write_color(text_rgb);
        last_color = text_color;
    }
    if (font_.empty()) {
        default_text_style();
        set_font();
    }
    moveto(anchor);
    // The vertical justification moves the baseline by the font's ascent
    // (down, for 0 < v <= 1: a hanging text) or its descent (up, for v < 0),
    // as on the screen, so that a hanging line clears the baseline above it.
    out_int(device_int(font_size * double(vjust) * font_extent(font_family, vjust >= 0)));
    text_ += ' ';
    // The fraction of the string's width to move left: 0 starts at the anchor, 0.5 centres on it
    // and 1 ends there.
    out_fixed2(hjust);
    out(" (");
    for (int k = 0; k < s.length; ++k) {
        auto c = static_cast<unsigned char>(s.text[k]);
        // A bare parenthesis or backslash could end the string early or change its meaning.
        if (c == '\\' || c == '(' || c == ')') {
            text_ += '\\';
            text_ += char(c);
        } else if (c < 32 || c > 126) {
            // Three octal digits are always written, so a digit following in the text is not taken
            // into the escape: byte 233 becomes \351.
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
}

// clip leaves its path in place, so newpath is needed to keep the box out of the next figure.
void playlist::clip_window(const lbox& r) { out_box(r, "L closepath clip newpath\n"); }

void playlist::unclip() {
    // A PostScript clip can only shrink, so it is widened by returning to the saved state. The new
    // gsave keeps the pair balanced for the closing grestore of replayPS1.
    out("grestore gsave\n");
    // grestore brought back the colour, width and font of the bracket's
    // start: forget the colour, restore width and font.
    last_color = none;
    if (line_width != none) {
        out_int(long(line_width) * width_unit());
        out(" setlinewidth\n");
    }
    if (!font_.empty()) out(font_.c_str());
}

void playlist::check_record(int op) {
    if (const char* msg = unsupported(op)) {
        // Hands over the text gathered so far before the error leaves the replay.
        flush();
        TRAP(msg);
    }
}
