// The DXF converter's second half: labels attached to segments, segments
// chained into boundary paths, and the script written (see rddxf.h).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <tuple>

#include "base/runtime/rtcontext.h"
#include "numeric/geometry/segment.h"
#include "reader/dxf/rddxf.h"

namespace {

constexpr double pi = std::numbers::pi, degree = pi / 180;

double distance3(const dpoint3& a, const dpoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// An angle brought into [0, 2 pi).
double wrap(double a) {
    a = std::fmod(a, 2 * pi);
    return a < 0 ? a + 2 * pi : a;
}

std::string upper_first_word(const std::string& text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    std::size_t b = text.find_first_of(" \t({", a);
    std::string w = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

// The sections that follow BOUNDARIES in a script drawn on layer "0".
bool after_boundaries(const std::string& text) {
    std::string w = upper_first_word(text);
    return w == "TIME" || w == "MONITORS" || w == "PLOTS" || w == "HISTORIES" || w == "SUMMARY" || w == "END";
}

// The variables a boundary-condition label sets, each with whether its
// condition is the default one ("NATURAL(u) = 0", which needs no end): the
// names inside "VALUE(...)", "NATURAL(...)", "LOAD(...)" and "CONTACT(...)".
std::vector<std::pair<std::string, bool>> label_conditions(const std::string& text) {
    std::string upper = text, bare;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char c : upper)
        if (c != ' ' && c != '\t') bare += c;
    std::vector<std::pair<std::string, bool>> out;
    for (const char* word : {"VALUE", "NATURAL", "LOAD", "CONTACT"}) {
        const std::string w = word;
        for (std::size_t at = upper.find(w); at != std::string::npos; at = upper.find(w, at + 1)) {
            // Whole words only ("NODEVALUE" is not VALUE).
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(upper[at - 1])) || upper[at - 1] == '_')) continue;
            std::size_t k = text.find_first_not_of(" \t", at + w.size());
            if (k == std::string::npos || text[k] != '(') continue;
            const std::size_t close = text.find(')', k);
            if (close == std::string::npos) continue;
            std::string name = text.substr(k + 1, close - k - 1);
            const std::size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
            if (a == std::string::npos) continue;
            name = name.substr(a, b - a + 1);
            std::string key;
            for (char c : name) key += char(std::toupper(static_cast<unsigned char>(c)));
            const bool natural_zero = bare == "NATURAL(" + key + ")=0" || bare == "LOAD(" + key + ")=0";
            out.emplace_back(name, natural_zero);
        }
    }
    return out;
}

}  // namespace

std::string rddxf::number(double x) const {
    // Values within rounding of zero at the drawing's scale are zero.
    if (std::abs(x) <= 1e-13 * std::max(size, 1e-300)) x = 0;
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 12);
    std::string s(buf, r.ptr);
    return s == "-0" ? "0" : s;
}

double rddxf::how_far(const dpoint3& p, int j) const {
    const dxfsegment& s = segments[std::size_t(j)];
    if (s.kind == dxf_line) return point_segment_distance3(p, s.start, s.end);
    double x = p.x - s.centre.x, y = p.y - s.centre.y;
    double from = std::atan2(s.start.y - s.centre.y, s.start.x - s.centre.x);
    double to = std::atan2(s.end.y - s.centre.y, s.end.x - s.centre.x);
    double at = std::atan2(y, x);
    // The arc's span and the point's offset along it, in the arc's own direction.
    double span, offset;
    if (s.kind == dxf_arc) {
        span = std::abs(s.angle) * degree;
        offset = s.angle >= 0 ? wrap(at - from) : wrap(from - at);
    } else {
        double d = wrap(to - from);
        bool ccw = d <= pi;
        span = ccw ? d : 2 * pi - d;
        offset = ccw ? wrap(at - from) : wrap(from - at);
    }
    if (offset > 0 && offset < span) {
        double a = s.radius, b = s.radius * s.ratio;
        if (s.kind == dxf_ellipse) {
            double t = s.angle * degree, c = std::cos(t), n = std::sin(t);
            double u = x * c + y * n, v = y * c - x * n;
            x = u;
            y = v;
        }
        double r = std::hypot(x, y);
        double e = std::sqrt(a * a * y * y + b * b * x * x);
        return e > 0 ? std::abs(1 - a * b / e) * r : a;
    }
    return std::min(distance3(p, s.start), distance3(p, s.end));
}

