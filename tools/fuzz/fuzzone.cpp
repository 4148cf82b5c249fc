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
#include "expr/trees/trees.h"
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

fuzz_outcome fuzz_read_file(fuzz_kind kind, const char* data, std::size_t size) {
    if (kind == fuzz_kind::script) return fuzz_read(data, size);
    // One scratch folder for the process, removed at its exit.
    static std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzz.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    std::filesystem::path file = folder / (kind == fuzz_kind::table ? "fuzz.tbl" : "fuzz.dat");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(data, std::streamsize(size));
    }
    std::string use = kind == fuzz_kind::table ? "  k = TABLE('" + file.string() + "')\n"
                                               : "  TRANSFER('" + file.string() + "', u0)\n  k = u0\n";
    std::string script = "TITLE 'file'\nVARIABLES\n  u\nDEFINITIONS\n" + use +
                         "EQUATIONS\n  u: div(grad(u)) = k\nBOUNDARIES\n  REGION 1\n"
                         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    return fuzz_read(script.data(), script.size());
}
