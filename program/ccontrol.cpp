// The command-line switches.
#include "program/ccontrol.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "base/runtime/progident.h"
#include "status/dialog.h"

namespace {

// The decimal value glued to the letter; the field keeps its value when none follows.
void read_value(const char* s, int& field) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    // strtol skips leading white space itself, so the isspace test is what rejects a quoted "-T
    // 8". When no digits are found, end equals s and the field stays as it was. A sign is
    // accepted, and text after the digits is ignored: "-T8x" gives 8.
    if (end != s && !std::isspace(static_cast<unsigned char>(*s))) field = int(v);
}

}  // namespace

namespace ccontrol {

int get_params(run_switches& sw, std::string& name, int argc, const char* const* argv,
               std::vector<std::string>* invalid) {
    // Both results are reset first, so nothing from an earlier call survives in a reused record.
    sw = run_switches();
    name.clear();
    bool asked_minimised = false, asked_close = false;  // by -M and -X themselves, which -E leaves
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a) continue;
        if (a[0] == '-') {
            // A lone "-" is skipped; it is neither a file name nor an invalid switch.
            if (a[1] == 0) continue;
            // With nothing glued to the letter, value points at the terminating zero, which
            // read_value takes as no number.
            const char* value = a + 2;
            switch (std::toupper(static_cast<unsigned char>(a[1]))) {
                case 'B': read_value(value, sw.fault_level); break;
                case 'D': sw.dxf_import = true; break;
                case 'E':
                    // Cancels an earlier -R, -Q or -S wholly: the script opens in the window, unrun.
                    sw.auto_run = sw.batch_silent = false;
                    // Goes back to what -M and -X asked for: "-M -Q -E" stays minimised but no
                    // longer closes at the end. Switches act in order, so an -S after -E takes
                    // effect again.
                    sw.minimised = asked_minimised;
                    sw.close_when_done = asked_close;
                    // Undoes the store made by -S, which lives outside the switch record and so is
                    // not covered by the assignments above.
                    no_dialogs.store(false);
                    break;
                // Accepted without effect, so these letters do not reach the invalid-switch
                // report.
                case 'H': case 'Y': case 'Z': break;
                case 'M': sw.minimised = asked_minimised = true; break;
                case 'P':
                    // Text glued to the letter makes the switch do nothing, and it is not reported
                    // as invalid.
                    if (a[2] == 0) sw.parse_only = true;
                    break;
                case 'Q': sw.minimised = sw.auto_run = sw.close_when_done = true; break;
                case 'R': sw.file_named = sw.auto_run = true; break;
                case 'S':
                    sw.minimised = sw.auto_run = sw.close_when_done = sw.batch_silent = true;
                    // Set during the scan, so the flag is already up when a later argument brings
                    // an invalid-switch report.
                    no_dialogs.store(true);
                    break;
                case 'T': read_value(value, sw.threads); break;
                case 'U':
                    read_value(value, sw.tab_width);
                    // Covers both a bare -U and -U0. A bare -U after -U8 keeps 8, because
                    // read_value leaves the field alone.
                    if (sw.tab_width == 0) sw.tab_width = 4;
                    sw.syntax_only = true;
                    break;
                case 'V': sw.view_file = true; break;
                case 'X': sw.close_when_done = asked_close = true; break;
                default:
                    // The whole argument is listed, not just its letter.
                    if (invalid) invalid->push_back(a);
                    Dialog::errormsg(product_identity::product_name.c_str(), "Invalid Switch");
                    break;
            }
            continue;
        }
        name = a;
        sw.file_named = true;
        // A lower-case copy makes RUN.PG6 match while name keeps its spelling for opening the
        // file. The extension is sought anywhere in the name, so case.pg6.old matches too.
        std::string lower;
        for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
        for (const char* ext : {".pg6", ".pg5", ".pg4", ".pg3", ".pgx"})
            if (lower.find(ext) != std::string::npos) sw.view_file = true;
    }
    return int(name.size());
}

// Compares the whole argument. get_params ignores -h and -help and reports --help and -? as
// invalid, so help has to be recognised here, before the arguments go there.
bool asks_help(const char* arg) {
    if (!arg) return false;
    const std::string a = arg;
    return a == "--help" || a == "-help" || a == "-h" || a == "-H" || a == "-?";
}

// Returns one string literal, which the caller must not free. Keep the switch list in step with
// the cases in get_params.
const char* usage_text() {
    return "Usage: quorvan [switches] script[.pde]\n"
           "       quorvan --version | --help\n"
           "\n"
           "Opens a problem script in the window (without a script, the window alone); -S runs\n"
           "it hidden, without a window or a display.\n"
           "Switches (one letter, any case; a number is glued to its letter):\n"
           "  -S     run hidden: no window, no questions; the program ends with the run\n"
           "  -P     parse the script only, without solving it\n"
           "  -R     run the script at start\n"
           "  -Q     run at start minimised and end with the run; -X end with the run\n"
           "  -E     open the script without running it (cancels an earlier -R, -Q or -S)\n"
           "  -T<n>  use n worker threads (kept in the preferences), as in -T8\n"
           "  -U<n>  check the script's syntax only, with tabs n columns wide\n"
           "  -M     minimised window;  -V name: view a stored plot file;  -D name: import a DXF drawing\n"
           "  -B<n>  fault injection level (for testing the program)\n"
           "\n"
           "Exit codes: 0 completed, 1 program error or refused request (no display for the\n"
           "window; -V or -D with -S: the viewer and the drawing import are in the window),\n"
           "2 script error (its line and column are printed), 3 halted,\n"
           "5 ended without the answer it was asked for, 6 completed but some outputs could\n"
           "not be written, 99 no such script.\n"
           "\n"
           "Outputs: the run log script.log, the plot file script.pg6 and the exports are\n"
           "written beside the script; the preferences are $HOME/quorvan6user/quorvan6.ini.\n";
}

}  // namespace ccontrol
