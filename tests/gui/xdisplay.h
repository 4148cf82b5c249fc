// The virtual display of the window tests.
//
// A window test calls QV_NEED_WINDOW() first.  The first call in a test
// program starts an X server of its own (Xvfb, on the first free display
// number, which the server picks and reports through -displayfd), points
// DISPLAY at it, selects Qt's X platform and makes the QApplication; the
// server is killed when the program ends.  Where no server can be started
// (Xvfb not installed, or it does not come up within ten seconds) the test
// is skipped with the reason.  QV_WINDOW_DISPLAY=:N in the environment uses
// a display already running instead (to watch a test, say).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

// The X server of this test program.
class xserver {
public:
    static xserver& instance() {
        static xserver s;
        return s;
    }
    // Whether the display is up; why not in `why`.
    bool up(std::string* why) {
        if (!tried_) start();
        if (!ok_ && why) *why = why_;
        return ok_;
    }
    ~xserver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, WNOHANG);
        }
    }

private:
    void start() {
        tried_ = true;
        if (const char* given = std::getenv("QV_WINDOW_DISPLAY"); given && *given) {
            ::setenv("DISPLAY", given, 1);
            ok_ = true;
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            why_ = "no pipe for the display number";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            why_ = "cannot start the virtual display";
            return;
        }
        std::string number;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                continue;
            }
            char c;
            ssize_t n = ::read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            why_ = "no virtual display: Xvfb is not installed or did not start (test.sh installs it)";
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ok_ = true;
    }

    bool tried_ = false, ok_ = false;
    pid_t pid_ = -1;
    std::string why_;
};

// The test program's QApplication on the virtual display; null (and the
// reason) when there is no display.
inline QApplication* window_app(std::string* why = nullptr) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    if (QCoreApplication::instance()) {
        if (why) *why = "this test program already made a Qt application without windows";
        return nullptr;
    }
    if (!xserver::instance().up(why)) return nullptr;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "quorvan_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Whether any pixel of the image differs from `background` (white unless given).
inline bool has_content(const QImage& image, QRgb background = qRgb(255, 255, 255)) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != (background & 0xffffff)) return true;
    return false;
}

// Counts the pixels of the image that are neither white, black nor grey
// (the colours of a painted picture, not of frames and texts).
inline long coloured_pixels(const QImage& image) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            int hi = std::max({c.red(), c.green(), c.blue()}), lo = std::min({c.red(), c.green(), c.blue()});
            if (hi - lo > 40) ++n;
        }
    return n;
}

}  // namespace qvtest

// Skips the test unless the window can be shown on the virtual display.
#define QV_NEED_WINDOW()                                     \
    do {                                                     \
        std::string qv_why_;                                 \
        if (!qvtest::window_app(&qv_why_)) GTEST_SKIP() << qv_why_; \
    } while (0)
