// The preference file: defaults, the chapters read (keywords in any case,
// unknown chapters skipped, negative numbers, FLAGS), the syntax errors and
// their codes, a round trip of texts with both kinds of quote and line
// breaks, a corrupt file rewritten, and a missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/runtime/platform.h"
#include "program/config.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct temp_file {
    fs::path dir = fs::temp_directory_path() / ("qv_config_" + std::to_string(::getpid()));
    temp_file() { fs::create_directories(dir); }
    ~temp_file() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path() const { return (dir / "quorvan6.ini").string(); }
};

}  // namespace

TEST(Preferences, ChaptersAndErrors) {
    struct Case {
        const char* text;
        int code;       // 0 read, else the error code
        int threads;    // THREADS after the read
        int flags;
    };
    const Case cases[] = {
        {"[threads] 3", 0, 3, 0},
        {"[THREADS] -2", 0, -2, 0},
        {"[FLAGS] 5 6 7", 0, 1, 5},
        {"[NEWS] 4 'x' [THREADS] 2", 0, 2, 0},
        {"[EDITCOLORS] 1 2 3 4 5 6 7 8 9 10 11 12 [THREADS] 6", 0, 6, 0},
        {"[COLORS] 2 1 2 3 4 5 6 [THREADS] 6", 0, 6, 0},
        {"[THREADS] 4 5", 0xffff, 4, 0},
        {"[THREADS] = 4", 0x3d, 1, 0},
        {"", 0xffff, 1, 0},
        {"[EDITCOLORS] 1 2 3 4 5 6 7 8 9", 0xffff, 1, 0},
        {"[DIR] \"unclosed", 0xffff, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        config p;
        EXPECT_EQ(p.parse(c.text), c.code);
        EXPECT_EQ(p.threads, c.threads);
        EXPECT_EQ(p.flags, c.flags);
    }
    config fonts;
    EXPECT_EQ(fonts.parse("[STATUSFONT] 0 75 1 \"Mono\" [EDITFONT] 12 63 0 'Helvetica'"), 0);
    EXPECT_EQ(fonts.statusfont_size, 0);  // a size below 1 is ignored
    EXPECT_EQ(fonts.statusfont_family, "");
    EXPECT_EQ(fonts.editfont_size, 12);
    EXPECT_EQ(fonts.editfont_family, "Helvetica");
}

TEST(Preferences, RoundTripKeepsQuotesAndLineBreaks) {
    temp_file f;
    const char* texts[] = {"", "plain", "say \"hi\"", "it's", "both \" and ' here", "two\nlines", "''\"\""};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        config out;
        out.path = f.path();
        out.presets = t;
        out.dir = std::string("/home/") + t + "/";
        out.threads = 4;
        out.flags = 3;
        out.finish = true;
        ASSERT_TRUE(out.write_config());
        for (const auto& e : fs::directory_iterator(fs::path(f.path()).parent_path()))  // no temporary left behind
            EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), fs::path(f.path()).filename().string()))
                << e.path();
        config in;
        in.path = f.path();
        EXPECT_EQ(in.read_config(), "");
        EXPECT_EQ(in.presets, out.presets);
        EXPECT_EQ(in.dir, out.dir);
        EXPECT_EQ(in.threads, 4);
        EXPECT_EQ(in.flags, 3);
        EXPECT_TRUE(in.finish);
    }
    // The defaults as written: no FLAGS, no PRESETS.
    config d;
    d.path = f.path();
    ASSERT_TRUE(d.write_config());
    EXPECT_EQ(slurp(f.path()),
              "[STATUSFONT] 0 0 0 \"\"\n[EDITFONT] 0 0 0 \"\"\n[THREADS] 1\n[UPDATECHECK] 1\n[WINDOW] 0 0 0 0\n[DIR] \"\"\n");
}

TEST(Preferences, CorruptFileIsReportedAndRewritten) {
    temp_file f;
    std::ofstream(f.path()) << "[THREADS] 6 [WINDOW] 1 2 x";
    config c;
    c.path = f.path();
    std::string message = c.read_config();
    EXPECT_NE(message.find("is Corrupt (err=ffff)"), std::string::npos) << message;
    EXPECT_EQ(c.threads, 6);  // what was read before the error stays
    std::string now = slurp(f.path());
    EXPECT_NE(now.find("[THREADS] 6\n"), std::string::npos) << now;
    config again;
    again.path = f.path();
    EXPECT_EQ(again.read_config(), "");
    // A missing file keeps the defaults and is no error.
    fs::remove(f.path());
    config missing;
    missing.path = f.path();
    EXPECT_EQ(missing.read_config(), "");
    EXPECT_EQ(missing.threads, 1);
    // A folder that cannot hold the file: the write reports it.
    config bad;
    bad.path = (f.dir / "no" / "such" / "quorvan6.ini").string();
    std::string error;
    EXPECT_FALSE(bad.write_config(&error));
    EXPECT_NE(error.find("Create failed"), std::string::npos);
}
