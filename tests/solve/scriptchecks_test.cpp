// Checks of a script read into a run's problem record: the time coordinate's
// name (a problem that becomes time dependent through a time derivative may
// not have given that name to a definition already), and the history points,
// which the domain build checks against the drawn domain.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "reader/rdpde.h"
#include "domain/layerdomain.h"
#include "solve/pdedat.h"

namespace {

std::string read(const std::string& text, pdedat& p) {
    thread_context* c = current_context();
    FILE* log = c->log_stream;
    FILE* msg = c->message_stream;
    c->log_stream = c->message_stream = nullptr;
    std::string out = "ok";
    try {
        parse_pde r(&p);
        bstringvector lines;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_text(text.substr(start, end - start).c_str());
            start = end + 1;
        }
        r.read("t.pde", nullptr, &lines);
    } catch (const rt_exception& e) {
        out = "Line " + std::to_string(e.location ? e.location->line : 0) + " Col " +
              std::to_string(e.location ? e.location->column : 0) + ": " + e.message;
    }
    c->log_stream = log;
    c->message_stream = msg;
    return out;
}

TEST(TimeName, DuplicateUseOfTheTimeVariable) {
    const std::string tail = "EQUATIONS\n  u: dt(u) = 1\nBOUNDARIES\n  REGION 1\n"
                             "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nTIME 0 TO 1\nEND\n";
    {
        pdedat p;
        EXPECT_EQ(read("VARIABLES\n  u\nDEFINITIONS\n  t = 5\n" + tail, p),
                  "Line 6 Col 8: Duplicate use of time variable T");
    }
    {
        pdedat p;
        EXPECT_EQ(read("VARIABLES\n  u\n" + tail, p), "ok");
        EXPECT_TRUE(p.time_dependent);
    }
}

TEST(HistoryPoints, InsideOnTheBoundaryAndOutside) {
    struct Case {
        const char* at;
        bool accepted;
    };
    const Case cases[] = {{"(0.5, 0.2)", true}, {"(1.005, 0.5)", true}, {"(2, 2)", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        pdedat p;
        std::string text = std::string("VARIABLES\n  u\nEQUATIONS\n  u: dt(u) = 1\nBOUNDARIES\n  REGION 1\n") +
                           "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nTIME 0 TO 1\nHISTORIES\n  HISTORY(u) AT " +
                           c.at + "\nEND\n";
        ASSERT_EQ(read(text, p), "ok");
        std::string out = "ok";
        try {
            p.domain.build_2d_domain();
        } catch (const rt_exception& e) {
            out = "Line " + std::to_string(e.location ? e.location->line : 0) + ": " + e.message;
        }
        if (c.accepted)
            EXPECT_EQ(out, "ok");
        else
            EXPECT_EQ(out, "Line 10: History point is outside domain.\n(2,2)\nClick 'Domain'");
    }
}

}  // namespace
