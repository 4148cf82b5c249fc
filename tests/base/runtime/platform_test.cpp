// Platform services: signal texts, the fault injector, folders, file status,
// the key poll, and what becomes of faults outside a recovery point.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace fs = std::filesystem;

namespace {

// Sets or clears HOME for one scope.
class home_as {
public:
    explicit home_as(const char* value) {
        const char* old = std::getenv("HOME");
        if (old) saved_ = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    ~home_as() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

// A fresh temporary folder for one test.
fs::path scratch(const char* tag) {
    fs::path p = fs::temp_directory_path() / (std::string("qv_platform_") + tag + "_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(Platform, SignalTexts) {
    struct Case { int sig; const char* text; };
    const Case cases[] = {
        {SIGFPE, "Floating-Point Error"}, {SIGBUS, "Memory Protection Fault"},
        {SIGSEGV, "Memory Protection Fault"}, {SIGABRT, "Unknown Signal"}, {SIGILL, "Unknown Signal"},
    };
    for (const auto& c : cases) EXPECT_STREQ(platform::signal_text(c.sig), c.text) << c.sig;
}

TEST(Platform, FaultInjector) {
    for (int i = 0; i < 200; ++i) EXPECT_NO_THROW(platform::random_signal(0));
    int faults = 0, memory = 0;
    for (int i = 0; i < 200; ++i) {
        try {
            platform::random_signal(256);
        } catch (const rt_exception& e) {
            ++faults;
            EXPECT_EQ(e.code, 1);
            if (e.message == "Memory Protection Fault")
                ++memory;
            else
                EXPECT_EQ(e.message, "Floating-Point Error");
        }
    }
    EXPECT_EQ(faults, 200);
    EXPECT_GT(memory, 0);
    EXPECT_LT(memory, 200);
}

namespace {
// Faults of random_signal(n) in `draws` calls on the calling thread.
int injected_faults(int n, int draws) {
    int faults = 0;
    for (int i = 0; i < draws; ++i) {
        try {
            platform::random_signal(n);
        } catch (const rt_exception&) {
            ++faults;
        }
    }
    return faults;
}
}  // namespace

// The injector draws from the thread's own generator: the C library's shared
// sequence is left as it was, and threads drawing at once each get about n/256.
TEST(Platform, FaultInjectorUsesThreadsOwnGenerator) {
    std::srand(7);
    int expected[8];
    for (int& r : expected) r = std::rand();
    std::srand(7);
    injected_faults(128, 50);
    for (int r : expected) EXPECT_EQ(std::rand(), r);

    constexpr int threads = 4, draws = 4000;
    int faults[threads] = {};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&faults, t] { faults[t] = injected_faults(64, draws); });
    for (auto& t : pool) t.join();
    for (int f : faults) {
        EXPECT_GT(f, draws / 4 - draws / 16);  // n = 64: a quarter of the calls
        EXPECT_LT(f, draws / 4 + draws / 16);
    }
}

TEST(Platform, HomeDir) {
    std::string long_home = "/" + std::string(5000, 'h');
    struct Case { const char* home; std::string text; int len; int whole; };
    const Case cases[] = {
        {nullptr, "", 0, 0},
        {"", "", 0, 0},
        {"/home/ann", "/home/ann/", 9, 10},
        {"/home/ann/", "/home/ann/", 10, 10},
        {long_home.c_str(), long_home + "/", 5001, 5002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        home_as h(c.home);
        std::string out = "old";
        EXPECT_EQ(platform::home_dir(out), c.len);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(platform::home_dir_len(out), c.whole);
    }
}

TEST(Platform, MakeUserDir) {
    fs::path home = scratch("home");
    home_as h(home.c_str());
    std::string out;
    int len = platform::make_user_dir(out, "quorvan6user");
    EXPECT_EQ(out, home.string() + "/quorvan6user/");
    EXPECT_EQ(len, int(out.size()) - 1);
    EXPECT_TRUE(fs::is_directory(home / "quorvan6user"));
    EXPECT_EQ(fs::status(home / "quorvan6user").permissions() & fs::perms::owner_all, fs::perms::owner_all);
    EXPECT_EQ(platform::make_user_dir(out, "quorvan6user"), len);  // an existing folder is fine
    fs::remove_all(home);
}

// The identity's folder texts: the program folder always, the user folder
// (created with mode 0755 under a HOME of the test's own) only when asked.
TEST(Platform, FolderTexts) {
    fs::path home = scratch("texts");
    home_as h(home.c_str());
    const std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
    platform::set_folder_texts(false);
    EXPECT_STREQ(product_identity::program_dir.c_str(), exe.c_str());
    EXPECT_STREQ(product_identity::user_dir.c_str(), "");
    EXPECT_FALSE(fs::exists(home / "quorvan6user"));

    platform::set_folder_texts(true);
    EXPECT_STREQ(product_identity::program_dir.c_str(), exe.c_str());
    EXPECT_EQ(std::string(product_identity::user_dir.c_str()), home.string() + "/quorvan6user/");
    ASSERT_TRUE(fs::is_directory(home / "quorvan6user"));
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(int(fs::status(home / "quorvan6user").permissions() & fs::perms::all), int(0755 & ~mask));
    platform::set_folder_texts(false);
    fs::remove_all(home);
}

TEST(Platform, CurrentAndExeDir) {
    std::string cwd;
    int len = platform::current_dir(cwd);
    EXPECT_EQ(cwd, fs::current_path().string() + "/");
    EXPECT_EQ(platform::current_dir_len(cwd), len + 1);

    fs::path dir = scratch("cwd");
    fs::path saved = fs::current_path();
    EXPECT_EQ(platform::change_dir(dir.c_str()), 0);
    platform::current_dir(cwd);
    EXPECT_EQ(fs::path(cwd), fs::canonical(dir) / "");
    EXPECT_EQ(platform::change_dir((dir / "missing").c_str()), -1);
    EXPECT_EQ(platform::last_errno(), ENOENT);
    EXPECT_EQ(platform::errno_text(), "No such file or directory");
    fs::current_path(saved);
    fs::remove_all(dir);

    std::string exe = platform::exe_dir();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    EXPECT_EQ(fs::path(exe), fs::canonical("/proc/self/exe").parent_path() / "");
}

TEST(Platform, FileStatus) {
    fs::path dir = scratch("files");
    fs::path file = dir / "table.txt";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("12345", f);
        std::fclose(f);
    }
    bool writable = false, directory = true;
    std::int64_t size = -1;
    ASSERT_TRUE(platform::file_info(file.c_str(), &writable, &directory, &size));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(directory);
    EXPECT_EQ(size, 5);
    fs::permissions(file, fs::perms::owner_read);
    platform::file_info(file.c_str(), &writable, &directory, &size);
    EXPECT_FALSE(writable);
    EXPECT_TRUE(platform::file_exists(file.c_str()));
    EXPECT_FALSE(platform::file_exists(dir.c_str()));
    ASSERT_TRUE(platform::file_info(dir.c_str(), &writable, &directory, &size));
    EXPECT_TRUE(directory);
    EXPECT_FALSE(platform::file_exists((dir / "missing").c_str()));
    EXPECT_FALSE(platform::file_info((dir / "missing").c_str(), &writable, &directory, &size));
    fs::remove_all(dir);
}

TEST(Platform, KeyPoll) {
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    // Nothing waiting: an empty pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    EXPECT_FALSE(platform::key_pressed());
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL, 0), flags);  // file flags restored
    // A key waiting: it is seen and left for the next read.
    ASSERT_EQ(write(fds[1], "q", 1), 1);
    EXPECT_TRUE(platform::key_pressed());
    EXPECT_EQ(std::getchar(), 'q');
    close(fds[0]);
    close(fds[1]);
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);
}

