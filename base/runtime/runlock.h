// The run lock: a file beside a script that says which process is running it,
// so that two runs of one script in one folder never mix their log and plot
// files. The lock holds the owner's process id from the moment it exists: it
// is written into a temporary and linked into place, and the lock takers of
// one folder take turns (a lock on the folder), so that two runs started at
// once never both take it and a lock a dead process left is taken over once.
#pragma once

#include <string>

class run_lock {
public:
    // What take found.
    enum result {
        taken,           // this lock now holds the lock file
        held_elsewhere,  // a live process holds it (owner says which)
        not_made,        // the lock file cannot be made (problem says why): the run is unguarded
    };

    run_lock() = default;
    run_lock(const run_lock&) = delete;
    run_lock& operator=(const run_lock&) = delete;
    ~run_lock() { release(); }

    // Takes the lock file at path for this process; a lock whose process no
    // longer exists is taken over. Taking a lock already held is taken.
    result take(const std::string& path);
    // Removes the lock file when this lock holds it.
    void release();

    bool held() const { return !held_.empty(); }
    // The process that holds the lock after held_elsewhere.
    long owner() const { return owner_; }
    // Why the lock file could not be made after not_made ("File name too long").
    const std::string& problem() const { return problem_; }

private:
    result take_in_turn(const std::string& path);

    std::string held_;  // the lock file this lock holds ("" none)
    long owner_ = 0;
    std::string problem_;
};
