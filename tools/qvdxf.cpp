// qvdxf [--overwrite] DRAWING: converts a DXF drawing into a problem script
// beside it, as the window's open command does, and prints the name of the
// script written ("script: NAME", with "(new name)" when the usual name was
// taken) and what the script leaves out, or the drawing's error with its
// line and exit code 1.  Without --overwrite an existing script is kept and
// the converter picks a new name.  For developers and the end-to-end tests.
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "fem/startup.h"
#include "reader/dxf/rddxf.h"

int main(int argc, char** argv) {
    QV_TRACE("qvdxf::main");
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    bool overwrite = argc == 3 && std::string(argv[1]) == "--overwrite";
    if (argc != 2 && !overwrite) {
        std::fprintf(stderr, "usage: qvdxf [--overwrite] DRAWING\n");
        return 2;
    }
    thread_context* c = current_context();
    c->log_stream = nullptr;
    c->message_stream = nullptr;
    dxf_options options;
    if (overwrite) options.on_existing = [](const std::string&) { return dxf_existing::overwrite; };
    dxf_result r = rddxf::convert(argv[argc - 1], options);
    if (!r.script.empty()) std::printf("script: %s%s\n", r.script.c_str(), r.renamed ? " (new name)" : "");
    for (const std::string& n : r.notes) std::printf("note: %s\n", n.c_str());
    if (r.errors) {
        std::printf("%s: %s\n", dxf_error_caption, r.message.c_str());
        return 1;
    }
    return 0;
}
