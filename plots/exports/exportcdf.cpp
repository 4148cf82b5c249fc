// The netCDF classic writer and the netCDF export (plots/exports/exportcdf.h).
#include "plots/exports/exportcdf.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/exports/exportmesh.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

// ---- the classic format ----

namespace {

// Tags that open the lists of the header. An empty list is written as two zero words instead of a
// tag and a count.
const char nc_dimension = 10, nc_variable = 11, nc_attribute = 12;

void put_int(std::string& out, std::int64_t v) {
    // Numbers in the header take four bytes, high byte first, so 258 becomes 00 00 01 02. The
    // value must fit 32 bits, as higher bits are dropped.
    const std::uint32_t u = std::uint32_t(std::int32_t(v));
    for (int s = 24; s >= 0; s -= 8) out += char((u >> s) & 0xff);
}

void put_text(std::string& out, const std::string& s) {
    // The length counts the text without its padding. "title" takes 4 + 5 + 3 = 12 bytes. Padding
    // goes by the size of the whole buffer, so what stands before must already end on a multiple
    // of four.
    put_int(out, std::int64_t(s.size()));
    out += s;
    while (out.size() % 4) out += '\0';
}

// Appends v as a big-endian value of type t.
void put_value(std::string& out, int t, double v) {
    // Integer types cut off the fraction. Bytes and shorts are packed without padding here; the
    // caller pads once after its last value.
    switch (t) {
    case CDF::nc_byte: out += char(std::int8_t(v)); break;
    case CDF::nc_short: {
        const std::uint16_t u = std::uint16_t(std::int16_t(v));
        out += char(u >> 8);
        out += char(u & 0xff);
        break;
    }
    case CDF::nc_int: put_int(out, std::int64_t(v)); break;
    case CDF::nc_float: {
        const float f = float(v);
        std::uint32_t u;
        // The bits are copied out as an integer and sent by shifts, so the result does not depend
        // on the byte order of the machine.
        std::memcpy(&u, &f, 4);
        for (int s = 24; s >= 0; s -= 8) out += char((u >> s) & 0xff);
        break;
    }
    default: {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int s = 56; s >= 0; s -= 8) out += char((u >> s) & 0xff);
    }
    }
}

}  // namespace

// Also serves as the check of a type code, since an unknown one throws.
int CDF::type_size(int t) {
    switch (t) {
    case nc_byte: case nc_char: return 1;
    case nc_short: return 2;
    case nc_int: case nc_float: return 4;
    case nc_double: return 8;
    default: Thrower::internal_error("Unimplemented attribute type");
    }
}

// Ids of dimensions and variables count from 1, which leaves 0 free to mean the file itself in
// put_att. Size 0 marks the record dimension.
int CDF::def_dim(const std::string& name, int size) {
    dims_.push_back({name, size});
    return int(dims_.size());
}

int CDF::def_var(const std::string& name, int t, const std::vector<int>& dims) {
    variable v;
    v.name = name;
    v.t = t;
    v.dims = dims;
    // One dimension of size 0 makes this a record variable. The dimensions must therefore be
    // defined before the variables that use them.
    for (int d : dims) v.record = v.record || dims_[std::size_t(d - 1)].second == 0;
    vars_.push_back(std::move(v));
    return int(vars_.size());
}

// Text attributes are appended without a search for an earlier one of the same name.
void CDF::put_att(int var, const std::string& name, const std::string& text) {
    attribute a;
    a.name = name;
    a.t = nc_char;
    a.text = text;
    (var == 0 ? globals_ : vars_[std::size_t(var - 1)].atts).push_back(std::move(a));
}

void CDF::put_att(int var, const std::string& name, int t, const std::vector<double>& values) {
    // Called for its throw on an unknown type; the size is not used.
    type_size(t);
    std::vector<attribute>& list = var == 0 ? globals_ : vars_[std::size_t(var - 1)].atts;
    // A match in name, type and count is replaced in place. The header then keeps its length, so
    // the offsets from layout() stay valid when an attribute changes after data has been written.
    for (attribute& a : list)
        if (a.name == name && a.t == t && a.values.size() == values.size()) {
            a.values = values;
            return;
        }
    attribute a;
    a.name = name;
    a.t = t;
    a.values = values;
    list.push_back(std::move(a));
}

