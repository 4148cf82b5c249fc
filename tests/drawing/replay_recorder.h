// Test helper: a replay device that writes each primitive the list decoder
// gives as a line of text, in device units, so a test reads what a list
// draws (lines, texts with their justification and angle, colours).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "drawing/drawlist.h"
#include "drawing/listdecoder.h"

namespace replay_test {

inline std::string pt(const lpoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
inline std::string box(const lbox& r) { return pt({r.xmin, r.ymin}) + " " + pt({r.xmax, r.ymax}); }

// A device that writes each call as a line of text; it refuses one opcode.
class recorder : public listdecoder, public replay_device {
public:
    recorder() : listdecoder(6) {}
    int refused = -1;
    std::vector<std::string> calls;

    // Replays a list onto a device of 1000 by 1000 units at the whole window,
    // so that (x, y) maps to (1000 x, 1000 - 1000 y).
    void replay(drawlist& d) {
        const float whole[4] = {0, 0, 1, 1};
        calls.clear();
        begin_replay(whole, 1000, 1000);
        decode(d, *this);
    }

    void set_color(int index, int width) override { log("color " + std::to_string(index) + " " + std::to_string(width)); }
    void set_text_color(int index) override { log("textcolor " + std::to_string(index)); }
    void set_font() override {
        log("font family " + std::to_string(font_family) + " size " + std::to_string(font_size) + " bits " +
            std::to_string(style_bits) + " angle " + std::to_string(text_angle));
    }
    void end_path() override { log("end"); }
    void move(const lpoint& at) override { log("move " + pt(at)); }
    void draw(const clipped_segment& s) override {
        log(std::string("draw ") + (s.cut_start ? "cut " : "") + pt(s.from) + " " + pt(s.to) + (s.cut_end ? " cut" : ""));
    }
    void draw_hidden() override { log("hidden"); }
    void line(const lpoint& from, const lpoint& to) override { log("line " + pt(from) + " " + pt(to)); }
    void rect(const lbox& r, bool filled) override { log((filled ? "rectfill " : "rect ") + box(r)); }
    void ellipse(const lbox& r, bool filled) override { log((filled ? "ellipsefill " : "ellipse ") + box(r)); }
    void arc(const lbox& r, float a0, float a1, bool filled) override {
        std::ostringstream s;
        s << (filled ? "arcfill " : "arc ") << box(r) << " " << a0 << " " << a1;
        log(s.str());
    }
    void polyline(const lpointvector& p) override { log("polyline" + points(p)); }
    void polygon(const lpointvector& p) override { log("polygon" + points(p)); }
    void text(const lpoint& anchor, const bstring& s) override {
        std::ostringstream o;
        o << "text " << pt(anchor) << " '" << std::string(s.text, std::size_t(s.length)) << "' " << hjust << " "
          << vjust << " angle " << text_angle;
        log(o.str());
    }
    void clip_window(const lbox& r) override { log("clip " + box(r)); }
    void unclip() override { log("unclip"); }
    void check_record(int op) override {
        log("check " + std::to_string(op));
        if (op == refused) TRAP("refused");
    }

private:
    void log(const std::string& s) { calls.push_back(s); }
    // Short polygons in full; long ones as the count and the first and last point.
    static std::string points(const lpointvector& p) {
        std::string s;
        if (p.count() > 4) return " " + std::to_string(p.count()) + " from " + pt(p[1]) + " to " + pt(p[p.count()]);
        for (int k = 1; k <= p.count(); ++k) s += " " + pt(p[k]);
        return s;
    }
};

}  // namespace replay_test
