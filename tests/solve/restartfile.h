// A reader of the restart file a halted run writes, for the tests that look
// at what it holds: its time line and the node rows of each group
// ("N NODES" and then N rows "x y values : global").
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace runtests {

// What a restart file holds: its time line and, per global node, the values of each copy.
struct restart_file {
    bool has_time = false;
    double time = 0;
    std::map<int, std::vector<std::vector<double>>> nodes;  // global node -> per copy: x, y, values
};

// Reads the text of a restart file; a node row without " : " is passed over.
inline restart_file read_restart(const std::string& text) {
    restart_file r;
    std::istringstream in(text);
    std::string line;
    int pending = 0;  // node rows still to come in this group
    while (std::getline(in, line)) {
        if (line.rfind("TIME = ", 0) == 0) {
            r.has_time = true;
            r.time = std::strtod(line.c_str() + 7, nullptr);
            continue;
        }
        if (pending > 0) {
            --pending;
            const std::size_t colon = line.find(" : ");
            if (colon == std::string::npos) continue;
            std::istringstream head(line.substr(0, colon)), tail(line.substr(colon + 3));
            std::vector<double> numbers;
            for (std::string w; head >> w;) numbers.push_back(std::strtod(w.c_str(), nullptr));
            int global = 0;
            tail >> global;
            r.nodes[global].push_back(numbers);
            continue;
        }
        std::istringstream s(line);
        int count = 0;
        std::string word;
        if (s >> count >> word && word == "NODES") pending = count;
    }
    return r;
}

}  // namespace runtests
