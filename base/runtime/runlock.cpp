// The run lock beside a script.
#include "base/runtime/runlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/runtime/platform.h"

namespace {

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// The process id a lock file holds; 0 when it holds none.
long read_owner(const std::string& path) {
    long owner = 0;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &owner) != 1) owner = 0;
        std::fclose(f);
    }
    return owner;
}

bool alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

}  // namespace

run_lock::result run_lock::take(const std::string& path) {
    if (held_ == path) return taken;
    release();
    owner_ = 0;
    problem_.clear();
    // The takers of one folder take turns, so that a stale lock is removed by
    // one of them and not, after the first has put its own in place, by the
    // next. A folder that cannot be locked (some network file systems) is
    // still guarded by the link, which never replaces a lock.
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool turn = dir >= 0 && ::flock(dir, LOCK_EX) == 0;
    const result r = take_in_turn(path);
    if (turn) ::flock(dir, LOCK_UN);
    if (dir >= 0) ::close(dir);
    return r;
}

run_lock::result run_lock::take_in_turn(const std::string& path) {
    // Two rounds for a stale lock taken over; more when the temporary went
    // before it was linked (a run that clears its script's stale temporaries
    // may remove it): it is then made again.
    for (int attempt = 0, stale = 0; attempt < 6 && stale < 2; ++attempt) {
        std::string temp;
        FILE* f = platform::create_temp(path, temp);
        if (!f) {
            problem_ = std::strerror(errno);
            return not_made;
        }
        const bool written = std::fprintf(f, "%ld\n", long(::getpid())) > 0;
        if (std::fclose(f) != 0 || !written) {
            problem_ = std::strerror(errno);
            ::unlink(temp.c_str());
            return not_made;
        }
        const int linked = ::link(temp.c_str(), path.c_str());
        const int error = errno;
        ::unlink(temp.c_str());
        if (linked == 0) {
            held_ = path;
            return taken;
        }
        if (error == ENOENT) continue;  // the temporary is gone: made again
        if (error != EEXIST) {
            problem_ = std::strerror(error);
            return not_made;
        }
        owner_ = read_owner(path);
        if (alive(owner_)) return held_elsewhere;
        // A run that ended without removing its lock: taken over.
        ::unlink(path.c_str());
        owner_ = 0;
        ++stale;
    }
    problem_ = "its file stays in the way";
    return not_made;
}

void run_lock::release() {
    if (held_.empty()) return;
    ::unlink(held_.c_str());
    held_.clear();
}
