// An independent reader of plot files for the tests: it walks the file by
// its layout alone (no code of the program's own reader), collecting the
// header, each group's entry count and each entry's numbers, caption and
// the texts of its display lists, and says where the layout broke.
//
// Layout, numbers little-endian: banner and header text (u16 length and
// bytes), u16 plot count, modes, time flag, stages, extra count (0); then
// groups: u32 nodes, u32 cells, f64 error, f64 time, u32 step, u32 counter,
// u16 stage, grid, entry count, extra count (0); each entry: u16 slot,
// number, mode, count, caption (u16 length and bytes), u16 0, and three
// display lists (u32 list header 37 | 1 << 16, i32 id, records of a u32
// header opcode | words << 16 and its words, u32 0); a group ends in u16 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace plotwalk {

struct entry {
    int slot = 0, number = 0, mode = 0, count = 0;
    std::string caption;
    int list_ids[3] = {};
    std::vector<std::string> texts;  // every text record of the three lists
    int records = 0;                 // records in the three lists
};

struct group {
    std::uint32_t nodes = 0, cells = 0;
    double time = 0;
    int stage = 0, grid = 0;
    std::vector<entry> entries;
};

struct file {
    std::string banner, header;
    int plots = 0, modes = 0, time_flag = 0, stages = 0;
    std::vector<group> groups;
    std::string error;  // "" when the whole file followed the layout
};

class walker {
public:
    explicit walker(const std::string& path) : in_(path, std::ios::binary) {}

    file walk() {
        file f;
        if (!in_) {
            f.error = "cannot open";
            return f;
        }
        f.banner = str();
        f.header = str();
        f.plots = u16();
        f.modes = u16();
        f.time_flag = u16();
        f.stages = u16();
        int extra = u16();
        for (int k = 0; k < extra; ++k) u16();
        if (!ok_) {
            f.error = "short header";
            return f;
        }
        for (;;) {
            in_.peek();
            if (in_.eof()) break;
            group g;
            g.nodes = u32();
            g.cells = u32();
            f64();
            g.time = f64();
            u32();
            u32();
            g.stage = u16();
            g.grid = u16();
            int n = u16();
            int gx = u16();
            for (int k = 0; k < gx; ++k) u16();
            for (int e = 0; e < n && ok_; ++e) {
                entry en;
                en.slot = u16();
                en.number = u16();
                en.mode = u16();
                en.count = u16();
                en.caption = str();
                int ex = u16();
                for (int k = 0; k < ex; ++k) u16();
                for (int l = 0; l < 3 && ok_; ++l) read_list(en, l);
                g.entries.push_back(en);
            }
            if (u16() != 0 && ok_) f.error = "a group without its closing 0";
            if (!ok_) {
                f.error = "the file ends inside a group";
                break;
            }
            f.groups.push_back(g);
            if (!f.error.empty()) break;
        }
        return f;
    }

private:
    template <class T>
    T get() {
        T v{};
        unsigned char b[sizeof(T)];
        if (!in_.read(reinterpret_cast<char*>(b), sizeof b)) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    int u16() { return get<std::uint16_t>(); }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    double f64() { return get<double>(); }
    std::string str() {
        int n = u16();
        std::string s(std::size_t(n), '\0');
        if (n && !in_.read(s.data(), n)) ok_ = false;
        return s;
    }
    void read_list(entry& en, int l) {
        std::uint32_t h = u32();
        if ((h & 0xFFFF) != 37) {
            ok_ = false;
            return;
        }
        en.list_ids[l] = int(u32());
        for (;;) {
            std::uint32_t w = u32();
            if (!ok_ || (w & 0xFFFF) == 0) return;
            int words = int(w >> 16), op = int(w & 0xFFFF);
            ++en.records;
            std::string text;
            for (int k = 0; k < words && ok_; ++k) {
                std::uint32_t v = u32();
                if (op == 30)
                    for (int b = 0; b < 4; ++b) text += char((v >> (8 * b)) & 0xFF);
            }
            if (op == 30) en.texts.push_back(text.c_str());
        }
    }
    std::ifstream in_;
    bool ok_ = true;
};

// Whether any entry text of the entry equals s.
inline bool has_text(const entry& e, const std::string& s) {
    for (const auto& t : e.texts)
        if (t == s) return true;
    return false;
}

}  // namespace plotwalk
