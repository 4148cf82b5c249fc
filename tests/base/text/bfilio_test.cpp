// Buffered binary files: round trips with and without byte reversal, line
// ends across buffer edges, seeking, complete writes and their failures,
// and truncated or garbage input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/scratch_dir.h"
#include "base/text/bfilio.h"

namespace {

// Writes small files through bfilio, closes them and reads them back, or compares the raw bytes on
// disk with literal text. Many buffers are just a few bytes long, so that values, line ends and
// seeks fall across refills. A writer has to be flushed or closed before the file can show its
// last bytes, and several tests use that delay to tell buffered data from stored data. Errors are
// caught as message texts by raise_text and compared by their beginning or in full. The line tests
// share a helper that makes a fixed number of getline calls and collects the results.
std::vector<std::string> read_lines(const std::string& path, int buffer) {
    bfilio f;
    EXPECT_TRUE(f.openget(buffer, path.c_str()));
    std::vector<std::string> out;
    bstring s;
    // The count does not depend on the file: calls past the last line give empty strings, which is
    // why the expected lists are padded to eight entries.
    for (int i = 0; i < 8; ++i) {
        f.getline(s);
        out.push_back(s.str());
    }
    f.closeget();
    return out;
}

TEST(Bfilio, RoundTripOfEveryTypeWithAndWithoutSwap) {
    scratch_dir dir;
    std::string path = dir.file("values.bin");
    for (int swap : {0, 1}) {
        // A buffer of 3 bytes is smaller than a 4- or 8-byte number, so these must be split over
        // refills; 32768 bytes hold the whole 68-byte file at once.
        for (int buffer : {3, 32768}) {
            SCOPED_TRACE("swap " + std::to_string(swap) + " buffer " + std::to_string(buffer));
            bfilio w;
            ASSERT_TRUE(w.openput(buffer, path.c_str()));
            w.set_swap(swap);
            w.putc('A');
            w.putushort(0xBEEF);
            w.putshort(-12345);
            w.putint(-7);
            w.putuint(0xDEADBEEFu);
            w.putfloat(1.5f);
            w.putdouble(-2.25e-300);
            // The value needs more than 32 bits, so losing the upper half or its sign would show.
            w.putint64(-(std::int64_t(1) << 40) - 3);
            w.putbstring(bstring("hello"));
            w.putbstring(bstring());
            w.putstring("abc");
            w.putbstring_line(bstring("line one"));
            w.putstring_line("line two");
            w.putbytes("xyz", 3);
            // Strings carry a 2-byte length, so "hello" takes 7 bytes, the empty string 2 and
            // "abc" 5. Lines carry one end byte, so eight characters take 9. The sum is 68.
            EXPECT_EQ(w.tell(), 1 + 2 + 2 + 4 + 4 + 4 + 8 + 8 + 7 + 2 + 5 + 9 + 9 + 3);
            w.closeput();

            bfilio r;
            ASSERT_TRUE(r.openget(buffer, path.c_str()));
            r.set_swap(swap);
            EXPECT_EQ(r.getbyte(), 'A');
            EXPECT_EQ(r.getushort(), 0xBEEF);
            EXPECT_EQ(r.getshort(), -12345);
            // The cast reads the 32 bits as signed; the next check takes the same kind of value as
            // unsigned.
            EXPECT_EQ(std::int32_t(r.getint()), -7);
            EXPECT_EQ(r.getint(), 0xDEADBEEFu);
            EXPECT_EQ(r.getfloat(), 1.5f);
            EXPECT_EQ(r.getdouble(), -2.25e-300);
            EXPECT_EQ(r.getint64(), -(std::int64_t(1) << 40) - 3);
            bstring s;
            EXPECT_EQ(r.getbstring(s), 5);
            EXPECT_EQ(s, "hello");
            EXPECT_EQ(r.getbstring(s), 0);
            EXPECT_EQ(s, "");
            EXPECT_EQ(r.getbstring(s), 3);
            EXPECT_EQ(s, "abc");
            r.getline(s);
            EXPECT_EQ(s, "line one");
            r.getline(s);
            EXPECT_EQ(s, "line two");
            char xyz[3];
            EXPECT_EQ(r.getbytes(xyz, 3), 3);
            EXPECT_EQ(std::string(xyz, 3), "xyz");
            // Reading the last byte does not yet count as the end. It takes one more getc, which
            // returns 0, before at_end turns true.
            EXPECT_FALSE(r.at_end());
            EXPECT_EQ(r.getc(), 0u);
            EXPECT_TRUE(r.at_end());
            r.closeget();
        }
    }
}

// The number 1 is stored as 00 00 00 01 with the swap and as 01 00 00 00 without it. The expected
// string needs its explicit length of 8, since it begins with a NUL.
TEST(Bfilio, SwapWritesBigEndianOnThisMachine) {
    scratch_dir dir;
    std::string path = dir.file("one.bin");
    bfilio w;
    w.openput(64, path.c_str());
    w.set_swap(1);
    w.putint(1);
    // The swap may change in the middle of a file and applies to the values written after it.
    w.set_swap(0);
    w.putint(1);
    w.closeput();
    EXPECT_EQ(scratch_dir::read(path), std::string("\0\0\0\1\1\0\0\0", 8));
}

TEST(Bfilio, LineEndsAcrossBufferEdges) {
    using namespace std::string_literals;
    struct Case { std::string bytes; std::vector<std::string> lines; };
    auto pad = [](std::vector<std::string> v) {  // later calls give the empty line
        v.resize(8);
        return v;
    };
    // CR, LF, CR LF and NUL each end a line, and CR LF counts once. In "one\r\r\ntwo\r" the first
    // CR ends "one", the pair after it ends an empty line and the last CR ends "two".
    const Case cases[] = {
        {"a\r\nb", pad({"a", "b"})},
        {"a\nb\n", pad({"a", "b"})},
        {"a\rb\rc", pad({"a", "b", "c"})},
        {"\r\n\r\nx", pad({"", "", "x"})},
        {"one\r\r\ntwo\r", pad({"one", "", "two"})},
        {"a\x1a" "b", pad({"a"})},  // 26 ends the text
        {"a\0b"s, pad({"a", "b"})},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        std::string path = dir.write("lines.txt", c.bytes);
        // Buffers of 1..5 bytes put every CR at a buffer's edge somewhere.
        for (int buffer : {1, 2, 3, 4, 5, 32768}) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " buffer " + std::to_string(buffer));
            EXPECT_EQ(read_lines(path, buffer), c.lines);
        }
    }
}

