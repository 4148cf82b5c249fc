// Output files: the choice of how a name is written, temporaries and their
// clean-up, the checked commit.
#include "base/runtime/outfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace {

// When this process began: temporaries older than this are a finished or
// killed run's, never one this process is writing.
const std::time_t process_start = std::time(nullptr);

constexpr std::size_t temp_suffix = 10;  // ".tmp" and six random characters

void split_path(const std::string& path, std::string& dir, std::string& base) {
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name the folder takes.
std::size_t name_max(const std::string& dir) {
    long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? std::size_t(n) : 255;
}

// The part of an output's name its temporaries begin with: the whole name,
// or its start cut at a character boundary so that the suffix fits.
std::string temp_stem(const std::string& base, std::size_t limit) {
    if (base.size() + temp_suffix <= limit || limit <= temp_suffix) return base;
    std::size_t n = limit - temp_suffix;
    while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;  // not inside a UTF-8 sequence
    return base.substr(0, n);
}

mode_t umasked(mode_t mode) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

// A temporary beside dir + base with the given mode; the descriptor, or -1 with errno set.
int make_temp(const std::string& dir, const std::string& base, mode_t mode, std::string& temp) {
    std::string pattern = dir + temp_stem(base, name_max(dir)) + ".tmpXXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        errno = e;
        return -1;
    }
    temp = pattern;
    return fd;
}

FILE* stream_of(int fd, const std::string& temp) {
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        errno = e;
    }
    return f;
}

// Names that stand for a stream the process already has (/dev/stdout, /dev/fd/3).
bool names_own_stream(const std::string& path) {
    return path.rfind("/dev/std", 0) == 0 || path.rfind("/dev/fd/", 0) == 0 || path.rfind("/proc/self/fd/", 0) == 0;
}

bool write_whole(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

}  // namespace

// ---- output_file ----

bool output_file::fail(int e, const char* refused) {
    error_ = e ? e : EIO;
    refused_ = refused;
    return false;
}

std::string output_file::reason() const {
    if (refused_) return refused_;
    return error_ ? std::string(std::strerror(error_)) : std::string("write error");
}

namespace platform {

output_target judge_output(const std::string& path) {
    output_target t;
    t.target = path;
    t.mode = umasked(0666);
    auto refuse = [&t](int e, const char* why) {
        t.how = output_target::refused;
        t.error = e;
        t.why = why;
        return t;
    };
    struct stat st{};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // A link is judged by what it points to; a dangling one is replaced.
        struct stat to{};
        exists = ::stat(path.c_str(), &to) == 0;
        if (exists) {
            st = to;
            if (S_ISREG(st.st_mode) && !names_own_stream(path)) {
                if (char* real = ::realpath(path.c_str(), nullptr)) {
                    t.target = real;
                    std::free(real);
                }
            }
        }
    } else if (!exists && errno != ENOENT) {
        return refuse(errno, nullptr);
    }
    if (!exists) return t;
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR, nullptr);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        (S_ISREG(st.st_mode) && names_own_stream(path))) {
        t.how = output_target::in_place;
        t.device = S_ISCHR(st.st_mode);
        return t;
    }
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "the name is not that of a regular file");
    // The mode bits too: a program run by the administrator still keeps a read-only file.
    if ((st.st_mode & 0222) == 0 || ::access(t.target.c_str(), W_OK) != 0)
        return refuse(EACCES, "the file is read-only");
    if (st.st_nlink > 1) t.how = output_target::copy_into;
    t.mode = st.st_mode & 07777;
    return t;
}

}  // namespace platform

bool output_file::open(const std::string& path) {
    discard();
    error_ = 0;
    refused_ = nullptr;
    temp_.clear();
    const output_target t = platform::judge_output(path);
    target_ = t.target;
    way_ = t.how;
    if (t.how == output_target::refused) return fail(t.error, t.why);
    if (t.how == output_target::in_place) {
        // Written where it is: a device, a pipe or a stream the process has.  A FIFO
        // nobody reads fails (ENXIO) rather than waits.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        f_ = stream_of(fd, "");
        return f_ || fail(errno);
    }
    platform::remove_stale_temps(target_);
    std::string dir, base;
    split_path(target_, dir, base);
    int fd = make_temp(dir, base, t.mode, temp_);
    if (fd < 0) return fail(errno);
    f_ = stream_of(fd, temp_);
    if (!f_) {
        temp_.clear();
        return fail(errno);
    }
    return true;
}

