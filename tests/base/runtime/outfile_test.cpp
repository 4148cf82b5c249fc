// The output writer: what each kind of name is written as, the checked
// commit under a full disk, temporaries of the longest names and the
// clean-up of a killed run's temporaries.
#include "base/runtime/outfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes the text through an output_file; the commit's result, and the reason when it failed.
bool write_output(const std::string& path, const std::string& text, std::string* why = nullptr) {
    output_file out;
    bool ok = out.open(path);
    if (ok) {
        std::fputs(text.c_str(), out.stream());
        ok = out.commit();
    }
    if (!ok && why) *why = out.reason();
    return ok;
}

}  // namespace

// Each kind of target: replaced only when it is a regular file (or nothing),
// written in place when it is a device or a FIFO, refused when read-only or
// a folder, copied into when it has several names.
TEST(OutputFile, WhatANameNamesDecidesHowItIsWritten) {
    scratch_dir dir;
    dir.write("regular", "old\n");
    dir.write("readonly", "kept\n");
    ::chmod(dir.file("readonly").c_str(), 0444);
    dir.write("linked", "old\n");
    fs::create_hard_link(dir.file("linked"), dir.file("second name"));
    dir.write("real", "old\n");
    fs::create_symlink(dir.file("real"), dir.file("link to real"));
    fs::create_symlink("/dev/null", dir.file("null"));
    fs::create_symlink(dir.file("missing"), dir.file("dangling"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    fs::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        bool written;
        const char* why;   // the reason when not written
        const char* read;  // a name that must then read "new\n" ("" none)
    };
    const Case cases[] = {
        {"fresh", true, "", "fresh"},
        {"regular", true, "", "regular"},
        {"readonly", false, "the file is read-only", ""},
        {"linked", true, "", "second name"},
        {"link to real", true, "", "real"},
        {"null", true, "", ""},
        {"dangling", true, "", "dangling"},
        {"fifo", false, "No such device or address", ""},  // no reader: refused, not waited for
        {"folder", false, "Is a directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(write_output(dir.file(c.name), "new\n", &why), c.written) << why;
        if (!c.written) {
            EXPECT_EQ(why, c.why);
        }
        if (c.read[0]) {
            EXPECT_EQ(scratch_dir::read(dir.file(c.read)), "new\n");
        }
    }
    EXPECT_EQ(scratch_dir::read(dir.file("readonly")), "kept\n");
    EXPECT_EQ(fs::hard_link_count(dir.file("linked")), 2u);
    EXPECT_TRUE(fs::is_symlink(dir.file("link to real")));
    EXPECT_TRUE(fs::is_symlink(dir.file("null")));
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), "")) << e.path();
}

// A write the disk cannot take fails the commit, also when it was only held
// in the stream's buffer until the flush, and the old file stays.
TEST(OutputFile, AFullDiskFailsTheCommitAndKeepsTheOldFile) {
    std::string why;
    EXPECT_FALSE(write_output("/dev/full", "new\n", &why));
    EXPECT_EQ(why, std::strerror(ENOSPC));
    scratch_dir dir;
    dir.write("table", "old\n");
    for (std::size_t size : {std::size_t(100), std::size_t(100000)}) {
        SCOPED_TRACE(size);
        // In a child: the file size limit holds for the whole process.
        pid_t pid = ::fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{50, 50};
            ::setrlimit(RLIMIT_FSIZE, &r);
            std::string reason;
            const bool ok = write_output(dir.file("table"), std::string(size, 'x'), &reason);
            ::_exit(!ok && reason == std::strerror(EFBIG) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(scratch_dir::read(dir.file("table")), "old\n");
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), "")) << e.path();
}

// Names up to the longest a folder takes get a temporary (a shortened one
// where the suffix would not fit) that is known as theirs.
TEST(OutputFile, TheLongestNamesCanBeWritten) {
    scratch_dir dir;
    for (std::size_t length : {1u, 245u, 246u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string base(length, 'n');
        ASSERT_TRUE(write_output(dir.file(base), "new\n"));
        EXPECT_EQ(scratch_dir::read(dir.file(base)), "new\n");
        std::string temp;
        FILE* f = platform::create_temp(dir.file(base), temp);
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        std::fclose(f);
        const std::string name = fs::path(temp).filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(platform::is_temp_of(name, base));
        EXPECT_FALSE(platform::is_temp_of(name, "m" + base.substr(1)));
        fs::remove(temp);
    }
}

// The first output of a name removes the temporaries of that name a run
// left before this process: only regular files of the form, owned by us.
TEST(OutputFile, StaleTemporariesOfAnOutputAreRemovedOnce) {
    scratch_dir dir;
    dir.write("victim", "keep\n");
    dir.write("u.tbl.tmpAb12Cd", "a killed run's temporary\n");
    dir.write("u.tbl.tmp-notes", "the user's notes\n");
    dir.write("u.tbl.tmpNew123", "a temporary being written now\n");
    dir.write("v.tbl.tmpXy34Zw", "another output's\n");
    fs::create_symlink(dir.file("victim"), dir.file("u.tbl.tmpQq77Rr"));
    const std::time_t before = std::time(nullptr) - 3600;
    const utimbuf times{before, before};
    for (const char* n : {"u.tbl.tmpAb12Cd", "u.tbl.tmp-notes", "v.tbl.tmpXy34Zw"})
        ::utime(dir.file(n).c_str(), &times);
    ASSERT_TRUE(write_output(dir.file("u.tbl"), "new\n"));
    EXPECT_FALSE(fs::exists(dir.file("u.tbl.tmpAb12Cd")));
    for (const char* kept : {"u.tbl.tmp-notes", "u.tbl.tmpNew123", "v.tbl.tmpXy34Zw", "victim"})
        EXPECT_TRUE(fs::exists(dir.file(kept))) << kept;
    EXPECT_TRUE(fs::is_symlink(dir.file("u.tbl.tmpQq77Rr")));
    EXPECT_EQ(scratch_dir::read(dir.file("victim")), "keep\n");
}

// A fresh file replaces a link planted at its name instead of following it.
TEST(OutputFile, AFreshFileNeverFollowsAPlantedLink) {
    scratch_dir dir;
    dir.write("victim", "keep\n");
    fs::create_symlink(dir.file("victim"), dir.file("run.log"));
    FILE* f = platform::create_fresh(dir.file("run.log"));
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    std::fputs("log\n", f);
    std::fclose(f);
    EXPECT_FALSE(fs::is_symlink(dir.file("run.log")));
    EXPECT_EQ(scratch_dir::read(dir.file("run.log")), "log\n");
    EXPECT_EQ(scratch_dir::read(dir.file("victim")), "keep\n");
}