void rddxf::assign_bcs() {
    QV_TRACE("rddxf::assign_bcs");
    // A label belongs to the nearest segment of its layer within a hundred
    // text heights (a piece of an ellipse stands for the whole ellipse).
    for (dxftext& t : texts) {
        if (!t.bc_label && !t.point_label) continue;
        double unit = t.height > 0 ? t.height : 0.01 * (size > 0 ? size : 1);
        double best = 100 * unit;
        t.segment = 0;
        for (std::size_t j = 1; j < segments.size(); ++j) {
            if (segments[j].layer != t.layer) continue;
            double d = how_far(t.position, int(j));
            if (d < best) {
                best = d;
                t.segment = segments[j].group_first > 0 ? segments[j].group_first : int(j);
            }
        }
        if (!t.segment)
            result.notes.push_back("The label '" + t.text + "' is near no segment of its layer and is not written");
    }
}

void rddxf::reverse_chain(int head) {
    const std::size_t limit = segments.size();
    for (int j = head, steps = 0; j > 0 && std::size_t(steps) < limit; ++steps) {
        dxfsegment& s = segments[std::size_t(j)];
        std::swap(s.start, s.end);
        if (s.kind == dxf_arc) s.angle = -s.angle;
        int after = s.next;
        std::swap(s.prev, s.next);
        j = after;
    }
}

