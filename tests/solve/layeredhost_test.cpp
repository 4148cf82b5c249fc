// The run as the layered build sees it: its notices are the run host's
// information boxes without caption, and its debug pictures of layer and
// surface domains are drawn only under "DOMAIN" debugging, the analysed
// ones followed by the run's pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/domain.h"
#include "idlerun.h"
#include "reader/runcontrol.h"
#include "solve/pdedat.h"

namespace {

using runtests::job_folder;
using runtests::quiet_host;

class recording_host : public quiet_host {
public:
    std::vector<std::string> boxes, pauses;
    void info_box(PDEThread* t, const char* caption, const char* text) override {
        boxes.push_back(std::string(caption ? caption : "(null)") + "|" + (text ? text : ""));
        quiet_host::info_box(t, caption, text);
    }
    int edit_continue(PDEThread*, const char*, const char* text) override {
        pauses.emplace_back(text ? text : "");
        return 1;
    }
};

TEST(LayeredHost, NoticeIsAnInformationBoxWithoutCaption) {
    job_folder dir("qv_layeredhost_", "END\n");
    recording_host host;
    PDEThread t(dir.file().c_str(), &host, run_options());
    pdedat p(&t, t.name, t.folder, 3, false);
    p.domain_host_link.info_box("NOT A LINEAR TABLE!");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "|NOT A LINEAR TABLE!");
}

TEST(LayeredHost, DebugPicturesPauseOnlyUnderDomainDebugging) {
    job_folder dir("qv_layeredhost_", "END\n");
    recording_host host;
    PDEThread t(dir.file().c_str(), &host, run_options());
    pdedat p(&t, t.name, t.folder, 3, false);
    domain d;
    d.dimension = 2;
    p.domain_host_link.debug_domain(d, "Surface 1 Domain", true);
    EXPECT_TRUE(host.pauses.empty());
    p.run.debug[dbg::domain] = 1;
    p.domain_host_link.debug_domain(d, "Raw Surface 1 Domain", false);
    p.domain_host_link.debug_domain(d, "Surface 1 Domain", true);
    ASSERT_EQ(host.pauses.size(), 1u);
    EXPECT_EQ(host.pauses[0], "Surface 1 Domain");
}

}  // namespace
