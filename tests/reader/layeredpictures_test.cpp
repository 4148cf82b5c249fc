// The pictures of the layered build: each layer and surface domain is shown
// as it is copied from the plan (no pause) and again once analysed (with a
// pause), titled by its kind, number and name; a surface that is
// discontinuous at a joint shows the plan with that joint marked before
// the question.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"

namespace {

struct picture_host : domain_host {
    std::vector<std::string> events;  // in order: "title|pause", "mark title (x,y)", "ask: text"
    void debug_domain(const domain& d, const char* title, bool pause) override {
        events.push_back(std::string(title) + (pause ? "|pause" : "") + (d.dimension == 2 ? "" : " not plane"));
    }
    void status_domain_at(const domain& d, const char* title, dpoint p) override {
        (void)d;
        events.push_back("mark " + std::string(title) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
    }
    void pause_quit(const char* message) override {
        const std::string m = message;
        events.push_back("ask: " + m.substr(0, m.find('\n')));
    }
};

std::string script3(const std::string& extrusion, const std::string& boundaries) {
    return "COORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(grad(u)) = 0\n"
           "EXTRUSION " + extrusion + "\nBOUNDARIES\n" + boundaries + "\nEND\n";
}

std::vector<std::string> build_events(const std::string& text) {
    decl_read b(text);
    EXPECT_EQ(b.outcome, "ok");
    picture_host host;
    domainspec& d = b.p().domain;
    d.host = &host;
    domain B;
    try {
        d.build_layered(B);
    } catch (const rt_exception& e) {
        ADD_FAILURE() << e.message;
    }
    d.host = nullptr;
    return host.events;
}

TEST(LayeredPictures, EachDomainIsShownRawThenAnalysed) {
    const auto events = build_events(script3("SURFACE 'base' z = 0 LAYER 'rock' SURFACE z = 1 LAYER 'soil' SURFACE 'cap' z = 2",
                                             "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"));
    const std::vector<std::string> want{
        "Raw Surface 1 'base' Domain",      "Surface 1 'base' Domain|pause", "Raw Layer 1 'rock' Domain",
        "Layer 1 'rock' Domain|pause",      "Raw Surface 2 Domain",          "Surface 2 Domain|pause",
        "Raw Layer 2 'soil' Domain",        "Layer 2 'soil' Domain|pause",   "Raw Surface 3 'cap' Domain",
        "Surface 3 'cap' Domain|pause",
    };
    EXPECT_EQ(events, want);
}

TEST(LayeredPictures, DiscontinuityMarksItsJointBeforeAsking) {
    // k differs across the shared side x = 1: the top is discontinuous at both its ends.
    const auto events =
        build_events(script3("SURFACE z = 0 SURFACE z = 1 + k",
                             "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "REGION 2 k = 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    std::vector<std::string> marks;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("mark ", 0) != 0) continue;
        marks.push_back(events[i]);
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].rfind("ask: Surface 2 is discontinuous at (1,", 0), 0u) << events[i + 1];
    }
    std::sort(marks.begin(), marks.end());
    const std::vector<std::string> want{"mark Domain (1.000000,0.000000)", "mark Domain (1.000000,1.000000)"};
    EXPECT_EQ(marks, want);
}

}  // namespace