void rddxf::linkup() {
    QV_TRACE("rddxf::linkup");
    const int n = int(segments.size()) - 1;
    const std::size_t limit = segments.size();
    auto seg = [this](int j) -> dxfsegment& { return segments[std::size_t(j)]; };
    auto near = [this](const dpoint3& a, const dpoint3& b) { return distance3(a, b) <= merge; };
    auto head_of = [&](int j) {
        for (std::size_t steps = 0; seg(j).prev > 0 && steps < limit; ++steps) j = seg(j).prev;
        return j;
    };
    auto tail_of = [&](int j) {
        for (std::size_t steps = 0; seg(j).next > 0 && steps < limit; ++steps) j = seg(j).next;
        return j;
    };
    auto link = [&](int a, int b) {
        seg(a).next = b;
        seg(b).prev = a;
    };
    // Every end point by x, so that the ends near a point are found without
    // a pass over the whole table (reversing a segment swaps its ends but
    // keeps the set of points).
    struct endpoint {
        double x;
        int segment;
    };
    std::vector<endpoint> ends;
    ends.reserve(2 * std::size_t(n));
    for (int j = 1; j <= n; ++j) {
        ends.push_back({seg(j).start.x, j});
        ends.push_back({seg(j).end.x, j});
    }
    std::sort(ends.begin(), ends.end(),
              [](const endpoint& a, const endpoint& b) { return a.x < b.x || (a.x == b.x && a.segment < b.segment); });
    // The lowest-numbered segment of the layer, other than the chain's own
    // ends, that passes the test and has an end within reach of p.
    auto find = [&](const dpoint3& p, int layer, int head, int tail, auto test) {
        auto from = std::lower_bound(ends.begin(), ends.end(), p.x - merge,
                                     [](const endpoint& e, double x) { return e.x < x; });
        int best = 0;
        for (auto e = from; e != ends.end() && e->x <= p.x + merge; ++e) {
            int j = e->segment;
            if ((best && j >= best) || j == head || j == tail || seg(j).layer != layer || seg(j).written) continue;
            if (test(seg(j))) best = j;
        }
        return best;
    };
    // A segment drawn twice (the same curve between the same ends, either
    // way round) is one boundary: the later copies are left out.  Arcs are
    // compared counterclockwise, lines with their ends in order.
    std::vector<int> single;
    for (int j = 1; j <= n; ++j)
        if (seg(j).prev == 0 && seg(j).next == 0) single.push_back(j);
    auto key = [&](int j) {
        const dxfsegment& s = seg(j);
        dpoint3 a = s.start, b = s.end;
        double sweep = s.angle;
        if (s.kind == dxf_arc ? sweep < 0 : std::tie(b.x, b.y, b.z) < std::tie(a.x, a.y, a.z)) {
            std::swap(a, b);
            if (s.kind == dxf_arc) sweep = -sweep;
        }
        return std::make_tuple(s.layer, s.kind, a.x, a.y, a.z, b.x, b.y, b.z, s.centre.x, s.centre.y, sweep, s.ratio);
    };
    // Equal keys keep the drawing's order, so the first of a run of copies stays.
    std::stable_sort(single.begin(), single.end(), [&](int a, int b) { return key(a) < key(b); });
    int copies = 0;
    for (std::size_t k = 1; k < single.size(); ++k)
        if (key(single[k]) == key(single[k - 1])) {
            seg(single[k]).written = true;
            ++copies;
        }
    if (copies)
        result.notes.push_back(std::to_string(copies) +
                               (copies == 1 ? " segment drawn twice is taken once" : " segments drawn twice are taken once"));
    for (int i = 1; i <= n; ++i) {
        if (seg(i).written) continue;                       // a copy left out
        if (seg(i).prev > 0 && seg(i).next > 0) continue;  // inside a chain or on a closed one
        int head = head_of(i), tail = tail_of(i);
        if (seg(head).prev > 0) continue;                   // closed already
        const int layer = seg(i).layer;
        for (;;) {
            // The chain closes on itself (one circle or arc alone does too; one line does not).
            if (near(seg(tail).end, seg(head).start) && (tail != head || seg(head).kind != dxf_line)) {
                link(tail, head);
                seg(tail).closes = true;
                break;
            }
            // Another open chain of the layer that continues this one: one
            // that starts where it ends, then one that ends there (reversed),
            // then the same at its start.
            const dpoint3 end = seg(tail).end, start = seg(head).start;
            if (int j = find(end, layer, head, tail, [&](const dxfsegment& s) { return s.prev == 0 && near(end, s.start); })) {
                link(tail, j);
                tail = tail_of(j);
            } else if (int j2 = find(end, layer, head, tail,
                                     [&](const dxfsegment& s) { return s.next == 0 && near(end, s.end); })) {
                int h = head_of(j2);
                reverse_chain(h);
                link(tail, j2);
                tail = h;
            } else if (int j3 = find(start, layer, head, tail,
                                     [&](const dxfsegment& s) { return s.next == 0 && near(start, s.end); })) {
                int h = head_of(j3);
                link(j3, head);
                head = h;
            } else if (int j4 = find(start, layer, head, tail,
                                     [&](const dxfsegment& s) { return s.prev == 0 && near(start, s.start); })) {
                int t = tail_of(j4);
                reverse_chain(j4);
                link(j4, head);
                head = t;
            } else {
                break;
            }
        }
    }
}

