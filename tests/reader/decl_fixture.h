// Helpers of the declaration-section tests: a script read into a problem
// record, with the outcome as "ok" or "Line L Col C: message".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "expr/analysis/formulas.h"
#include "reader/problemrec.h"
#include "reader/rdpde.h"
#include "reader_fixture.h"

// One script read into its own problem record.
struct decl_read {
    std::unique_ptr<problem_record> rec = std::make_unique<problem_record>();
    std::unique_ptr<parse_pde> reader;
    std::string outcome;

    // Reads the text as the script "t.pde".
    explicit decl_read(const std::string& text) {
        quiet_logs quiet;
        reader = std::make_unique<parse_pde>(rec.get());
        bstringvector lines;
        split_lines(text, lines);
        try {
            reader->read("t.pde", nullptr, &lines);
            outcome = "ok";
        } catch (const rt_exception& e) {
            int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
            outcome = "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
        }
    }
    ~decl_read() { reader.reset(); }

    problem_record& p() { return *rec; }
    formulas& f() { return *rec->forms; }
    runcontrol& run() { return rec->run; }
    // The record of a name in the reader's scopes (null when absent).
    idrec* name(const char* n) { return dynamic_cast<idrec*>(reader->scopes->find(n, bstring::hash_text(n))); }
};
