// The transfer reader: the file's tokens, its sections, the material groups
// of its mesh joined again, and the evaluation of its items.
#include "plots/exports/transferread.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/openwatch.h"
#include "base/text/textfile.h"
#include "domain/domain.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/bounds.h"

transfer_file::transfer_file()
    : mesh_domain(std::make_unique<domain>()),
      mesh(std::make_unique<compmesh>(nullptr, meshbasis::selector(0), false, true)) {
    mesh->dom = mesh_domain.get();
    init_bounds(mesh_domain->bounds);
    stored = mesh.get();
}

transfer_file::~transfer_file() = default;

int transfer_file::find(eval_records& e, double x, double y, double z) {
    if (!e.find_point || mesh->NCELLS < 1) return 0;
    cell_point& r = *e.find_point;
    r.set_element(&e.find_record);
    r.point[0] = x, r.point[1] = y, r.point[2] = z;
    int c = mesh->cellfinder.find_cell(r, 0.001);
    return c > 0 ? c : 0;
}

bool transfer_file::holds(eval_records& e, int c) {
    cell_point& r = *e.find_point;
    mesh->load_cell(e.find_record, c);
    r.locate(r.point, 1e-6);
    double least = r.natural[0];
    for (int k = 1; k <= mesh->cell_dim; ++k) least = std::min(least, r.natural[k]);
    return least >= -1e-6;
}

int transfer_file::other_side(eval_records& e, int c, int group) {
    auto in_group = [&](int d) { return d >= 1 && d <= cell_group.count() && cell_group[d] == group; };
    const int v = mesh->vertex_count();
    double natural[4];
    for (int k = 0; k < 4; ++k) natural[k] = e.find_point->natural[k];
    // Across a side the point lies on.
    for (int k = 1; k <= v; ++k)
        if (natural[k - 1] <= 1e-7) {
            int n = mesh->NABOR(c, k);
            if (n > 0 && in_group(n) && holds(e, n)) return n;
        }
    // At a vertex: a cell of the wanted group around a copy of that node.
    for (int j = 1; j <= v; ++j) {
        if (natural[j - 1] < 1 - 1e-7) continue;
        int node = mesh->NODIX(c, j);
        if (node > numbering.node_number.count()) break;
        auto it = copies_.find(numbering.node_number[node]);
        if (it == copies_.end()) break;
        for (int w : it->second) {
            const lvector& cells = mesh->NODECELLS[w];
            for (int i = 1; i <= cells.count(); ++i)
                if (in_group(cells[i]) && holds(e, cells[i])) return cells[i];
        }
    }
    holds(e, c);  // none: the finder's cell, placed again
    return c;
}

int transfer_file::locate(double x, double y, double z) {
    eval_records& e = records();
    int c = find(e, x, y, z);
    return c > 0 ? load(e, c, x, y, z) : 0;
}

int transfer_file::locate_near(int run_cell, int run_region, double x, double y, double z) {
    eval_records& e = records();
    if (!e.find_point) return 0;
    // The region's material (its row in the file) is the group the point should read.
    const bool has_row = run_region >= 1 && std::size_t(run_region) <= region_rows.size() &&
                         region_rows[std::size_t(run_region - 1)].size() >= 4;
    const int group = has_row ? region_rows[std::size_t(run_region - 1)][3] : 0;
    auto wrong_side = [&](int c) { return group > 0 && c <= cell_group.count() && cell_group[c] != group; };
    // The stored cell of the run's cell (numbers kept since the import; a
    // regridded run's cells are checked like any other).
    if (run_cell >= 1 && run_cell <= stored_cell_.count() && stored_cell_[run_cell] > 0) {
        int c = stored_cell_[run_cell];
        cell_point& r = *e.find_point;
        r.set_element(&e.find_record);
        r.point[0] = x, r.point[1] = y, r.point[2] = z;
        if (!wrong_side(c) && holds(e, c)) return load(e, c, x, y, z);
    }
    int c = find(e, x, y, z);
    if (c <= 0) return 0;
    if (!copies_.empty() && wrong_side(c)) c = other_side(e, c, group);
    return load(e, c, x, y, z);
}