TEST(Platform, HooksDoNothing) {
    platform::set_signals();
    platform::set_signals();  // installing again changes nothing
    platform::unset_signals();
    platform_hook();
    empty_hook();
    EXPECT_EQ(true_hook(), 1);
    EXPECT_EQ(platform::zero_hook1() + platform::zero_hook2() + platform::zero_hook3() + platform::zero_hook4(), 0);
}

// The faults below are deliberate: the undefined-behaviour checks stay out of them.
namespace {
volatile int sink = 0;

__attribute__((no_sanitize("undefined"))) void null_read() {
    QV_TRACE("test::unarmed_fault");
    int* volatile p = nullptr;
    sink = *p;
}

void armed_abort() {
    QV_TRACE("test::armed_abort");
    platform::recovery_point armed;
    std::abort();
}

__attribute__((no_sanitize("undefined"))) void armed_fault() {
    QV_TRACE("test::armed_fault");
    platform::recovery_point armed;
    int* volatile p = nullptr;
    sink = *p;
}
}  // namespace

// Outside a recovery point a fault ends the process with its signal after
// writing the traceback to standard error and to the thread's log file.
TEST(PlatformDeathTest, UnarmedFaultEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not fork death tests reliably";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again: it inherits the parent's path.
    if (!std::getenv("QV_DEATH_LOG"))
        setenv("QV_DEATH_LOG", (fs::temp_directory_path() / ("qv_death_" + std::to_string(getpid()) + ".dbg")).c_str(), 1);
    std::string log_path = std::getenv("QV_DEATH_LOG");
    EXPECT_EXIT(
        {
            platform::set_signals();
            current_context()->log_stream = std::fopen(log_path.c_str(), "w");
            null_read();
        },
        testing::KilledBySignal(SIGSEGV),
        "FATAL SIGNAL 11 \\(Memory Protection Fault\\) in thread 0\n-----Called from test::unarmed_fault\n");
    FILE* log = std::fopen(log_path.c_str(), "r");
    ASSERT_NE(log, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "FATAL SIGNAL 11 (Memory Protection Fault) in thread 0\n");
    std::fclose(log);
    fs::remove(log_path);
}

