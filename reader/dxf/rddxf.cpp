// The DXF reader: group codes, the LAYER table and the entities that
// become segments and texts (see rddxf.h).
#include "reader/dxf/rddxf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <type_traits>

#include "base/runtime/rtcontext.h"

namespace {

constexpr double degree = std::numbers::pi / 180;

// A DXF error as the reading loops raise it; read() turns it into the result.
struct dxf_fault {
    std::string message;
    int line;
};

std::string trimmed(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool same_point(const dpoint3& a, const dpoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// The drawing's lines: LF, CR LF and a lone CR each end one line.
class rddxf::source {
public:
    explicit source(const std::string& bytes) : bytes_(bytes) {}
    // The next line; false at the end of the bytes.
    bool next(std::string& line) {
        if (at_ >= bytes_.size()) return false;
        std::size_t end = bytes_.find_first_of("\r\n", at_);
        if (end == std::string::npos) end = bytes_.size();
        // A line longer than any value of the format is kept to its start.
        line.assign(bytes_, at_, std::min<std::size_t>(end - at_, 65536));
        at_ = end;
        if (at_ < bytes_.size()) {
            bool cr = bytes_[at_++] == '\r';
            if (cr && at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
        }
        ++lines;
        return true;
    }
    int lines = 0;  // lines read so far

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

void rddxf::dxf_err(const std::string& message) const { throw dxf_fault{message, code_line_}; }

void rddxf::value_err(const std::string& message) const { throw dxf_fault{message, value_line_}; }

bool rddxf::next_item() {
    if (pushback_) {
        pushback_ = false;
        return true;
    }
    std::string line;
    if (!in_->next(line)) return false;
    std::string c = trimmed(line);
    code_line_ = in_->lines;
    int code = 0;
    auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), code);
    if (c.empty() || ec != std::errc() || end != c.data() + c.size()) dxf_err("Invalid group code '" + c.substr(0, 40) + "'");
    if (!in_->next(value_)) dxf_err("The file ends before the value of group " + std::to_string(code));
    code_ = code;
    value_line_ = in_->lines;
    return true;
}

namespace {
// The whole of a value as a number of type T (a leading '+' allowed); false
// when the value is empty, holds anything else, or is not finite.
template <class T>
bool whole_number(const std::string& s, T& v) {
    const char* b = s.data();
    if (!s.empty() && *b == '+') ++b;
    auto [end, ec] = std::from_chars(b, s.data() + s.size(), v);
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v)) return false;
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}
}  // namespace

double rddxf::real() const {
    std::string s = trimmed(value_);
    double v = 0;
    if (!whole_number(s, v)) value_err("Invalid number '" + s.substr(0, 40) + "' in group " + std::to_string(code_));
    return v;
}

long rddxf::integer() const {
    std::string s = trimmed(value_);
    long v = 0;
    if (!whole_number(s, v)) value_err("Invalid integer '" + s.substr(0, 40) + "' in group " + std::to_string(code_));
    return v;
}

double rddxf::bulge() const {
    // The tangent of a quarter of the sweep: a million is a sweep within 0.0003 degrees of a full turn.
    double b = real();
    if (std::abs(b) > 1e6) value_err("Bulge out of range");
    return b;
}

dpoint3 rddxf::get_xyz() {
    const int c = code_;
    // Coordinates beyond any drawing's scale would overflow the geometry made from them.
    auto coordinate = [this] {
        double v = real();
        if (std::abs(v) > 1e100) value_err("Coordinate out of range");
        return v;
    };
    dpoint3 p;
    p.x = coordinate();
    if (!next_item() || code_ != c + 10) dxf_err("Invalid Y-coord code");
    p.y = coordinate();
    if (next_item()) {
        if (code_ == c + 20)
            p.z = coordinate();
        else
            pushback_ = true;
    }
    return p;
}

int rddxf::lookup_layer(const std::string& name) {
    // Every name that begins with the digit 0 is the default layer.
    if (name.empty() || name[0] == '0') return 0;
    for (std::size_t k = 1; k < layers.size(); ++k)
        if (layers[k] == name) return int(k);
    // A layer the table does not list (or a drawing without a table) is a region all the same.
    layers.push_back(name);
    return int(layers.size() - 1);
}

void rddxf::sizer(const dpoint3& p) {
    box_[0] = std::min(box_[0], p.x);
    box_[1] = std::min(box_[1], p.y);
    box_[2] = std::max(box_[2], p.x);
    box_[3] = std::max(box_[3], p.y);
    size = std::max(box_[2] - box_[0], box_[3] - box_[1]);
    merge = 0.0001 * size;
}

int rddxf::put_line(const dpoint3& a, const dpoint3& b, int layer, int prev) {
    dxfsegment s;
    s.start = a;
    s.end = b;
    s.layer = layer;
    s.prev = prev;
    segments.push_back(s);
    int n = int(segments.size() - 1);
    if (prev > 0) segments[std::size_t(prev)].next = n;
    sizer(a);
    sizer(b);
    return n;
}

int rddxf::put_arc(const dpoint3& a, const dpoint3& b, const dpoint3& c, double radius, double angle, int layer,
                   int prev, double ratio) {
    dxfsegment s;
    s.start = a;
    s.end = b;
    s.centre = c;
    s.radius = radius;
    s.angle = angle;
    s.layer = layer;
    s.prev = prev;
    s.ratio = ratio;
    s.kind = ratio == 1 ? dxf_arc : dxf_ellipse;
    segments.push_back(s);
    int n = int(segments.size() - 1);
    if (prev > 0) segments[std::size_t(prev)].next = n;
    // The whole curve's reach widens the box, so that a drawing of arcs alone has a size.
    sizer({c.x - radius, c.y - radius, 0});
    sizer({c.x + radius, c.y + radius, 0});
    return n;
}

int rddxf::put_bulge(const dpoint3& a, const dpoint3& b, double bulge, int layer, int prev) {
    // A bulge whose arc departs from its chord by less than a billionth of it is the chord.
    if (std::abs(bulge) < 1e-9) return put_line(a, b, layer, prev);
    // The centre lies on the chord's normal; the sweep is four times the bulge's arc tangent.
    double f = (1 - bulge * bulge) / (4 * bulge);
    dpoint3 c{(a.x + b.x) / 2 + (a.y - b.y) * f, (a.y + b.y) / 2 + (b.x - a.x) * f, 0};
    double r = std::hypot(a.x - c.x, a.y - c.y);
    return put_arc(a, b, c, r, 4 * std::atan(bulge) / degree, layer, prev, 1);
}

void rddxf::put_polyline(const std::vector<dpoint3>& v, const std::vector<double>& bulges, bool closed, int layer) {
    const std::size_t n = v.size();
    int prev = 0, first = 0;
    for (std::size_t k = 0; k + 1 < n || (closed && k < n && n > 1); ++k) {
        const dpoint3& a = v[k];
        const dpoint3& b = v[(k + 1) % n];
        // A repeated vertex makes no segment.
        if (same_point(a, b)) continue;
        prev = put_bulge(a, b, bulges[k], layer, prev);
        if (!first) first = prev;
        if (k + 1 == n) segments[std::size_t(prev)].closes = true;
    }
    if (closed && first && prev != first && same_point(segments[std::size_t(prev)].end, segments[std::size_t(first)].start)) {
        segments[std::size_t(prev)].next = first;
        segments[std::size_t(first)].prev = prev;
        segments[std::size_t(prev)].closes = true;
    }
}

void rddxf::put_text(dxftext t) {
    std::size_t a = t.text.find_first_not_of(' ');
    std::string word;
    if (a != std::string::npos) {
        std::size_t b = t.text.find_first_of(" (", a);
        word = t.text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    }
    for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    t.bc_label = word == "VALUE" || word == "NATURAL" || word == "LOAD";
    t.point_label = word == "POINT";
    t.segment = 0;
    texts.push_back(std::move(t));
}

void rddxf::unconverted(const std::string& entity) {
    for (auto& s : skipped_)
        if (s.first == entity) {
            ++s.second;
            return;
        }
    skipped_.emplace_back(entity, 1);
}

bool rddxf::entity_group() {
    if (!next_item()) return false;
    if (code_ != 0) return true;
    pushback_ = true;
    return false;
}

void rddxf::read_line() {
    dpoint3 a, b;
    int layer = 0;
    while (entity_group()) {
        if (code_ == 8) layer = lookup_layer(value_);
        else if (code_ == 10) a = get_xyz();
        else if (code_ == 11) b = get_xyz();
    }
    if (!same_point(a, b)) put_line(a, b, layer, 0);
}

void rddxf::read_arc(bool circle) {
    const int at = in_->lines;
    dpoint3 c;
    double r = 0, a0 = 0, a1 = 360;
    int layer = 0;
    while (entity_group()) {
        if (code_ == 8) layer = lookup_layer(value_);
        else if (code_ == 10) c = get_xyz();
        else if (code_ == 40) r = real();
        else if (code_ == 50) a0 = real();
        else if (code_ == 51) a1 = real();
    }
    if (!(r > 0)) throw dxf_fault{circle ? "CIRCLE without a positive radius" : "ARC without a positive radius", at};
    if (!(std::abs(a0) < 1e6 && std::abs(a1) < 1e6)) throw dxf_fault{"ARC angle out of range", at};
    double sweep = circle ? 360 : std::fmod(a1 - a0, 360.0);
    if (sweep <= 0) sweep += 360;
    if (circle) a0 = 0;
    dpoint3 s{c.x + r * std::cos(a0 * degree), c.y + r * std::sin(a0 * degree), 0};
    dpoint3 e{c.x + r * std::cos((a0 + sweep) * degree), c.y + r * std::sin((a0 + sweep) * degree), 0};
    if (sweep == 360) e = s;
    put_arc(s, e, c, r, sweep, layer, 0, 1);
}

void rddxf::read_ellipse() {
    const int at = in_->lines;
    dpoint3 c, axis;
    double q = 1, t0 = 0, t1 = 2 * std::numbers::pi;
    int layer = 0;
    while (entity_group()) {
        if (code_ == 8) layer = lookup_layer(value_);
        else if (code_ == 10) c = get_xyz();
        else if (code_ == 11) axis = get_xyz();
        else if (code_ == 40) q = real();
        else if (code_ == 41) t0 = real();
        else if (code_ == 42) t1 = real();
    }
    double a = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (!(a > 0) || !(q > 0 && q <= 1)) throw dxf_fault{"ELLIPSE without a major axis and a ratio from 0 to 1", at};
    if (!(std::abs(t0) < 1e6 && std::abs(t1) < 1e6)) throw dxf_fault{"ELLIPSE parameter out of range", at};
    const double turn = 2 * std::numbers::pi, quarter = std::numbers::pi / 2;
    while (t1 <= t0) t1 += turn;
    if (t1 - t0 > turn) t1 = t0 + turn;
    double rho = std::atan2(axis.y, axis.x);
    double cr = std::cos(rho), sr = std::sin(rho);
    auto at_parameter = [&](double t) {
        double u = a * std::cos(t), v = q * a * std::sin(t);
        return dpoint3{c.x + cr * u - sr * v, c.y + sr * u + cr * v, 0};
    };
    // Pieces end at the axes' ends, so that no piece lies symmetric about an
    // axis (two end points alone would not fix such a piece's radii).
    std::vector<double> cuts{t0};
    const double margin = 1e-3;
    for (double k = std::ceil(t0 / quarter); k * quarter < t1; ++k)
        if (k * quarter > t0 + margin && k * quarter < t1 - margin) cuts.push_back(k * quarter);
    cuts.push_back(t1);
    int prev = 0, first = 0;
    for (std::size_t i = 1; i < cuts.size(); ++i) {
        dpoint3 s = at_parameter(cuts[i - 1]), e = at_parameter(cuts[i]);
        if (i + 1 == cuts.size() && t1 - t0 == turn) e = at_parameter(t0);
        if (q == 1)
            prev = put_arc(s, e, c, a, (cuts[i] - cuts[i - 1]) / degree, layer, prev, 1);
        else
            prev = put_arc(s, e, c, a, rho / degree, layer, prev, q);
        if (!first) first = prev;
        segments[std::size_t(prev)].group_first = first;
    }
}

void rddxf::read_lwpolyline() {
    std::vector<dpoint3> v;
    std::vector<double> bulges;
    int layer = 0;
    long flags = 0;
    while (entity_group()) {
        if (code_ == 8) layer = lookup_layer(value_);
        else if (code_ == 70) flags = integer();
        else if (code_ == 90) {
            // The announced count is only a hint: the vertices are counted as they come.
            long n = integer();
            if (n < 0) dxf_err("Negative vertex count");
            v.reserve(std::size_t(std::min(n, 100000L)));
        } else if (code_ == 10) {
            v.push_back(get_xyz());
            bulges.push_back(0);
        } else if (code_ == 42) {
            if (v.empty()) dxf_err("Bulge before any vertex");
            bulges.back() = bulge();
        }
    }
    put_polyline(v, bulges, flags & 1, layer);
}

void rddxf::read_polyline() {
    std::vector<dpoint3> v;
    std::vector<double> bulges;
    int layer = 0;
    long flags = 0;
    while (entity_group()) {
        if (code_ == 8) layer = lookup_layer(value_);
        else if (code_ == 70) flags = integer();
    }
    // The vertices, each its own entity, up to SEQEND (or another entity, left for the entity loop).
    while (next_item()) {
        if (code_ != 0) continue;
        std::string name = trimmed(value_);
        if (name == "SEQEND") break;
        if (name != "VERTEX") {
            pushback_ = true;
            break;
        }
        dpoint3 p;
        double bulge = 0;
        bool has_point = false;
        while (entity_group()) {
            if (code_ == 10) {
                p = get_xyz();
                has_point = true;
            } else if (code_ == 42) {
                bulge = this->bulge();
            }
        }
        if (!has_point) continue;
        v.push_back(p);
        bulges.push_back(bulge);
    }
    // A polygon or polyface mesh is a surface, not a boundary.
    if (flags & (16 | 64)) {
        unconverted("POLYLINE mesh");
        return;
    }
    put_polyline(v, bulges, flags & 1, layer);
}

void rddxf::read_text() {
    dxftext t;
    dpoint3 aligned;
    bool has_aligned = false;
    long across = 0, up = 0;
    while (entity_group()) {
        if (code_ == 1) t.text = value_;
        else if (code_ == 8) t.layer = lookup_layer(value_);
        else if (code_ == 10) t.position = get_xyz();
        else if (code_ == 40) t.height = real();
        else if (code_ == 72) across = integer();
        else if (code_ == 73) up = integer();
        else if (code_ == 11) {
            aligned = get_xyz();
            has_aligned = true;
        }
    }
    // A text justified other than left on its baseline stands at its alignment point.
    if ((across || up) && has_aligned) t.position = aligned;
    put_text(t);
}

void rddxf::read_mtext() {
    dxftext t;
    std::string chunks, last;
    while (entity_group()) {
        if (code_ == 1) last = value_;
        else if (code_ == 3) chunks += value_;
        else if (code_ == 8) t.layer = lookup_layer(value_);
        else if (code_ == 10) t.position = get_xyz();
        else if (code_ == 40) t.height = real();
    }
    chunks += last;
    // The formatting of the text is dropped: braces, the codes of fonts,
    // heights, colours and alignment (up to their ";"), the toggles of
    // underline, overline and strike-through; "\P" ends a line, "\~" is a
    // blank, and a backslash keeps any other character after it.  The lines
    // keep the text's position and so its order (ties keep the drawing's order).
    std::string line;
    auto end_line = [&] {
        dxftext piece = t;
        piece.text = line;
        put_text(piece);
        line.clear();
    };
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        char ch = chunks[k];
        if (ch == '{' || ch == '}') continue;
        if (ch != '\\' || k + 1 == chunks.size()) {
            line += ch;
            continue;
        }
        ch = chunks[++k];
        if (ch == 'P') {
            end_line();
        } else if (ch == '~') {
            line += ' ';
        } else if (std::string_view("LlOoKk").find(ch) != std::string_view::npos) {
        } else if (std::string_view("fFHACTQWpc").find(ch) != std::string_view::npos) {
            std::size_t semi = chunks.find(';', k);
            k = semi == std::string::npos ? chunks.size() : semi;
        } else if (ch == 'S') {
            // A stacked fraction "a^b;" reads as a/b.
            std::size_t semi = chunks.find(';', k);
            std::string frac = chunks.substr(k + 1, semi == std::string::npos ? std::string::npos : semi - k - 1);
            for (char& c : frac)
                if (c == '^' || c == '#') c = '/';
            line += frac;
            k = semi == std::string::npos ? chunks.size() : semi;
        } else {
            line += ch;
        }
    }
    if (!line.empty()) end_line();
}