int transfer_file::load(eval_records& e, int c, double x, double y, double z) {
    cell_point& r = *e.find_point;
    // The finder and holds() leave the cell they placed the point in loaded.
    if (e.find_record.cell != c) mesh->load_cell(e.find_record, c);
    fem::load_cell(e.element, e.find_record);
    e.point.set_natural(r.natural);
    e.point.x = x, e.point.y = y, e.point.z = z;
    // A point on a node of the cell (to rounding) takes the node's own value.
    e.at_node = 0;
    const meshbasis::selector b = mesh->basis;
    for (int j = 1; j <= mesh->nodes_per_cell && e.at_node == 0; ++j) {
        const double* ref = meshbasis::node_coords[b][j];
        double gap = 0;
        for (int k = 0; k < 4; ++k) gap = std::max(gap, std::fabs(r.natural[k] - ref[k]));
        if (gap < 1e-10) e.at_node = mesh->NODIX(c, j);
    }
    return c;
}

double transfer_file::field_value(const dvector& values, int d1, int d2, int d3) {
    eval_records& e = records();
    if (e.at_node > 0 && d1 == 0 && d2 == 0 && d3 == 0) return values[e.at_node];
    return e.point.eval_derivative(d1, d2, d3, values);
}

void transfer_file::eval_records::setup(meshbasis::selector b) {
    element.setup(fem::basis_selector(b));
    point.set_element(&element);
    find_point.reset(make_cell_point(&find_record));
}

transfer_file::eval_records& transfer_file::records() {
    const int k = current_context()->registry_index;
    if (k >= 0 && k < thread_registry::slots)
        if (eval_records* own = own_[std::size_t(k)].load(std::memory_order_acquire)) return *own;
    return shared_;
}

Mutex* transfer_file::lock_for_thread() {
    const int k = current_context()->registry_index;
    if (k < 0 || k >= thread_registry::slots || !shared_.find_point) return &mutex;
    if (own_[std::size_t(k)].load(std::memory_order_acquire)) return nullptr;
    // A thread's first evaluation makes its own records (once per thread and file).
    MutexLocker lock(&mutex, "transfer_file::lock_for_thread");
    if (!own_[std::size_t(k)].load(std::memory_order_relaxed)) {
        auto made = std::make_unique<eval_records>();
        made->setup(mesh->basis);
        own_[std::size_t(k)].store(made.get(), std::memory_order_release);
        owned_.push_back(std::move(made));
    }
    return nullptr;
}

int transfer_file::basis() const { return mesh->basis; }

void transfer_file::natural(double out[4]) const {
    const eval_records& e = const_cast<transfer_file*>(this)->records();
    for (int k = 0; k < 4; ++k) out[k] = e.find_point ? e.find_point->natural[k] : 0;
}

void transfer_file::report(const char* message) {
    if (reporter) reporter(message);
}

namespace {

// The table tokenizer that also keeps the text of the token just read, so
// that numbers are converted exactly (correctly rounded, whatever the
// process locale): a file written with every digit reads back bit for bit.
class number_token : public ttoken {
public:
    int get_char() override {
        int c = ttoken::get_char();
        if (c > 0) raw_.push_back(char(c));
        return c;
    }
    void put_back(int c) override {
        if (!raw_.empty()) raw_.pop_back();
        ttoken::put_back(c);
    }
    // The first character of a token is the last one read.
    void begin_token() override {
        if (raw_.size() > 1) raw_.erase(0, raw_.size() - 1);
        ttoken::begin_token();
    }
    // The value of the number token just read: its text converted exactly,
    // else the scanner's value.
    double number() const {
        double v = 0;
        auto r = std::from_chars(raw_.data(), raw_.data() + raw_.size(), v);
        if (r.ec == std::errc() && r.ptr == raw_.data() + raw_.size()) return v;
        return token_kind == tk_int ? double(int_value) : real_value;
    }

private:
    std::string raw_;
};

// The reader of one transfer file: its tokenizer and the checks of the format.
class reader {
public:
    reader(transfer_file& t, textfile& f) : t_(t), f_(f) { tok_.attach(&f); }