bool output_file::copy_into_target() {
    // The whole text exists in the temporary.  The linked file's room for it
    // is taken before a byte of it is overwritten, so that a full disk
    // leaves the old text.
    int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    struct stat st{};
    int out = ::fstat(in, &st) == 0 ? ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (out < 0) {
        int e = errno;
        ::close(in);
        return fail(e);
    }
    bool ok = true;
    if (st.st_size > 0) {
        int e = ::posix_fallocate(out, 0, st.st_size);
        if (e != 0 && e != EOPNOTSUPP && e != EINVAL) ok = fail(e);  // a file system without it writes on
    }
    std::vector<char> buffer(65536);
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = fail(errno);
        if (n <= 0) break;
        if (!write_whole(out, buffer.data(), std::size_t(n))) ok = fail(errno);
    }
    if (ok && ::ftruncate(out, st.st_size) != 0) ok = fail(errno);
    ::close(in);
    if (::close(out) != 0 && ok) ok = fail(errno);
    return ok;
}

bool output_file::commit() {
    if (!f_) return fail(error_ ? error_ : EBADF);
    // A write that failed since the open has left the stream's error flag; a
    // flush that fails drops what it held, so its result is the file's.
    bool ok = std::ferror(f_) == 0;
    int e = ok ? 0 : (error_ ? error_ : errno ? errno : EIO);
    if (std::fflush(f_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (std::ferror(f_) && ok) {
        ok = false;
        e = errno ? errno : EIO;
    }
    if (std::fclose(f_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    f_ = nullptr;
    if (way_ == output_target::in_place) return ok || fail(e);
    if (ok) {
        if (way_ == output_target::copy_into) {
            ok = copy_into_target();
        } else if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            ok = fail(errno);
        } else {
            temp_.clear();
            return true;
        }
    } else {
        fail(e);
    }
    ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void output_file::discard() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

// ---- temporaries ----

namespace platform {

FILE* create_temp(const std::string& path, std::string& temp) {
    std::string dir, base;
    split_path(path, dir, base);
    std::string made;
    int fd = make_temp(dir, base, umasked(0666), made);
    if (fd < 0) return nullptr;
    FILE* f = stream_of(fd, made);
    if (f) temp = made;
    return f;
}

FILE* create_fresh(const std::string& path) {
    std::string temp;
    FILE* f = create_temp(path, temp);
    if (!f) return nullptr;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        std::fclose(f);
        ::unlink(temp.c_str());
        errno = e;
        return nullptr;
    }
    return f;
}

bool is_temp_name(const std::string& name, const std::string& prefix) {
    const std::size_t n = name.size();
    if (n < prefix.size() + temp_suffix || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(n - temp_suffix, 4, ".tmp") != 0) return false;
    for (std::size_t k = n - 6; k < n; ++k)
        if (!std::isalnum(static_cast<unsigned char>(name[k]))) return false;
    return true;
}

bool is_temp_of(const std::string& name, const std::string& base, std::size_t limit) {
    if (!is_temp_name(name, "")) return false;
    const std::string stem = name.substr(0, name.size() - temp_suffix);
    return stem == base || stem == temp_stem(base, limit);
}

void remove_stale_temps(const std::string& path) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!done.insert(path).second) return;
    }
    std::string dir, base;
    split_path(path, dir, base);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    const uid_t me = ::geteuid();
    const std::size_t limit = name_max(dir);
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (!is_temp_of(n, base, limit)) continue;
        struct stat st{};
        if (::lstat((dir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1)
            continue;
        // Two seconds' margin: file times come from a coarser clock than the process's start.
        if (st.st_mtime + 2 < process_start) stale.push_back(dir + n);
    }
    ::closedir(d);
    for (const std::string& n : stale) ::unlink(n.c_str());
}

}  // namespace platform