void rddxf::skip_section() {
    while (next_item())
        if (code_ == 0 && trimmed(value_) == "ENDSEC") return;
}

void rddxf::read_tables() {
    bool in_layers = false, entry = false;
    while (next_item()) {
        if (code_ == 0) {
            std::string name = trimmed(value_);
            if (name == "ENDSEC") return;
            if (name == "TABLE") {
                if (!next_item() || code_ != 2) dxf_err("Illegal Group ID");
                in_layers = trimmed(value_) == "LAYER";
            } else if (name == "ENDTAB") {
                in_layers = false;
            }
            entry = in_layers && name == "LAYER";
        } else if (entry && code_ == 2) {
            // Entries are listed in table order; those of the default layer are not regions.
            if (!value_.empty() && value_[0] != '0') lookup_layer(value_);
        }
    }
}

void rddxf::read_entities() {
    while (next_item()) {
        if (code_ != 0) continue;
        std::string name = trimmed(value_);
        if (name == "ENDSEC") return;
        if (name == "LINE") read_line();
        else if (name == "ARC") read_arc(false);
        else if (name == "CIRCLE") read_arc(true);
        else if (name == "ELLIPSE") read_ellipse();
        else if (name == "LWPOLYLINE") read_lwpolyline();
        else if (name == "POLYLINE") read_polyline();
        else if (name == "TEXT") read_text();
        else if (name == "MTEXT") read_mtext();
        else if (name != "SEQEND" && name != "VIEWPORT") unconverted(name);
    }
}