std::string rddxf::write_layers() {
    QV_TRACE("rddxf::write_layers");
    std::string out;
    const std::size_t limit = segments.size();
    int region = 0;
    // A label's condition holds on its own segment only: the variables whose
    // condition now holds are given the default again where the labelled
    // segment ends, unless the next segment has a label of its own for them,
    // and at the start of the next path.
    std::vector<std::string> held;
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
               });
    };
    auto labelled = [&](int segment) {
        std::vector<std::pair<std::string, bool>> all;
        for (const dxftext& x : texts)
            if (x.segment == segment && x.bc_label)
                for (const auto& c : label_conditions(x.text)) all.push_back(c);
        return all;
    };
    // Ends every held condition that the segment (0: none) does not set again.
    auto end_held = [&](int segment) {
        const auto next = segment > 0 ? labelled(segment) : std::vector<std::pair<std::string, bool>>{};
        std::vector<std::string> kept;
        for (const std::string& v : held) {
            if (std::any_of(next.begin(), next.end(), [&](const auto& c) { return same(c.first, v); }))
                kept.push_back(v);
            else
                out += "    NATURAL(" + v + ") = 0\n";
        }
        held = kept;
    };
    for (std::size_t L = 0; L < layers.size(); ++L) {
        bool any = false;
        for (std::size_t j = 1; j < segments.size() && !any; ++j) any = segments[j].layer == int(L);
        if (!any) {
            for (const dxftext& t : texts)
                if (L > 0 && int(L) == t.layer && !t.bc_label && !t.point_label) {
                    result.notes.push_back("The layer '" + layers[L] + "' holds text but no boundary and is not written");
                    break;
                }
            continue;
        }
        // The region's name in quotes that it does not hold itself.
        const std::string& name = layers[L];
        char q = name.find('\'') == std::string::npos ? '\'' : '"';
        std::string shown;
        for (char c : name)
            if (c != q) shown += c;
        out += "  REGION " + std::to_string(++region) + " " + q + shown + q + "\n";
        if (L > 0)
            for (const dxftext& t : texts)
                if (t.layer == int(L) && !t.bc_label && !t.point_label) out += "    " + t.text + "\n";
        for (std::size_t s = 1; s < segments.size(); ++s) {
            if (segments[s].layer != int(L) || segments[s].written) continue;
            // The chain's head; on a closed chain, s itself.
            int head = int(s);
            for (std::size_t steps = 0; segments[std::size_t(head)].prev > 0 && steps < limit; ++steps) {
                head = segments[std::size_t(head)].prev;
                if (head == int(s)) break;
            }
            bool closed = segments[std::size_t(head)].prev > 0;
            const dxfsegment& h = segments[std::size_t(head)];
            out += "    start(" + number(h.start.x) + "," + number(h.start.y) + ")\n";
            // Conditions of the last path do not reach into this one.
            end_held(head);
            int t = head;
            for (std::size_t steps = 0; t > 0 && steps < limit; ++steps) {
                dxfsegment& e = segments[std::size_t(t)];
                std::string after;
                for (const dxftext& x : texts) {
                    if (x.segment != t) continue;
                    if (x.bc_label || distance3(x.position, e.start) < distance3(x.position, e.end))
                        out += "    " + x.text + "\n";
                    else
                        after += "    " + x.text + "\n";
                }
                for (const auto& label : labelled(t)) {
                    const std::string& v = label.first;
                    std::erase_if(held, [&](const std::string& w) { return same(w, v); });
                    if (!label.second) held.push_back(v);
                }
                const bool closing = closed && e.next == head;
                auto to = [&](const dpoint3& p) {
                    return closing ? std::string("to close") : "to (" + number(p.x) + "," + number(p.y) + ")";
                };
                if (e.kind == dxf_line) {
                    out += "    line " + to(e.end) + "\n";
                } else if (e.kind == dxf_arc) {
                    out += "    arc(center=" + number(e.centre.x) + "," + number(e.centre.y) + ") ";
                    if (e.start.x == e.end.x && e.start.y == e.end.y) {
                        // A full circle.
                        out += "angle=" + number(e.angle) + "\n";
                    } else {
                        // Pieces of at most 120 degrees, each the shorter way to its end.
                        int pieces = std::max(1, int(std::ceil(std::abs(e.angle) / 120)));
                        double a0 = std::atan2(e.start.y - e.centre.y, e.start.x - e.centre.x);
                        double r = std::hypot(e.start.x - e.centre.x, e.start.y - e.centre.y);
                        for (int k = 1; k < pieces; ++k) {
                            double a = a0 + e.angle * degree * k / pieces;
                            out += "to (" + number(e.centre.x + r * std::cos(a)) + "," +
                                   number(e.centre.y + r * std::sin(a)) + ") ";
                        }
                        out += to(e.end) + "\n";
                    }
                } else {
                    out += "    arc(center=" + number(e.centre.x) + "," + number(e.centre.y);
                    if (e.angle != 0) out += " rotate=" + number(e.angle);
                    out += ") " + to(e.end) + "\n";
                }
                out += after;
                e.written = true;
                t = e.next;
                if (t == head) break;
                if (t > 0) end_held(t);
            }
            if (!closed)
                result.notes.push_back("On layer '" + name + "' the path from (" + number(h.start.x) + "," +
                                       number(h.start.y) + ") is not closed");
        }
    }
    return out;
}