    // "Bad Transfer Item" at the token just read, with the file's name.
    [[noreturn]] void bad() {
        std::string extra = "\nin Transfer File '" + std::string(t_.file_name.c_str()) + "'";
        if (tok_.token_kind == btoken::tk_eof) extra += "\n(the file ends here: it is incomplete)";
        Thrower::parse_error(tok_.token_start(), "Bad Transfer Item", extra.c_str());
    }
    // "Invalid Transfer File '<name>'" at the token just read, with what is wrong.
    [[noreturn]] void invalid(const std::string& why = std::string()) {
        std::string text = "Invalid Transfer File '" + std::string(t_.file_name.c_str()) + "'";
        if (!why.empty()) text += "\n" + why;
        if (tok_.token_kind == btoken::tk_eof) text += "\n(the file ends here: it is incomplete)";
        Thrower::parse_error(tok_.token_start(), text.c_str());
    }

    // The next token, comments skipped; a scanning fault is a bad item.
    int next() {
        for (;;) {
            int k = tok_.next_token();
            if (tok_.error_state != btoken::err_none) {
                tok_.error_state = btoken::err_none;
                bad();
            }
            if (k != btoken::tk_comment) return k;
        }
    }
    void again() { tok_.push_back_token(); }
    bool is_char(int k, char c) const { return k == btoken::tk_char && tok_.token_char == std::uint8_t(c); }

    long long load_int() {
        if (next() != btoken::tk_int) bad();
        return tok_.int_value;
    }
    // An integer that must lie in lo..hi (else the file is invalid).
    int load_int(long long lo, long long hi, const char* what) {
        long long v = load_int();
        if (v < lo || v > hi) {
            char text[160];
            std::snprintf(text, sizeof text, "%s %lld is outside %lld..%lld", what, v, lo, hi);
            invalid(text);
        }
        return int(v);
    }
    double load_num() {
        int k = next();
        bool negative = false;
        if (is_char(k, '-')) {
            negative = true;
            k = next();
        }
        if (k != btoken::tk_int && k != btoken::tk_real) bad();
        double v = tok_.number();
        return negative ? -v : v;
    }
    void load_string(bstring& out) {
        int k = next();
        if (k == btoken::tk_ident)
            out.copy(tok_.token_text);
        else if (k == btoken::tk_string)
            out.copy(tok_.string_text);
        else
            bad();
    }
    // A section line: a count and a keyword (returned upper-cased).
    long long tag_line(std::string& keyword) {
        long long n = load_int();
        if (next() != btoken::tk_ident) invalid("a section keyword is expected after the count");
        bstring up;
        up.copy(tok_.token_text);
        up.upcase();
        keyword = up.c_str();
        return n;
    }
    // A section line that must carry the given keyword.
    long long expect(const char* keyword) {
        std::string k;
        long long n = tag_line(k);
        if (k != keyword) invalid(std::string("\"") + keyword + "\" is expected here");
        return n;
    }
    // Reads past the blanks after the last token of a row: the first other
    // character (consumed), '\n' at the line's end, 0 at the end of the text.
    int colon_follows() {
        for (;;) {
            int c = f_.read_char();
            if (c != ' ' && c != '\t') return c;
        }
    }
    // Skips the rest of the current line, its line end included.
    void skip_line() {
        for (;;) {
            int c = f_.read_char();
            if (c == '\n' || c == 0) return;
        }
    }

    void read();

private:
    void header();
    void sections(std::string& keyword, long long& count);
    void node_group(int group, long long count);
    void cell_rows(int group, int first_node, int group_nodes, long long count);

    // Raises when the cell's vertices, or its run number, are another cell's:
    // a row copied over another leaves the mesh with a hole and a double.
    void check_unique(int c);
    void check_unique_number(int c, int number);

    // A cell's vertex nodes in ascending order (unused slots 0).
    using vertex_key = std::array<int, 4>;
    struct key_hash {
        std::size_t operator()(const vertex_key& k) const {
            std::size_t h = 0;
            for (int v : k) h = h * 1000003u ^ std::size_t(v);
            return h;
        }
    };