bool rddxf::read(const std::string& bytes) {
    QV_TRACE("rddxf::read");
    source src(bytes);
    in_ = &src;
    try {
        if (bytes.compare(0, 18, "AutoCAD Binary DXF") == 0)
            throw dxf_fault{"A binary DXF file: save the drawing as ASCII DXF", 1};
        while (next_item()) {
            if (code_ != 0) continue;
            std::string name = trimmed(value_);
            if (name == "EOF") break;
            if (name != "SECTION") continue;
            if (!next_item() || code_ != 2) {
                if (FILE* log = current_context()->log_stream)
                    std::fprintf(log, "BAD SECTION HEAD (%d)%s\n", code_, value_.c_str());
                dxf_err("Illegal Group ID");
            }
            std::string section = trimmed(value_);
            if (section == "TABLES")
                read_tables();
            else if (section == "ENTITIES")
                read_entities();
            else
                skip_section();
        }
        if (segments.size() == 1) throw dxf_fault{"The drawing holds no lines, arcs or polylines", 0};
    } catch (const dxf_fault& f) {
        in_ = nullptr;
        result.errors = 1;
        result.line = f.line;
        result.message = f.line > 0 ? f.message + "\nat line " + std::to_string(f.line) : f.message;
        return false;
    }
    in_ = nullptr;
    // Texts from the top of the drawing down; equal heights keep the drawing's order.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const dxftext& a, const dxftext& b) { return a.position.y > b.position.y; });
    for (const auto& s : skipped_)
        result.notes.push_back(std::to_string(s.second) + " " + s.first + (s.second == 1 ? " entity" : " entities") +
                               " not converted");
    return true;
}