TEST(Bfilio, ThreeByteFileByCharacters) {
    scratch_dir dir;
    std::string path = dir.write("three", "xyz");
    bfilio f;
    // Three bytes in a buffer of two leave the second fill half empty, so the end must be found
    // from the bytes really read and not from the buffer size.
    ASSERT_TRUE(f.openget(2, path.c_str()));
    EXPECT_EQ(f.getc(), unsigned('x'));
    EXPECT_EQ(f.getc(), unsigned('y'));
    EXPECT_EQ(f.getc(), unsigned('z'));
    // The first getc past the end gives 0, as if a line ended there; later calls give 26, the
    // character that ends a text.
    EXPECT_EQ(f.getc(), 0u);
    EXPECT_EQ(f.getc(), 26u);
    EXPECT_EQ(f.getc(), 26u);
}

TEST(Bfilio, SeekBackFromTheEnd) {
    scratch_dir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += char('a' + i % 26);
    std::string path = dir.write("seek", text);
    bfilio f;
    // 1000 is 142 times 7 plus 6, so the last fill is a partial one.
    ASSERT_TRUE(f.openget(7, path.c_str()));
    EXPECT_EQ(f.size(), 1000);
    std::vector<char> all(1000);
    EXPECT_EQ(f.getbytes(all.data(), 1000), 1000);
    EXPECT_EQ(f.getc(), 0u);
    EXPECT_TRUE(f.at_end());
    f.seek(2000);  // at or past the end stays at the end
    EXPECT_TRUE(f.at_end());
    // Seeking back has to clear the end state as well as move the position, or the next getc would
    // still report the end.
    f.seek(0);
    EXPECT_FALSE(f.at_end());
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.getc(), unsigned('a'));
    f.seek(999);
    EXPECT_EQ(f.getc(), unsigned(text[999]));
    // The position counts the bytes handed out, not those already fetched into the buffer: after
    // the byte at offset 999 it is 1000.
    EXPECT_EQ(f.tell(), 1000);
    f.seek(500);
    EXPECT_EQ(f.getc(), unsigned(text[500]));
    EXPECT_EQ(f.tell(), 501);
    f.closeget();
}

TEST(Bfilio, TellBufferedWritesAndSeekingAWriter) {
    scratch_dir dir;
    std::string path = dir.file("w");
    bfilio w;
    w.openput(4, path.c_str());
    w.putbytes("0123456789", 10);
    // Ten bytes went through a buffer of four, and the position includes those that may still wait
    // in it.
    EXPECT_EQ(w.tell(), 10);
    // Bytes pending from before the seek must reach the file at their old offset, otherwise they
    // would land at offset 2.
    w.seek(2);
    w.putbytes("ab", 2);
    w.put_at(8, "XY", 2);  // at once, while "ab" still waits in the buffer
    // Offsets 2 and 3 still hold "23" because "ab" is not stored yet, while "XY" has already
    // replaced "89".
    EXPECT_EQ(scratch_dir::read(path), "01234567XY");
    w.flush();
    EXPECT_EQ(w.size(), 10);
    w.closeput();
    EXPECT_EQ(scratch_dir::read(path), "01ab4567XY");
}