    transfer_file& t_;
    textfile& f_;
    number_token tok_;
    std::unordered_map<vertex_key, int, key_hash> cell_of_vertices_;
    std::unordered_map<int, int> cell_of_number_;
    bool periodic_ = false;
    int nodal_items_ = 0;
    std::vector<int> nodal_index_;  // the nodal items in order
};

void reader::header() {
    int k = next();
    if (k != btoken::tk_ident || !(tok_.token_text == "Quorvan")) invalid();
    k = next();
    static const char* const versions[] = {"v301", "v400", "v500", "v600"};
    int version = 0;
    if (k == btoken::tk_ident)
        for (int i = 0; i < 4; ++i)
            if (tok_.token_text == versions[i]) version = i + 3;
    if (version == 0) invalid();
    t_.version = version;
    t_.header_valid = 1;
    if (t_.mesh_wanted && version == 3)
        Thrower::parse_error(tok_.token_start(), "Transfer File written without mesh data");
    // The rest of the header line, then the title line (which may be empty:
    // the file's lines are stepped, not its line ends).
    skip_line();
    f_.next_line();
    f_.next_line();
}

void reader::read() {
    header();
    compmesh& m = *t_.mesh;
    int dim = int(expect("DIMENSIONS"));
    if (dim < 1 || dim > 3) invalid("DIMENSIONS must be 1, 2 or 3");
    t_.dimension = dim;
    t_.mesh_domain->dimension = std::uint8_t(dim);
    for (int i = 1; i <= dim; ++i)
        if (next() != btoken::tk_ident) invalid("a coordinate name is expected");
    long long code = expect("BASIS");
    if (code < 1 || code >= meshbasis::mesh_codes || meshbasis::dimension[code] != dim)
        invalid("the BASIS does not suit the DIMENSIONS");
    long long dof = expect("DOF");
    if (dof != meshbasis::nodes[code]) invalid("the DOF count does not suit the BASIS");
    m.set_basis(meshbasis::selector(code));
    m.space_dim = std::max(m.space_dim, dim);

    int k = next();
    if (k == btoken::tk_ident) {
        auto equals_number = [&](double& out) {
            if (!is_char(next(), '=')) invalid("\"=\" is expected");
            out = load_num();
        };
        bstring up;
        up.copy(tok_.token_text);
        up.upcase();
        if (!(up == "TIME")) invalid("\"TIME\" or a section line is expected");
        equals_number(t_.time);
        t_.time_read = t_.time_wanted;
        k = next();
        up.copy(tok_.token_text);
        up.upcase();
        if (k == btoken::tk_ident && up == "DELTAT") {
            equals_number(t_.time_step);
            t_.step_read = t_.time_wanted;
        } else {
            again();
        }
    } else {
        again();
    }

    long long items = expect("VARIABLES");
    if (items < 0 || items > transfer_file::max_items) invalid("the VARIABLES count is out of range");
    t_.items.Resize(int(items));
    t_.nodal.assign(std::size_t(items), 0);
    for (int i = 1; i <= int(items); ++i) {
        bstring name;
        load_string(name);
        if (is_char(next(), '=')) {
            t_.items[i].resize(1);
            t_.items[i][1] = load_num();
        } else {
            again();
            t_.nodal[std::size_t(i - 1)] = 1;
            nodal_index_.push_back(i);
        }
    }
    nodal_items_ = int(nodal_index_.size());

    std::string keyword;
    long long count = 0;
    sections(keyword, count);

    int group = 0;
    while (count > 0) {
        if (keyword != "NODES") invalid("\"NODES\" is expected here");
        node_group(++group, count);
        count = tag_line(keyword);
    }
    t_.numbered = m.NODES > 0 && t_.numbering.node_number.count() == m.NODES;
    // The run's numbers of the stored nodes and cells index the run's mesh: a
    // file may leave gaps (dead nodes and cells) but cannot ask for an
    // unbounded mesh.
    auto bounded = [](int highest, int rows) { return (long long)highest <= 8LL * rows + 65536; };
    if (!bounded(t_.numbering.highest_node, m.NODES) || !bounded(t_.numbering.highest_cell, m.NCELLS))
        invalid("the run's node or cell numbers lie far beyond the file's node and cell counts");

    for (int c = 1; c <= m.NCELLS; ++c) {
        const int v = m.vertex_count();
        for (int i = 1; i <= v; ++i)
            for (int j = i + 1; j <= v; ++j)
                if (m.NODIX(c, i) == m.NODIX(c, j)) {
                    char text[80];
                    std::snprintf(text, sizeof text, "cell %d names one node twice", c);
                    invalid(text);
                }
    }
    if (dim == 2)
        m.resolve_nabors2();
    else if (dim == 3)
        m.resolve_nabors3(0);
    else
        m.resolve_nabors1();
    if (t_.numbered) transfer_read::link_regions(t_);
    if (!periodic_) {
        m.IMAGE.resize(0);
        m.TWIN.resize(0);
        m.keep_image = 0;
    }
    m.keep_scale = 0;
    m.SCALE.resize(0);
    t_.imaging = periodic_ ? 1 : 0;
    adjust_bounds(t_.mesh_domain->bounds);
}

void reader::sections(std::string& keyword, long long& count) {
    static const char* const order[] = {"JOINTS", "EDGES", "FACES", "REGIONS"};
    static const int columns[] = {4, 9, 8, 5};
    int stage = 0;
    for (;;) {
        count = tag_line(keyword);
        int s = 0;
        while (s < 4 && keyword != order[s]) ++s;
        if (s == 4) return;
        if (s < stage) invalid(std::string("the ") + keyword + " section is out of order");
        stage = s + 1;
        if (count < 0) invalid("a negative row count");
        std::vector<std::vector<int>>& rows =
            s == 0 ? t_.joint_rows : s == 1 ? t_.edge_rows : s == 2 ? t_.face_rows : t_.region_rows;
        bstringvector& names = s == 1 ? t_.edge_names : s == 2 ? t_.face_names : t_.region_names;
        rows.clear();
        for (long long i = 1; i <= count; ++i) {
            if (s < 3 && load_int() != i) invalid(std::string("the rows of ") + keyword + " must be numbered 1, 2, ...");
            std::vector<int> row;
            for (int c = 0; c < columns[s]; ++c) row.push_back(int(load_int()));
            if (s > 0) {
                bstring name;
                load_string(name);
                names.push(name);
            }
            if ((s == 0 && row[0] != 0) || (s == 1 && (row[3] != 0 || row[8] != 0)) ||
                (s == 2 && (row[3] != 0 || row[7] != 0)))
                periodic_ = true;
            rows.push_back(std::move(row));
        }
    }
}

void reader::node_group(int group, long long count) {
    compmesh& m = *t_.mesh;
    const int first = m.NODES;
    const int dim = t_.dimension;
    if (count > 0x7fffffffLL - first) invalid("the NODES count is out of range");
    // Room for the group at once (a count the rows do not bear out costs a bounded amount).
    const int room = int(std::min<long long>(count, 1 << 18));
    m.grow_nodes(first, first + room);
    for (long long row = 1; row <= count; ++row) {
        double xyz[3] = {0, 0, 0};
        for (int d = 0; d < dim; ++d) xyz[d] = load_num();
        check_bounds(t_.mesh_domain->bounds, xyz[0], xyz[1], xyz[2]);
        int n = m.new_node_xyz(xyz[0], xyz[1], xyz[2], group);
        for (int i : nodal_index_) {
            dvector& v = t_.items[i];
            v.resize(n - 1);
            v.append(load_num());
        }
        int k = next();
        if (is_char(k, ':')) {
            int g = load_int(1, 0x3fffffff, "the run's node number");
            t_.numbering.node_number.append(g);
            t_.numbering.highest_node = std::max(t_.numbering.highest_node, g);
            if (t_.mesh_wanted) {
                m.NODEKIND[n] = std::uint8_t(load_int(0, 3, "NODEKIND"));
                m.KINDEX[n] = load_int(0, 0x3fffffff, "KINDEX");
                if (t_.version >= 4) {
                    int image = load_int(0, 0x3fffffff, "the periodic image");
                    if (m.IMAGE.count() >= n) m.IMAGE[n] = image;
                    if (image > 0) periodic_ = true;
                }
            }
            skip_line();
        } else {
            again();
            if (t_.mesh_wanted) Thrower::parse_error(t_.name_position, "No Mesh Data in Transfer File");
        }
    }
    adjust_bounds(t_.mesh_domain->bounds);
    long long cells = expect("CELLS");
    if (cells < 0) invalid("a negative CELLS count");
    cell_rows(group, first, m.NODES - first, cells);
}

void reader::cell_rows(int group, int first_node, int group_nodes, long long count) {
    compmesh& m = *t_.mesh;
    const int dim = t_.dimension;
    m.grow_cells(m.NCELLS, m.NCELLS + int(std::min<long long>(count, 1 << 18)));
    for (long long row = 1; row <= count; ++row) {
        int xb = load_int(1, meshbasis::mesh_codes - 1, "the cell basis");
        if (meshbasis::dimension[xb] != dim || meshbasis::nodes[xb] > m.nodes_per_cell)
            invalid("the cell basis does not suit the file's BASIS");
        int c = m.new_cell(group);
        t_.cell_group.append(group);
        m.XBASIS[c] = meshbasis::selector(xb);
        for (int j = 1; j <= m.nodes_per_cell; ++j) {
            int local = load_int(1, group_nodes, "a cell's node");
            m.NODIX(c, j) = first_node + local;
            m.new_nodecell(first_node + local, c);
        }
        check_unique(c);
        if (!t_.mesh_wanted) {
            // The cell's material, when the row carries its mesh part, names its side of an interface.
            int c0 = colon_follows();
            if (c0 == ':') {
                load_int();
                load_int();
                t_.cell_group[c] = load_int(0, 0x3fffffff, "CELLMAT");
            }
            if (c0 != '\n') skip_line();
            continue;
        }
        {
            if (!is_char(next(), ':')) Thrower::parse_error(t_.name_position, "No Mesh Data in Mesh Transfer File");
            int g = load_int(1, 0x3fffffff, "the run's cell number");
            check_unique_number(c, g);
            t_.numbering.cell_number.append(g);
            t_.numbering.highest_cell = std::max(t_.numbering.highest_cell, g);
            m.CELLREG[c] = load_int(0, 0x3fffffff, "CELLREG");
            m.CELLMAT[c] = load_int(0, 0x3fffffff, "CELLMAT");
            if (t_.version >= 4)
                for (int s = 1; s <= dim + 1; ++s) m.BDID(c, s) = int(load_int());
            t_.cell_group[c] = m.CELLMAT[c];
        }
        skip_line();
    }
}

void reader::check_unique(int c) {
    const compmesh& m = *t_.mesh;
    vertex_key key = {0, 0, 0, 0};
    const int v = std::min(m.vertex_count(), 4);
    for (int i = 1; i <= v; ++i) key[std::size_t(i - 1)] = m.NODIX(c, i);
    for (int i = 1; i < v; ++i)
        for (int j = i; j > 0 && key[std::size_t(j - 1)] > key[std::size_t(j)]; --j)
            std::swap(key[std::size_t(j - 1)], key[std::size_t(j)]);
    auto [at, fresh] = cell_of_vertices_.emplace(key, c);
    if (fresh) return;
    char text[120];
    std::snprintf(text, sizeof text, "cell %d has the same nodes as cell %d", c, at->second);
    invalid(text);
}

void reader::check_unique_number(int c, int number) {
    auto [at, fresh] = cell_of_number_.emplace(number, c);
    if (fresh) return;
    char text[120];
    std::snprintf(text, sizeof text, "cell %d carries the run's cell number %d of cell %d", c, number, at->second);
    invalid(text);
}

// The stored nodes that share a run node number with another (interface
// copies), as (run number, stored node) pairs sorted by run number.
std::vector<std::pair<int, int>> shared_numbers(const lvector& global) {
    std::vector<std::pair<int, int>> all;
    all.reserve(std::size_t(global.count()));
    for (int n = 1; n <= global.count(); ++n) all.emplace_back(global[n], n);
    std::sort(all.begin(), all.end());
    std::vector<std::pair<int, int>> shared;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool same_before = i > 0 && all[i - 1].first == all[i].first;
        bool same_after = i + 1 < all.size() && all[i + 1].first == all[i].first;
        if (same_before || same_after) shared.push_back(all[i]);
    }
    return shared;
}

}  // namespace

