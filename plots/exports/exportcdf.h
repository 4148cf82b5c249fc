// The netCDF export: the items' values on a regular grid over the plot
// window, written in the netCDF classic format (32-bit offsets) by our own
// small writer.  One file per export record, without a mode, stage or time
// suffix: a run with outputs over time, stages or eigenmodes writes one
// record per output along a record dimension (named by the time
// coordinate, "Stage" or "Mode"); a run without writes its grid once.  The
// coordinate variables hold the grid and the record values; each item
// variable carries its valid range (the extremes written so far) and the
// missing value that marks grid points where no cell was found.
//
// The first output writes the whole file under a temporary name and
// renames it; each later output appends its record and then rewrites the
// header with the new record count, so the file on disk is complete after
// every output and a reader never sees a record the header does not count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class plotrec;
class plot_run;

// A netCDF classic header being built: dimensions, attributes and
// variables, laid out and written as the format's bytes (big-endian).
class CDF {
public:
    // The format's type codes.
    enum type : int { nc_byte = 1, nc_char = 2, nc_short = 3, nc_int = 4, nc_float = 5, nc_double = 6 };

    // The size in bytes of a value of the type.
    static int type_size(int t);
    // Adds a dimension of the size (0: the record dimension); its 1-based id.
    int def_dim(const std::string& name, int size);
    // Adds a variable over the dimension ids; its 1-based id.
    int def_var(const std::string& name, int t, const std::vector<int>& dims);
    // Adds a text attribute to a variable (0: a global attribute).
    void put_att(int var, const std::string& name, const std::string& text);
    // Adds a numeric attribute of the type, or sets the values of the one of that name.
    void put_att(int var, const std::string& name, int t, const std::vector<double>& values);
    // Lays the variables out after the header: the others in definition
    // order, then the record variables.  After this the sizes are fixed.
    void layout();
    // The header's bytes with the record count.
    std::string header(int records) const;
    // The bytes of the data before the first record.
    std::int64_t begin_records() const { return begin_records_; }
    // The bytes of one record.
    std::int64_t record_size() const { return record_size_; }
    // The type of a variable.
    int var_type(int var) const { return vars_[std::size_t(var - 1)].t; }
    // Whether a variable runs along the record dimension.
    bool is_record(int var) const { return vars_[std::size_t(var - 1)].record; }
    // The number of variables.
    int variables() const { return int(vars_.size()); }

private:
    struct attribute {
        std::string name;
        int t = 0;
        std::string text;            // nc_char
        std::vector<double> values;  // the numeric types
    };
    struct variable {
        std::string name;
        int t = 0;
        std::vector<int> dims;
        std::vector<attribute> atts;
        bool record = false;
        std::int64_t vsize = 0, begin = 0;
    };
    std::vector<std::pair<std::string, int>> dims_;
    std::vector<attribute> globals_;
    std::vector<variable> vars_;
    std::int64_t begin_records_ = 0, record_size_ = 0;
};

namespace exporter {

// The netCDF missing value: the single-precision 1e37 widened to double.
constexpr double cdf_missing = double(1e37f);

// One output of a netCDF export (plot kind 12).
void cdf_export(plotrec& rec, plot_run& run);

}  // namespace exporter
