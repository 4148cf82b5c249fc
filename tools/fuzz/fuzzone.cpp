// One script read for the reader's fuzz drivers (see fuzzone.h).
#include "tools/fuzz/fuzzone.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "drawing/playlist.h"
#include "drawing/plotfile.h"
#include "expr/trees/trees.h"
#include "reader/dxf/rddxf.h"
#include "reader/rdpde.h"
#include "solve/pdedat.h"

fuzz_outcome fuzz_read(const char* data, std::size_t size) {
    thread_context* c = current_context();
    c->log_stream = nullptr;
    c->message_stream = nullptr;
    fuzz_outcome out;
    // Lines as an editor would hand them: cut at line feeds, each at most
    // what a line of a file may hold (a NUL ends a line's text).
    bstringvector lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') continue;
        std::string line(data + start, i - start);
        if (line.size() > 60000) line.resize(60000);
        lines.push_text(line.c_str());
        start = i + 1;
        if (lines.count() >= 60000) break;
    }
    std::int64_t before = trees::live_nodes();
    try {
        pdedat problem;
        parse_pde reader(&problem);
        reader.read("fuzz.pde", nullptr, &lines);
        out.what = "ok";
    } catch (const rt_exception& e) {
        std::string at = e.location ? "Line " + std::to_string(e.location->line) + " Col " +
                                          std::to_string(e.location->column) + ": "
                                    : "";
        out.what = (e.code == rt_script ? "script error " : "error ") + at + e.message;
        // An internal error is a fault of the program, not of the script.
        if (e.code != rt_script) out.fault = true;
    } catch (const std::bad_alloc&) {
        out.fault = true;
        out.what = "uncaught std::bad_alloc";
    } catch (const std::exception& e) {
        out.fault = true;
        out.what = std::string("uncaught exception: ") + e.what();
    }
    if (!out.fault && trees::live_nodes() != before) {
        out.fault = true;
        out.what += ", and " + std::to_string(trees::live_nodes() - before) + " tree nodes left behind";
    }
    return out;
}

namespace {

// Whether the scratch folder stays at exit (fuzz_keep_scratch).
bool keep_scratch = false;

// One scratch folder for the process, removed at its exit.
const std::filesystem::path& scratch_folder() {
    static std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzz.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        std::atexit([] {
            if (keep_scratch) return;
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Writes the bytes to a scratch file of the process; its name.
std::string scratch_file(const char* name, const char* data, std::size_t size) {
    std::filesystem::path file = scratch_folder() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data, std::streamsize(size));
    return file.string();
}

// The drawing converted in memory, then its script read.
fuzz_outcome fuzz_dxf(const char* data, std::size_t size) {
    fuzz_outcome out;
    std::string script;
    try {
        rddxf c;
        c.read(std::string(data, size));
        if (c.segments.size() > 1) script = c.script();
        out.what = c.result.errors ? "drawing error" : "ok";
    } catch (const std::exception& e) {
        out.fault = true;
        out.what = std::string("the converter raised: ") + e.what();
        return out;
    }
    if (script.empty()) return out;
    fuzz_outcome read = fuzz_read(script.data(), script.size());
    if (read.fault || out.what == "ok") return read;
    return out;
}

// Receives each pane into one page and replays it at once.  A record that
// the EPS replayer cannot draw (it names it "... NOT SUPPORTED" or as an
// EMF record) is its answer, counted; any other error of the replay is kept.
class replaying_sink : public plotfile_sink {
public:
    pagelist* page_for(const plot_header&) override { return &page_; }
    bool load(bfilio& f, const plot_header& plot) override {
        if (!plotfile_sink::load(f, plot)) return false;
        try {
            playlist p(6);
            p.exporteps((scratch_folder() / "replay").string().c_str(), 640, 480, page_.list(0), page_.list(1),
                        page_.list(2));
        } catch (const rt_exception& e) {
            if (e.message.find("NOT SUPPORTED") != std::string::npos || e.message.rfind("EMF ", 0) == 0)
                ++unsupported;
            else if (fault.empty())
                fault = "the replay raised: " + e.message;
        }
        return true;
    }
    int unsupported = 0;   // pictures with records the replayer cannot draw
    std::string fault;     // the first other error of a replay

private:
    pagelist page_;
};

// The plot file read group by group, each picture replayed.
fuzz_outcome fuzz_plotfile(const char* data, std::size_t size) {
    fuzz_outcome out;
    std::string path = scratch_file("fuzz.pg6", data, size);
    try {
        plotfile_reader r(path.c_str());
        replaying_sink sink;
        int groups = 0;
        while (groups < 10000 && r.read_group(sink) > 0) ++groups;
        out.what = sink.unsupported ? "records not drawn" : "ok";
        if (!sink.fault.empty()) {
            out.fault = true;
            out.what = sink.fault;
        }
    } catch (const rt_exception& e) {
        out.what = e.message;
        // What the reader says of a bad file; any other error is a fault of the reader.
        bool answer = e.message.find("GARBLED PLOTFILE") != std::string::npos || e.message.rfind("Not a plot file", 0) == 0;
        if (!answer) out.fault = true;
        else out.what = "garbled";
    } catch (const std::exception& e) {
        out.fault = true;
        out.what = std::string("uncaught exception: ") + e.what();
    }
    return out;
}

}  // namespace

fuzz_outcome fuzz_read_file(fuzz_kind kind, const char* data, std::size_t size) {
    if (kind == fuzz_kind::script) return fuzz_read(data, size);
    if (kind == fuzz_kind::dxf) return fuzz_dxf(data, size);
    if (kind == fuzz_kind::plotfile) return fuzz_plotfile(data, size);
    std::string file = scratch_file(kind == fuzz_kind::table ? "fuzz.tbl" : "fuzz.dat", data, size);
    std::string use = kind == fuzz_kind::table ? "  k = TABLE('" + file + "')\n"
                                               : "  TRANSFER('" + file + "', u0)\n  k = u0\n";
    std::string script = "TITLE 'file'\nVARIABLES\n  u\nDEFINITIONS\n" + use +
                         "EQUATIONS\n  u: div(grad(u)) = k\nBOUNDARIES\n  REGION 1\n"
                         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    return fuzz_read(script.data(), script.size());
}

std::string fuzz_keep_scratch() {
    keep_scratch = true;
    return scratch_folder().string();
}
