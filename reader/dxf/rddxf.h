// The DXF converter: reads a drawing in the ASCII Drawing Exchange Format
// and writes a problem script beside it.
//
// Every layer of the drawing but the default layer "0" becomes one region
// of the script's BOUNDARIES section, named after the layer; the lines,
// arcs, circles, ellipses and polylines of a layer are chained end to start
// into the region's boundary paths (a closed path inside another is a hole).
// Texts give the rest: a text whose first word is VALUE, NATURAL or LOAD is
// a boundary condition of the segment nearest to it on its layer, one whose
// first word is POINT a condition at the nearer end of that segment, the
// other texts of a layer are lines of its region, and the texts of layer
// "0", read from the top of the drawing down, are the script around the
// BOUNDARIES section (down to the line that starts TIME, MONITORS, PLOTS,
// HISTORIES, SUMMARY or END before it, the rest after it).  Segments drawn
// on layer "0" form a region of their own.
//
// The file is untrusted: every table grows as the drawing needs, every
// count and index is checked, line ends may be LF, CR LF or CR, and a
// malformed file ends the reading with a message that names its line.
// Nothing here shows a dialog: the caller asks for the merge distance and
// whether an existing script may be replaced through dxf_options, and
// shows the errors the result carries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reader/dxf/dxfsegment.h"
#include "reader/dxf/dxftext.h"

// What a conversion does when the script it would write exists already.
enum class dxf_existing { new_name, overwrite, cancel };

// The caller's choices for one conversion.
struct dxf_options {
    // Asked for the distance within which end points are joined (the
    // proposal 0.0001 x the drawing's size, and the allowed range); true
    // with merge changed takes the answer.  Null: the proposal stands.
    std::function<bool(double& merge, double low, double high)> ask_merge;
    // Asked with the script's name when that file exists.  Null: the
    // converter picks a new name (base name, "_" and the first free number).
    std::function<dxf_existing(const std::string& script)> on_existing;
};

// What a conversion did.
struct dxf_result {
    int errors = 0;                  // 0 on success, else 1
    std::string message;             // the error: "<what>\nat line <n>" for the drawing's faults
    int line = 0;                    // the drawing's line of the error (0: none)
    std::string script;              // the script written ("" when none was)
    bool renamed = false;            // the script got a new name because the usual one existed
    std::vector<std::string> notes;  // what the script leaves out: unconverted entities, open paths, stray labels
};

// Caption of the box that shows a drawing's error.
inline constexpr const char* dxf_error_caption = "DXF ERROR";
// What the open command says when a conversion fails.
inline constexpr const char* dxf_failed_text = "DXF Conversion Failed!";

// One conversion: create, convert, drop.
class rddxf {
public:
    // Converts the drawing at path (".dxf" by convention) into the script
    // folder + base name + ".pde" beside it (or the name options choose);
    // script gets the name written.  False with error set when the drawing
    // cannot be read or is malformed (a script from what was read is still
    // written; script names it), or when no script could be written.
    static bool convert(const std::string& path, std::string& script, std::string& error,
                        const dxf_options& options = {});
    // The same conversion with all it did: the script's name, whether it is
    // a new one, the error and its line, and the notes.
    static dxf_result convert(const std::string& path, const dxf_options& options = {});

    // Converts folder + base name + ".dxf" into folder + base name + ".pde".
    dxf_result scan_dxf(const std::string& base, const std::string& folder, const dxf_options& options = {});

    // Reads a drawing's bytes into the tables; false with result's message
    // and line set when the drawing is malformed (the tables keep what came before).
    bool read(const std::string& bytes);
    // Attaches the labels, joins the segments into chains (asking for the
    // merge distance through options) and returns the script's text.
    std::string script(const dxf_options& options = {});

    std::vector<dxfsegment> segments{1};  // the segment table, 1-based (entry 0 unused)
    std::vector<dxftext> texts;           // the text table, from the top of the drawing down
    std::vector<std::string> layers{"0"}; // layer names by number; 0 is the default layer "0"
    double size = 0;                      // the larger side of the drawing's bounding box
    double merge = 0;                     // distance within which end points are joined
    dxf_result result;                    // the outcome so far

private:
    struct group;
    class source;
    // Reading.
    bool next_item();
    // The next group of the current entity; false at the group 0 that ends it (pushed back) or at the end.
    bool entity_group();
    void read_tables();
    void read_entities();
    void skip_section();
    void read_line();
    void read_arc(bool circle);
    void read_ellipse();
    void read_lwpolyline();
    void read_polyline();
    void read_text();
    void read_mtext();
    dpoint3 get_xyz();
    double real() const;
    double bulge() const;
    long integer() const;
    int lookup_layer(const std::string& name);
    void sizer(const dpoint3& p);
    // Raise the drawing's error at the current group's code line or at its value line.
    [[noreturn]] void dxf_err(const std::string& message) const;
    [[noreturn]] void value_err(const std::string& message) const;
    int put_line(const dpoint3& a, const dpoint3& b, int layer, int prev);
    int put_arc(const dpoint3& a, const dpoint3& b, const dpoint3& c, double radius, double angle, int layer,
                int prev, double ratio);
    int put_bulge(const dpoint3& a, const dpoint3& b, double bulge, int layer, int prev);
    void put_polyline(const std::vector<dpoint3>& vertices, const std::vector<double>& bulges, bool closed,
                      int layer);
    void put_text(dxftext t);
    void unconverted(const std::string& entity);
    // Conversion.
    void assign_bcs();
    double how_far(const dpoint3& p, int segment) const;
    void linkup();
    void reverse_chain(int head);
    std::string write_layers();
    std::string number(double x) const;

    source* in_ = nullptr;           // the drawing's lines while reading
    int code_ = 0;                   // group code of the current group
    std::string value_;              // value line of the current group
    int code_line_ = 0;              // line number of the current group's code
    int value_line_ = 0;             // line number of its value
    bool pushback_ = false;          // the current group is returned again by the next read
    double box_[4] = {1e300, 1e300, -1e300, -1e300};  // xmin, ymin, xmax, ymax of the geometry
    std::vector<std::pair<std::string, int>> skipped_;  // entities not converted, with counts
};