// An abort is never turned into an exception, not even inside a recovery point.
TEST(PlatformDeathTest, AbortEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not fork death tests reliably";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::set_signals();
            armed_abort();
        },
        testing::KilledBySignal(SIGABRT), "FATAL SIGNAL 6 \\(Unknown Signal\\).*\n-----Called from test::armed_abort\n");
}

namespace {
// A null read in a callee with a cleanup of its own.
__attribute__((noinline, no_sanitize("undefined"))) int read_with_cleanup(const int* p) {
    QV_TRACE("test::read_with_cleanup");
    std::string keep(40, 'k');
    return *p + int(keep.size());
}

// Arms a recovery point and catches the fault of its callee itself.
__attribute__((noinline)) bool arm_and_catch() {
    try {
        platform::recovery_point armed;
        const int* volatile p = nullptr;
        sink = read_with_cleanup(p);
    } catch (const rt_exception& e) {
        return e.message == "Memory Protection Fault";
    }
    return false;
}

// Calls arm_and_catch from a noexcept frame: nothing may leave this frame,
// and nothing needs to, since the fault is caught below it.
__attribute__((noinline)) bool from_noexcept_frame() noexcept {
    std::string keep(40, 'n');
    return arm_and_catch() && keep.size() == 40;
}
}  // namespace

// Only the frames from the fault up to the one that armed the recovery point
// need to unwind: that one's caller may be a noexcept frame.
TEST(Platform, FaultUnwindsUpToTheArmingFrame) {
    platform::set_signals();
    EXPECT_TRUE(from_noexcept_frame());
    EXPECT_EQ(current_context()->recovery_armed, 0);
}

// The main thread may arm a recovery point too.
TEST(Platform, ArmedFaultOnMainThread) {
    platform::set_signals();
    trace_stack* s = current_context()->stack;
    int depth = s->capacity - s->top;
    try {
        armed_fault();
        FAIL() << "no fault";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "Memory Protection Fault");
        EXPECT_EQ(e.traceback.rfind("-----Called from test::armed_fault\n", 0), 0u);
    }
    EXPECT_EQ(s->capacity - s->top, depth);
    EXPECT_EQ(current_context()->recovery_armed, 0);
}

// A temporary file is new in the target's folder: links planted at names a
// writer might guess (the old fixed endings) are neither followed nor
// reused, its mode is what fopen gives, and its name is known as one.
TEST(Platform, TemporaryFilesAreNewAndNeverFollowLinks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qv_temp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "u_01.tbl").string();
    const std::string victim = (dir / "victim").string();
    {
        FILE* v = std::fopen(victim.c_str(), "w");
        ASSERT_NE(v, nullptr);
        std::fputs("keep\n", v);
        std::fclose(v);
    }
    for (const char* planted : {".tmp", ".part~", ".tmpXXXXXX"})
        fs::create_symlink(victim, target + planted);
    const mode_t mask = ::umask(022);
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k) {
        std::string temp;
        FILE* f = platform::create_temp(target, temp);
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        std::fputs("new\n", f);
        std::fclose(f);
        EXPECT_EQ(fs::path(temp).parent_path(), dir);
        EXPECT_TRUE(platform::is_temp_name(fs::path(temp).filename().string(), "u_01.tbl"));
        EXPECT_FALSE(fs::is_symlink(temp));
        struct stat st{};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        names.push_back(temp);
    }
    ::umask(mask);
    EXPECT_NE(names[0], names[1]);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep\n");
    std::string temp;
    errno = 0;
    EXPECT_EQ(platform::create_temp((dir / "no" / "x").string(), temp), nullptr);
    EXPECT_EQ(errno, ENOENT);
    struct Name { const char* name; bool temp; };
    const Name known[] = {{"u_01.tbl.tmpAb12Cd", true}, {"u_01.tbl.tmp12345", false}, {"u_01.tbl", false},
                          {"v_01.tbl.tmpAb12Cd", false}, {"u_01.tbl.tmpAb-2Cd", false}};
    for (const Name& n : known)
        EXPECT_EQ(platform::is_temp_name(n.name, "u_01.tbl"), n.temp) << n.name;
    fs::remove_all(dir);
}

// The memory readings the grid stage's guard compares: the machine's memory
// is what sysconf says, and the resident share grows by what is touched.
TEST(Platform, MemoryReadings) {
    const double machine = platform::physical_memory();
    EXPECT_GT(machine, 1e8);
    const double before = platform::resident_memory();
    EXPECT_GT(before, 0);
    EXPECT_LT(before, machine);
    std::vector<char> block(std::size_t(64) << 20);
    for (std::size_t k = 0; k < block.size(); k += 4096) block[k] = char(k);
    const double after = platform::resident_memory();
    EXPECT_GT(after - before, 60e6) << before << " " << after;
    EXPECT_NE(block[4096], 1);
}