TEST(Bfilio, FixedSizeLineAndStringReads) {
    scratch_dir dir;
    std::string path = dir.file("chars");
    {
        bfilio w;
        w.openput(16, path.c_str());
        w.putstring_line("abcde");
        w.putstring_line("a");
        w.putstring("12345");
        w.putc('!');
        w.closeput();
    }
    bfilio r;
    r.openget(3, path.c_str());
    char d[3] = {0, 0, 0};
    EXPECT_EQ(r.getline_chars(d, 3), 3);
    // A line longer than the array keeps overwriting the last place: after a and b, the third
    // place takes c, d and then e. The result is the number of places filled, here 3, and no NUL
    // is added.
    EXPECT_EQ(std::string(d, 3), "abe");
    EXPECT_EQ(r.getline_chars(d, 3), 1);
    EXPECT_EQ(d[0], 'a');
    // Unlike the line reader, this one keeps the first characters and returns the stored length,
    // 5, not the 2 it copied. It also skips the other three, so the next getc finds the '!'.
    EXPECT_EQ(r.getstring_chars(d, 2), 5);
    EXPECT_EQ(std::string(d, 2), "12");
    EXPECT_EQ(r.getc(), unsigned('!'));
    r.closeget();
}

TEST(Bfilio, StateAndOpenErrors) {
    scratch_dir dir;
    bfilio f;
    // A missing file is an ordinary false result, whereas a file that cannot be created raises an
    // exception.
    EXPECT_FALSE(f.openget(16, dir.file("missing").c_str()));
    EXPECT_EQ(f.state(), bfilio::closed);
    EXPECT_EQ(raise_text([&] { f.getc(); }), "Illegal file state (0)");
    std::string m = raise_text([&] { f.openput(16, dir.file("no/such/dir").c_str()); });
    // A search with rfind limited to position 0 tests the beginning of the message; the text after
    // the line break is left out of the check.
    EXPECT_EQ(m.rfind("Create: " + dir.file("no/such/dir") + "\n", 0), 0u) << m;
    ASSERT_TRUE(f.openput(16, dir.file("out").c_str()));
    EXPECT_EQ(raise_text([&] { f.getc(); }), "Illegal file state (2)");
    // The refused second open leaves the first file open, so the closeput below still has a file
    // to close.
    EXPECT_EQ(raise_text([&] { f.openput(16, dir.file("again").c_str()); }), "Illegal file state (2)");
    f.closeput();
    // A directory opens but cannot be read: an error, not a crash.
    bfilio d;
    m = raise_text([&] { d.openget(16, dir.path().c_str()); });
    EXPECT_EQ(m.rfind("Open: ", 0), 0u) << m;
    EXPECT_EQ(d.state(), bfilio::closed);
}