void CDF::layout() {
    // The offsets are still unset here, but numbers have a fixed width, so the header already has
    // its final length. Definitions must be complete before this call, because a longer header
    // would run into the data.
    const std::int64_t head = std::int64_t(header(0).size());
    std::int64_t at = head;
    record_size_ = 0;
    for (variable& v : vars_) {
        std::int64_t size = type_size(v.t);
        // The record dimension is left out of the product, so the size of a record variable is its
        // share of one record.
        for (int d : v.dims)
            if (dims_[std::size_t(d - 1)].second > 0) size *= dims_[std::size_t(d - 1)].second;
        // Rounds up to a multiple of four: three shorts are 6 bytes, and (6 + 3) / 4 * 4 gives 8.
        v.vsize = (size + 3) / 4 * 4;
        // Variables of fixed size come first, in order of definition. Record variables must wait
        // until the end of that part is known.
        if (v.record) continue;
        v.begin = at;
        at += v.vsize;
    }
    begin_records_ = at;
    for (variable& v : vars_) {
        if (!v.record) continue;
        // Record variables lie side by side within a record. A 4-byte float coordinate followed by
        // a 51 x 51 float item (10404 bytes) puts the item 4 bytes into the record and makes
        // record_size_ 10408.
        v.begin = at + record_size_;
        record_size_ += v.vsize;
    }
}

std::string CDF::header(int records) const {
    std::string out("CDF\x01", 4);
    // The record count is the one number that differs between calls by argument; cdf_export
    // rewrites the header to raise it.
    put_int(out, records);
    auto put_atts = [&](const std::vector<attribute>& list) {
        if (list.empty()) {
            put_int(out, 0);
            put_int(out, 0);
            return;
        }
        put_int(out, nc_attribute);
        put_int(out, std::int64_t(list.size()));
        for (const attribute& a : list) {
            put_text(out, a.name);
            put_int(out, a.t);
            if (a.t == nc_char) {
                put_text(out, a.text);
                continue;
            }
            put_int(out, std::int64_t(a.values.size()));
            for (double v : a.values) put_value(out, a.t, v);
            while (out.size() % 4) out += '\0';
        }
    };
    if (dims_.empty()) {
        put_int(out, 0);
        put_int(out, 0);
    } else {
        put_int(out, nc_dimension);
        put_int(out, std::int64_t(dims_.size()));
        for (const auto& d : dims_) {
            put_text(out, d.first);
            // The record dimension is written with its stored size 0; its real length is the
            // record count at the top.
            put_int(out, d.second);
        }
    }
    put_atts(globals_);
    if (vars_.empty()) {
        put_int(out, 0);
        put_int(out, 0);
        return out;
    }
    put_int(out, nc_variable);
    put_int(out, std::int64_t(vars_.size()));
    for (const variable& v : vars_) {
        put_text(out, v.name);
        put_int(out, std::int64_t(v.dims.size()));
        // The file counts dimensions from 0, while the ids here count from 1.
        for (int d : v.dims) put_int(out, d - 1);
        put_atts(v.atts);
        put_int(out, v.t);
        put_int(out, v.vsize);
        put_int(out, v.begin);
    }
    return out;
}

// ---- the export ----

