// Helpers of the file tests: a temporary folder, made under /tmp and
// removed with everything in it when the test ends, and the message of the
// error that a call raises.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/runtime/rtexception.h"

class scratch_dir {
public:
    scratch_dir() {
        char pattern[] = "/tmp/qv-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // The full path of a file in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // Writes bytes to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The bytes of a file.
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// The message of the rt_exception that f raises; "(nothing raised)" when none.
template <class F>
std::string raise_text(F f) {
    try {
        f();
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "(nothing raised)";
}