bool transfer_read::open_file(transfer_file& t, textfile& file, const char* folder) {
    QV_TRACE("transfer::open");
    // Before each attempt an editor holding the file with unsaved changes saves it.
    // A fault of the file's text found as it is read names the file.
    auto opened = [&](const char* path) {
        try {
            return file.open(path, 10000);
        } catch (rt_exception& e) {
            mention_file(e, file, "Transfer File", t.file_name.c_str());
            throw;
        }
    };
    before_open(t.file_name.c_str());
    if (opened(t.file_name.c_str())) {
        t.path.copy(t.file_name);
        return true;
    }
    if (folder && *folder) {
        std::string path = std::string(folder) + "/" + t.file_name.c_str();
        before_open(path.c_str());
        if (opened(path.c_str())) {
            t.path.assign(path.c_str());
            return true;
        }
    }
    return false;
}

void transfer_read::load_transfer(transfer_file& t, textfile& file) {
    QV_TRACE("transfer::load_transfer");
    reader r(t, file);
    try {
        r.read();
    } catch (rt_exception& e) {
        mention_file(e, file, "Transfer File", t.file_name.c_str());
        throw;
    }
    file.close();
}

void transfer_read::load_text(transfer_file& t, const char* name, const char* text) {
    textfile* f = textfile::create();
    f->init(name);
    f->load_text(text);
    if (t.file_name.length == 0) t.file_name.assign(name);
    try {
        load_transfer(t, *f);
    } catch (...) {
        textfile::retire(f);
        throw;
    }
    textfile::retire(f);
}