std::string rddxf::script(const dxf_options& options) {
    QV_TRACE("rddxf::script");
    if (options.ask_merge && size > 0) {
        double m = merge;
        if (options.ask_merge(m, 0.000001 * size, 0.01 * size) && std::isfinite(m) && m >= 0) merge = m;
    }
    assign_bcs();
    linkup();
    // The script text of layer "0", split where the sections after BOUNDARIES begin.
    std::vector<const dxftext*> body;
    for (const dxftext& t : texts)
        if (t.layer == 0 && !t.bc_label && !t.point_label) body.push_back(&t);
    std::size_t split = body.size();
    for (std::size_t k = 0; k < body.size(); ++k)
        if (after_boundaries(body[k]->text)) {
            split = k;
            break;
        }
    std::string out;
    for (std::size_t k = 0; k < split; ++k) out += body[k]->text + "\n";
    out += "BOUNDARIES\n";
    out += write_layers();
    for (std::size_t k = split; k < body.size(); ++k) out += body[k]->text + "\n";
    return out;
}

namespace {

// The whole of a file; false when it cannot be read.
bool slurp(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return !in.bad();
}

bool exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// Converts the drawing into base + ".pde" (or the name the options choose).
dxf_result convert_file(rddxf& c, const std::string& drawing, const std::string& base, const dxf_options& options) {
    dxf_result& r = c.result;
    std::string bytes;
    if (!slurp(drawing, bytes)) {
        r.errors = 1;
        r.message = "Can't open file " + drawing;
        return r;
    }
    c.read(bytes);
    // What was read before an error is still written, so that the user can see where it stopped.
    if (c.segments.size() == 1) return r;
    std::string text = c.script(options);
    std::string name = base + ".pde";
    bool fresh = false;
    if (exists(name)) {
        dxf_existing choice = options.on_existing ? options.on_existing(name) : dxf_existing::new_name;
        if (choice == dxf_existing::cancel) {
            r.errors = 1;
            r.message = "The script " + name + " exists and was kept; no script was written";
            return r;
        }
        fresh = choice == dxf_existing::new_name;
    }
    FILE* f = nullptr;
    if (fresh) {
        // The first free name; "x" opens only a file that did not exist, so no other file is replaced.
        for (int k = 1; k < 10000 && !f; ++k) {
            name = base + "_" + std::to_string(k) + ".pde";
            f = std::fopen(name.c_str(), "wbx");
            if (!f && errno != EEXIST) break;
        }
        r.renamed = f != nullptr;
    } else {
        f = std::fopen(name.c_str(), "wb");
    }
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        r.errors = 1;
        r.message = "Can't Open PDE Output File " + name;
        r.renamed = false;
        return r;
    }
    r.script = name;
    return r;
}

}  // namespace

dxf_result rddxf::scan_dxf(const std::string& base, const std::string& folder, const dxf_options& options) {
    QV_TRACE("rddxf::scan_dxf");
    return convert_file(*this, folder + base + ".dxf", folder + base, options);
}

dxf_result rddxf::convert(const std::string& path, const dxf_options& options) {
    QV_TRACE("rddxf::convert");
    // The script's name is the drawing's without its extension.
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    rddxf c;
    return convert_file(c, path, base, options);
}

bool rddxf::convert(const std::string& path, std::string& script, std::string& error, const dxf_options& options) {
    dxf_result r = convert(path, options);
    script = r.script;
    error = r.message;
    return r.errors == 0;
}