TEST(Bfilio, BuffersAreCountedAndReleased) {
    scratch_dir dir;
    std::string path = dir.write("c", "abc");
    // The counter is compared with a starting value because the thread may already hold other
    // counted memory.
    auto before = current_context()->allocated_bytes.load();
    {
        bfilio f;
        f.openget(5000, path.c_str());
        EXPECT_EQ(current_context()->allocated_bytes.load(), before + 5000);
        f.closeget();
        EXPECT_EQ(current_context()->allocated_bytes.load(), before);
        f.openget(300, path.c_str());
    }  // the destructor closes a reader too
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

TEST(Bfilio, WriteFailureIsRaisedNotDropped) {
    // On Linux, /dev/full accepts an open but fails each write as if the disk were full.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto before = current_context()->allocated_bytes.load();
    {
        bfilio f;
        ASSERT_TRUE(f.openput(8, "/dev/full"));
        // Seven bytes fit into the buffer of eight, so no write happens and no error can show yet;
        // the next eight force one.
        f.putbytes("1234567", 7);
        std::string m = raise_text([&] { f.putbytes("abcdefgh", 8); });
        EXPECT_EQ(m.rfind("Write: /dev/full\n", 0), 0u) << m;
        // The close fails too, but it must still leave the object closed and give its buffer back,
        // as the counter check at the end confirms.
        m = raise_text([&] { f.closeput(); });
        EXPECT_EQ(m.rfind("Close: /dev/full\n", 0), 0u) << m;
        EXPECT_EQ(f.state(), bfilio::closed);
    }
    {
        bfilio g;
        g.openput(8, "/dev/full");
        // A single byte stays in the buffer, so the failure first appears in the destructor, where
        // a thrown exception would end the program.
        g.putc('x');
    }  // the destructor's close fails: logged, not thrown
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

// The handler does nothing, but it must exist: the default action of SIGALRM ends the process.
extern "C" void ignore_alarm(int) {}

TEST(Bfilio, InterruptedWritesStoreEverything) {
    // A slow reader on a pipe and a timer that interrupts the writer with
    // signals: every write must go on after a partial write or EINTR.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction sa {}, old {};
    sa.sa_handler = ignore_alarm;  // no SA_RESTART: writes return early
    sigaction(SIGALRM, &sa, &old);
    // Four MiB through a 1 MiB buffer is far more than a pipe normally holds, so the writer blocks
    // and the signals can hit it in the middle of a write.
    const int total = 1 << 22;
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            ssize_t r = ::read(fds[0], buf, sizeof buf);
            // The timer signal goes to the process and may arrive in this thread as well, so an
            // interrupted read is repeated.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
    });
    bfilio w;
    bool opened = w.openput(1 << 20, ("/dev/fd/" + std::to_string(fds[1])).c_str());
    // The first signal comes after 200 microseconds and then one every 200 microseconds.
    itimerval t{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &t, nullptr);
    // A failure is kept and checked later, because leaving the test here would destroy a thread
    // that has not been joined and end the program.
    std::string failure;
    try {
        for (int i = 0; i < total; ++i) w.putc('a' + i % 23);
        w.closeput();
    } catch (const rt_exception& e) {
        failure = e.message;
    }
    // The timer stops before the old handler returns, since a late signal would then meet the
    // default action.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // The reader sees the end of the pipe when no write end is open any more, so this close has to
    // come before the join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(opened);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(int(got.size()), total);
    // A step of 9973 shares no factor with the pattern length 23, so the samples fall on all its
    // letters.
    for (int i = 0; i < total; i += 9973) ASSERT_EQ(got[size_t(i)], char('a' + i % 23));
}

TEST(Bfilio, TruncatedAndGarbageInputNeverOverruns) {
    scratch_dir dir;
    // A length prefix that promises more than the file holds.
    std::string path = dir.write("short", std::string("\xe8\x03" "abcde", 7));
    bfilio f;
    f.openget(4, path.c_str());
    bstring s;
    // The prefix e8 03 means 1000, but five bytes follow, and the result is the number really
    // read.
    EXPECT_EQ(f.getbstring(s), 5);
    EXPECT_EQ(s, "abcde");
    EXPECT_TRUE(f.at_end());
    EXPECT_EQ(f.getdouble(), 0.0);  // past the end reads zeros
    f.closeget();
    path = dir.write("short2", std::string("\xff\xff" "xy", 4));
    f.openget(3, path.c_str());
    char d[4];
    // Here the promised length is returned even though two bytes follow, so a caller cannot take
    // it as the number of characters stored.
    EXPECT_EQ(f.getstring_chars(d, 4), 65535);
    EXPECT_TRUE(f.at_end());
    f.closeget();

    // Random bytes read through every reader.
    std::mt19937 rng(7);
    // The fixed seed makes a failing round repeatable. No values are compared: the reads just have
    // to finish without an exception or an access outside the buffers.
    for (int round = 0; round < 40; ++round) {
        std::string bytes(size_t(rng() % 600), '\0');
        for (auto& b : bytes) b = char(rng());
        path = dir.write("garbage", bytes);
        bfilio g;
        ASSERT_TRUE(g.openget(1 + int(rng() % 64), path.c_str()));
        g.set_swap(int(rng() % 2));
        char buf[17];
        // The limit of 200 steps is needed because a seek may jump back again and again and keep
        // the end out of reach.
        for (int k = 0; k < 200 && !g.at_end(); ++k) {
            switch (rng() % 8) {
                case 0: g.getline(s); break;
                case 1: g.getbstring(s); break;
                // Sizes run from 1 to 17, the full length of buf; the string reader below may also
                // get 0.
                case 2: g.getline_chars(buf, 1 + int(rng() % 17)); break;
                case 3: g.getstring_chars(buf, int(rng() % 18)); break;
                case 4: g.getdouble(); break;
                case 5: g.getbytes(buf, int(rng() % 17)); break;
                // Offsets go up to 699 while a file has at most 599 bytes, so some seeks go past
                // the end.
                case 6: g.seek(std::int64_t(rng() % 700)); break;
                default: g.getc(); break;
            }
        }
        g.closeget();
    }
}

}  // namespace