void transfer_read::link_regions(transfer_file& t) {
    QV_TRACE("transfer::link_regions");
    compmesh& m = *t.mesh;
    const lvector& global = t.numbering.node_number;
    if (global.count() != m.NODES) return;
    const std::vector<std::pair<int, int>> shared = shared_numbers(global);
    const int v = m.vertex_count();
    // The run's numbers of the vertices of side s of cell c (the side opposite vertex s), sorted.
    auto side_key = [&](int c, int s, int* out) {
        int k = 0;
        for (int i = 1; i <= v && k < 3; ++i)
            if (i != s) out[k++] = global[m.NODIX(c, i)];
        for (int i = 1; i < k; ++i)
            for (int j = i; j > 0 && out[j - 1] > out[j]; --j) std::swap(out[j - 1], out[j]);
        return k;
    };
    auto side_has = [&](int c, int s, int node) {
        for (int i = 1; i <= v; ++i)
            if (i != s && m.NODIX(c, i) == node) return true;
        return false;
    };
    for (std::size_t first = 0, last = 0; first < shared.size(); first = last) {
        last = first;
        while (last < shared.size() && shared[last].first == shared[first].first) ++last;
        for (std::size_t ia = first; ia < last; ++ia)
            for (std::size_t ib = ia + 1; ib < last; ++ib) {
                int a = shared[ia].second, b = shared[ib].second;
                const lvector& ca = m.NODECELLS[a];
                const lvector& cb = m.NODECELLS[b];
                for (int i = 1; i <= ca.count(); ++i) {
                    int c = ca[i];
                    for (int s = 1; s <= v; ++s) {
                        if (!side_has(c, s, a)) continue;
                        int key1[3] = {0, 0, 0};
                        int n1 = side_key(c, s, key1);
                        for (int j = 1; j <= cb.count(); ++j) {
                            int d = cb[j];
                            for (int u = 1; u <= v; ++u) {
                                if (!side_has(d, u, b)) continue;
                                int key2[3] = {0, 0, 0};
                                side_key(d, u, key2);
                                if (std::equal(key1, key1 + n1, key2)) {
                                    m.NABOR(c, s) = d;
                                    m.NABOR(d, u) = c;
                                }
                            }
                        }
                    }
                }
            }
    }
}

void transfer_read::finish(transfer_file& t) {
    QV_TRACE("transfer::finish");
    compmesh& m = *t.mesh;
    m.cellfinder.release();
    if (m.NCELLS > 0) m.cellfinder.build_finder(&m, 0);
    t.shared_.setup(m.basis);
    // The copies of each interface node, by the run's node number.
    t.copies_.clear();
    if (t.numbered)
        for (const auto& [global, node] : shared_numbers(t.numbering.node_number)) t.copies_[global].push_back(node);
    // The run's cells of a mesh transfer carry the stored numbers.
    t.stored_cell_.resize(0);
    if (t.mesh_wanted && t.numbering.cell_number.count() == m.NCELLS) {
        t.stored_cell_.resize(t.numbering.highest_cell);
        t.stored_cell_.fill(0);
        for (int k = 1; k <= m.NCELLS; ++k) t.stored_cell_[t.numbering.cell_number[k]] = k;
    }
}
