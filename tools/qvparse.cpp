// qvparse [--rules] FILE: reads a script with the script reader and prints "ok" with a
// one-line summary, or the script error as the system reports it ("*****
// Line L Col C:" and the message), with exit code 1.  For developers and
// tests: the run log and the echo of the lines read are switched off.
// --rules also prints the numbers of the rules reduced, in order.
#include <cstdio>
#include <string>

#include "baselib/rtcontext.h"
#include "baselib/rtexception.h"
#include "reader/rdpde.h"

int main(int argc, char** argv) {
    QV_TRACE("qvparse::main");
    bool rules = argc == 3 && std::string(argv[1]) == "--rules";
    if (argc != 2 && !rules) {
        std::fprintf(stderr, "usage: qvparse [--rules] FILE\n");
        return 2;
    }
    const char* script = argv[argc - 1];
    thread_context* c = current_context();
    c->log_stream = nullptr;
    c->message_stream = nullptr;
    try {
        parse_pde reader;
        reader.record_rules = rules;
        reader.read(script);
        for (size_t i = 0; i < reader.reduced_rules.size(); ++i)
            std::printf("%d%s", reader.reduced_rules[i], (i + 1) % 20 == 0 || i + 1 == reader.reduced_rules.size() ? "\n" : " ");
        int lines = 0;
        for (int k = 1; k <= reader.files.file_count(); ++k) lines += reader.files.file(k)->last_line();
        std::printf("ok: %ld reductions (%ld by actions not built yet), %d lines in %d files\n", reader.reductions,
                    reader.unbuilt_count, lines, reader.files.file_count());
        return 0;
    } catch (const rt_exception& e) {
        if (e.code == rt_script && e.location) {
            std::printf("***** Line %d Col %d:\n%s\n", e.location->line, e.location->column, e.message.c_str());
        } else {
            std::printf("Error: %s\n", e.message.c_str());
        }
        return 1;
    }
}
