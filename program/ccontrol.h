// The command line.
//
// `ccontrol::get_params` reads the program's arguments once, at start-up,
// before the preferences are read: the switches (a "-" and one letter,
// any case; B, T and U take a decimal value glued to the letter) and the
// name of the first file (a later name replaces an earlier one).  The
// switches choose how the first file is opened, whether it runs at once,
// how the main window is shown, whether the program ends when the run is
// done, and the run modes that solution control reads.
#pragma once

#include <string>
#include <vector>

// What the command line chose.
struct run_switches {
    bool view_file = false;       // V; a name with a plot-file extension
    bool file_named = false;      // a file name; R
    bool auto_run = false;        // R, Q, S; cleared by E
    bool dxf_import = false;      // D
    bool close_when_done = false; // Q, S, X
    bool minimised = false;       // M, Q, S
    bool batch_silent = false;    // S: no window, no boxes, no questions
    bool parse_only = false;      // P alone
    bool syntax_only = false;     // U
    int tab_width = 0;            // U n (0 becomes 4)
    int fault_level = 0;          // B n
    int threads = 0;              // T n
};

namespace ccontrol {
// Reads the arguments into the switches and the file name; returns the
// name's length.  Each invalid switch letter is reported through the
// message boxes ("Invalid Switch", captioned with the product name) and
// also listed in `invalid` when given.  S sets the no-dialog flag of the
// message boxes at once.
int get_params(run_switches& sw, std::string& name, int argc, const char* const* argv,
               std::vector<std::string>* invalid = nullptr);
// Whether an argument asks for the usage text: "--help", "-help", "-h" or "-?".
bool asks_help(const char* arg);
// The usage text: the form of the command, the switches, the exit codes and
// where a run's outputs go.
const char* usage_text();
}  // namespace ccontrol