namespace exporter {

namespace {

// What a netCDF export keeps from one output to the next.
struct cdf_state {
    CDF file;
    std::string name;               // the file written
    int dimension = 1;              // axes of the grid
    int n[3] = {1, 1, 1};           // points per axis
    double lo[3] = {0, 0, 0};       // the grid's first point per axis
    double step[3] = {0, 0, 0};     // spacing per axis
    int record_var = 0;             // the record coordinate variable; 0 without a record dimension
    int value_type = CDF::nc_float; // the type of every variable
    std::vector<int> item_vars;     // per item: its variable
    std::vector<double> low, high;  // per item: extremes written so far
    int records = 0;                // records in the file
    bool written = false;           // the file exists
};

// A variable name the format keeps: no "/", no control characters, not empty, not taken.
std::string var_name(const char* text, const std::vector<std::string>& taken, int item) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    // A label that is null, empty or all blanks ends up here and is named by its item number.
    if (s.empty()) s = "item" + std::to_string(item);
    std::string name = s;
    for (int k = 2;; ++k) {
        bool used = false;
        for (const std::string& t : taken) used = used || t == name;
        if (!used) return name;
        // The number is added to the base name and not to the last attempt, so repeated labels "u"
        // give u, u_2, u_3.
        name = s + "_" + std::to_string(k);
    }
}

// Lays out the grid, the dimensions and the variables at the first output.
void cdf_init(cdf_state& s, plotrec& rec, plot_run& run) {
    plotbase* base = export_base(rec, run);
    const int dim = run.dimension >= 1 && run.dimension <= 3 ? run.dimension : 2;
    s.dimension = dim;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    // The zoom box wins when it has a positive extent in x. Elements 0 to 2 are its low corner and
    // 3 to 5 its high corner. With neither box nor mesh the ranges stay zero.
    if (base && base->zoombox[3] > base->zoombox[0]) {
        for (int a = 0; a < 3; ++a) lo[a] = base->zoombox[a], hi[a] = base->zoombox[a + 3];
    } else if (run.mesh) {
        run.mesh->compute_bounds();
        const dbox3& b = run.mesh->bounds;
        lo[0] = b.min.x, lo[1] = b.min.y, lo[2] = b.min.z;
        hi[0] = b.max.x, hi[1] = b.max.y, hi[2] = b.max.z;
    }
    const int own[3] = {base ? base->npointx : 0, base ? base->npointy : 0, base ? base->npointz : 0};
    s.n[0] = own[0] > 0 ? own[0] : 51;
    // An axis without its own count takes that of x, and axes beyond the dimension get one point.
    // In 2-D, npointx = 101 and npointy = 0 give 101 x 101 x 1.
    for (int a = 1; a < 3; ++a) s.n[a] = a < dim ? (own[a] > 0 ? own[a] : s.n[0]) : 1;
    for (int a = 0; a < 3; ++a) {
        // One point lies at the middle of its range.
        if (s.n[a] <= 1) {
            s.n[a] = 1;
            s.lo[a] = 0.5 * (lo[a] + hi[a]);
            s.step[a] = 0;
        } else {
            s.lo[a] = lo[a];
            // Both ends of the range are grid points: 51 points from 0 to 1 are 0.02 apart, with
            // the last at 0 + 50 * 0.02 = 1.
            s.step[a] = (hi[a] - lo[a]) / (s.n[a] - 1);
        }
    }
    s.value_type = run.cdfdouble ? CDF::nc_double : CDF::nc_float;
    CDF& f = s.file;
    f.put_att(0, "title", run.title.c_str());
    std::vector<std::string> taken;
    std::vector<int> dims;
    // Time goes before stages and stages before modes; cdf_export picks the record's value in the
    // same order. Null means a file without records.
    const char* record = run.time_dependent ? run.coord_name(4) : run.stages > 1 ? "Stage" : run.eigen ? "Mode" : nullptr;
    if (record) {
        std::string name = var_name(record, taken, 0);
        taken.push_back(name);
        // The record dimension is pushed first because the classic format wants it as the leading
        // dimension of a record variable.
        dims.push_back(f.def_dim(name, 0));
    }
    for (int a = 0; a < dim; ++a) {
        std::string name = var_name(run.coord_name(a + 1), taken, a + 1);
        taken.push_back(name);
        dims.push_back(f.def_dim(name, s.n[a]));
    }
    for (std::size_t d = 0; d < dims.size(); ++d) {
        // By netCDF convention a coordinate variable bears the name of its dimension. These are
        // defined before the items, and cdf_export writes its data in that same order.
        const int v = f.def_var(taken[d], s.value_type, {dims[d]});
        if (record && d == 0) s.record_var = v;
    }
    const int items = rec.functions.count;
    s.item_vars.clear();
    for (int i = 1; i <= items; ++i) {
        std::string name = var_name(i <= rec.function_labels.count() ? rec.function_labels[i].c_str() : "", taken, i);
        taken.push_back(name);
        const int v = f.def_var(name, s.value_type, dims);
        // This range holds the place in the header until real extremes are known. cdf_export later
        // replaces it with one of the same type and count.
        f.put_att(v, "valid_range", CDF::nc_double, {-0.99 * cdf_missing, 0.99 * cdf_missing});
        f.put_att(v, "missing_value", CDF::nc_double, {cdf_missing});
        s.item_vars.push_back(v);
    }
    // The extremes start crossed, low above high, which marks an item that has had no value yet.
    s.low.assign(std::size_t(items), cdf_missing);
    s.high.assign(std::size_t(items), -cdf_missing);
    // Must stay last, since it fixes the offsets from the finished header.
    f.layout();
}

// The grid values of every item, x outermost and the last axis fastest;
// a point without a cell is the missing value.
void grid_values(cdf_state& s, plotrec& rec, plot_run& run, std::vector<std::vector<double>>& out) {
    const int items = rec.functions.count;
    const int dim = s.dimension;
    const int nx = s.n[0], ny = s.n[1], nz = s.n[2];
    // Points start as missing, so the loops below need to store values just where a cell is found.
    out.assign(std::size_t(items), std::vector<double>(std::size_t(nx) * std::size_t(ny) * std::size_t(nz), cdf_missing));
    run.bind_context();
    double xyz[3];
    std::vector<int> found;
    // One column along the last axis at (i, j); `shift` moves the axis before the last.
    auto column = [&](int i, int j, double shift) {
        const int last = dim - 1;
        const int len = s.n[last];
        int any = 0;
        for (int k = 0; k < len; ++k) {
            int idx[3] = {i, j, 0};
            // The running index takes the place of i in 1-D and of j in 2-D, giving (k, 0, 0), (i,
            // k, 0) or (i, j, k).
            idx[last] = k;
            for (int a = 0; a < 3; ++a) xyz[a] = s.lo[a] + idx[a] * s.step[a];
            // The shift moves the place of evaluation but not the index, so a value found inside
            // the mesh is stored under the unshifted grid point.
            if (dim >= 2) xyz[last - 1] += shift;
            // With ny = 4 and nz = 1, point (2, 1) lands at (2 * 4 + 1) * 1 + 0 = 9.
            const std::size_t at = (std::size_t(idx[0]) * std::size_t(ny) + std::size_t(idx[1])) * std::size_t(nz) +
                                   std::size_t(idx[2]);
            // A point outside the mesh (the finder names the nearest cell, negated) keeps missing_value.
            const int c = run.locate(xyz[0], xyz[1], xyz[2], 0.1);
            if (c <= 0) continue;
            ++any;
            // The region is asked for point by point, because the expression of an item is looked
            // up by region.
            const int region = run.cell_region();
            for (int item = 1; item <= items; ++item)
                out[std::size_t(item - 1)][at] = run.eval_here(item_tree(rec, item, region));
        }
        // A count of zero tells the caller to try the column again with a shift.
        return any;
    };
    // There are nx * ny columns in 3-D, nx in 2-D and a single one in 1-D.
    const int outer = dim == 3 ? ny : 1;
    for (int i = 0; i < (dim == 1 ? 1 : nx); ++i) {
        for (int j = 0; j < outer; ++j) {
            if (dim == 1) {
                column(0, 0, 0);
                continue;
            }
            // A column that misses the mesh moves inwards by tenths of the spacing until it meets
            // it, or until it has left the window (its values then stay missing).
            const int axis = dim - 2;
            const int number = (dim == 2 ? i : j) + 1;
            const int count = s.n[axis];
            // Columns in the lower part move up the axis and the others down. With 51 points, 51 /
            // 2 is 25, so columns 1 to 24 move by +0.1 of the spacing and 25 to 51 by -0.1.
            const double delta = (number >= count / 2 ? -0.1 : 0.1) * s.step[axis];
            double shift = 0;
            // The column is evaluated in the loop's condition, first without a shift. Ten tries
            // per point limit the total shift to count spacings, and a zero spacing ends the loop
            // after the first attempt.
            for (int tries = 0; column(i, j, shift) == 0 && delta != 0 && tries < 10 * count; ++tries) shift += delta;
        }
        run.tick();
    }
}

// Writes the values as the type, big-endian.
void put_block(std::string& out, int t, const std::vector<double>& v) {
    // Padding follows the whole block, which matches the rounding of vsize in layout().
    for (double x : v) put_value(out, t, x);
    while (out.size() % 4) out += '\0';
}

bool write_all(FILE* f, const std::string& bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); }

}  // namespace

