// Helpers of the reader tests: a reader whose run log and line echo are
// switched off, scripts read from text or from the corpus folder, and the
// terminals of a text as one readable line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "reader/rdpde.h"

// The folder of the script corpus.
inline std::string corpus_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/scripts";
}

// Silences the thread's log and message streams for the life of a test.
class quiet_logs {
public:
    quiet_logs() {
        thread_context* c = current_context();
        log_ = c->log_stream;
        msg_ = c->message_stream;
        c->log_stream = nullptr;
        c->message_stream = nullptr;
    }
    ~quiet_logs() {
        thread_context* c = current_context();
        c->log_stream = log_;
        c->message_stream = msg_;
    }
    quiet_logs(const quiet_logs&) = delete;
    quiet_logs& operator=(const quiet_logs&) = delete;

private:
    FILE* log_;
    FILE* msg_;
};

// The lines of a text, for textfilegroup::nest_file.
inline void split_lines(const std::string& text, bstringvector& lines) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_text(text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// The outcome of a read: "ok" or "Line L Col C: message".
struct read_result {
    std::string outcome;
    std::vector<int> rules;
};

// Reads a script file (or, when text is given, that text under the name)
// with rule recording on.
inline read_result read_script(const std::string& name, const char* text = nullptr) {
    quiet_logs quiet;
    read_result out;
    parse_pde r;
    r.record_rules = true;
    bstringvector lines;
    if (text) split_lines(text, lines);
    try {
        r.read(name.c_str(), nullptr, text ? &lines : nullptr);
        out.outcome = "ok";
    } catch (const rt_exception& e) {
        int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
        out.outcome = "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
    }
    out.rules = r.reduced_rules;
    return out;
}

// The terminals of a text as names separated by blanks, with the value of
// names, numbers and strings after a colon; a lexical error ends the line
// with "!" and its message.
inline std::string lex_text(parse_pde& r, const std::string& text) {
    quiet_logs quiet;
    bstringvector lines;
    split_lines(text, lines);
    std::string out;
    try {
        if (!r.initialize("lexed.pde", &lines)) return "(not opened)";
        r.grow_stack(2);
        for (int n = 0; n < 200; ++n) {
            int s = r.readsymbol(1);
            if (s == pde::eof) break;
            const parsevalue& c = r.cells[1];
            if (!out.empty()) out += ' ';
            out += r.symbol_name(s);
            char buf[64];
            if (s == pde::integer) out += ":" + std::to_string(c.ival);
            if (s == pde::real) {
                std::snprintf(buf, sizeof buf, ":%.10g", c.number);
                out += buf;
            }
            if (s == pde::identifier || s == pde::func_ident || s == pde::string)
                out += std::string(":") + c.text.c_str();
        }
    } catch (const rt_exception& e) {
        out += out.empty() ? "!" : " !";
        out += e.message;
    }
    return out;
}