void cdf_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::cdf_export");
    if (!run.mesh) return;
    const plotbase* base = export_base(rec, run);
    if (run.dimension == 3 && base && (base->oncutplane || base->onsurface > 0)) {
        // A regular grid of a cut or a surface is not laid out: the request is
        // refused at its place in the script, so that the run does not end as
        // if the file had been written.
        Thrower::parse_error(rec.command_pos, "netCDF export on a cut plane or surface is not available");
    }
    auto state = std::static_pointer_cast<cdf_state>(rec.cdf_writer);
    // A first draw starts a new state, and with it a new file, even if an older state is still
    // attached. Later draws continue the kept one.
    if (rec.draw_count <= 1 || !state) {
        state = std::make_shared<cdf_state>();
        if (rec.has_file) {
            std::string why = check_file_name(rec.file_name.c_str());
            if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
        }
        print_file_name(rec, run, ".cdf", true, 2, rec.draw_count);
        // The name is remembered so that later outputs can put it back into the record and append
        // to the same file.
        state->name = rec.export_name.c_str();
        cdf_init(*state, rec, run);
        rec.cdf_writer = state;
    }
    cdf_state& s = *state;
    rec.export_name.assign(s.name.c_str());
    const int notice = report_filename(rec, run);
    std::vector<std::vector<double>> values;
    grid_values(s, rec, run, values);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (double v : values[i]) {
            // Counting the missing value would stretch valid_range to include it.
            if (v == cdf_missing) continue;
            if (v < s.low[i]) s.low[i] = v;
            if (v > s.high[i]) s.high[i] = v;
        }
    // The extremes cover the outputs so far, not just this one. The attribute must be updated
    // before header() is called below.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (s.low[i] <= s.high[i]) s.file.put_att(s.item_vars[i], "valid_range", CDF::nc_double, {s.low[i], s.high[i]});
    // This output's data: a record, or the item blocks of a file without records.
    std::string data;
    if (s.record_var) {
        // The record's coordinate goes ahead of the items, as layout() placed it.
        const double value = run.time_dependent ? run.time : run.stages > 1 ? double(run.stage)
                             : run.problem ? double(run.problem->mode) : 0.0;
        put_value(data, s.value_type, value);
        while (data.size() % 4) data += '\0';
    }
    for (const auto& v : values) put_block(data, s.value_type, v);
    // The new count stays local until the write has succeeded, so after a failed append the next
    // output aims at the same slot.
    const int records = s.record_var ? s.records + 1 : 0;
    bool ok = true;
    // A file without a record dimension is written anew at each output.
    if (!s.written || !s.record_var) {
        // The whole file: header, coordinates, and the first record or the items.
        export_file out;
        if (!out.open(s.name, false)) {
            if (notice) run.clear_notice(notice);
            report_unwritten(run, "Can't open CDF output file", s.name, out);
            return;
        }
        // The order must follow the offsets from layout(): header, axes in order of definition,
        // then the items or the first record.
        std::string bytes = s.file.header(records);
        for (int a = 0; a < s.dimension; ++a) {
            std::vector<double> axis(std::size_t(s.n[a]));
            for (int i = 0; i < s.n[a]; ++i) axis[std::size_t(i)] = s.lo[a] + i * s.step[a];
            put_block(bytes, s.value_type, axis);
        }
        ok = write_all(out.f, bytes) && write_all(out.f, data);
        // Closing stands left of && so that it also happens after a failed write. Its result
        // counts because buffered bytes may fail to reach the file until then.
        ok = out.close() && ok;
        if (!ok) {
            if (notice) run.clear_notice(notice);
            report_unwritten(run, "CDF Initialization Failure:", s.name, out);
            return;
        }
        s.written = true;
    } else {
        // The record after the last, then the header that counts it.
        errno = 0;
        // This mode needs an existing file and does not truncate it, so the earlier records
        // survive.
        FILE* f = std::fopen(s.name.c_str(), "r+b");
        ok = f != nullptr;
        // With records starting at byte 1000 and 10408 bytes per record, the second record
        // (s.records = 1) goes to byte 11408.
        if (ok) ok = std::fseek(f, long(s.file.begin_records() + s.records * s.file.record_size()), SEEK_SET) == 0;
        // The record is flushed before the header is touched. If this step fails, the header still
        // has the old count and does not include the partial record.
        if (ok) ok = write_all(f, data) && std::fflush(f) == 0;
        // The header has the length that layout() measured, so it overwrites just itself. It
        // brings the new count and the updated valid_range.
        if (ok) ok = std::fseek(f, 0, SEEK_SET) == 0 && write_all(f, s.file.header(records));
        if (f) ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            // This object opens nothing; it carries the error number to the report.
            export_file failed;
            failed.error = errno;
            if (notice) run.clear_notice(notice);
            report_unwritten(run, "CDF Header Error:", s.name, failed);
            return;
        }
    }
    // Reached after a successful write, so the count agrees with the header in the file.
    s.records = records;
    if (notice) run.clear_notice(notice);
}

}  // namespace exporter
