// The named-colour look-ups and the building of the palettes.
#include "drawing/palette.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawlist.h"

// Builds the four palettes and resolves colour names against the named-colour table.
// build_all_palettes has to run before a replay looks up colours, since until then each palette
// has a count of zero and its rgb gives black. An entry's index is simply its place in the order
// of add calls, and records store that index, so moving, inserting or removing an add call changes
// the colours of existing lists.
palette palettes[4];

namespace {

// Rows of the named-colour table, "NoMore" excluded (found on first use).
int named_color_count() {
    // Counted once; the scan relies on the "NoMore" row to stop.
    static const int n = [] {
        int k = 0;
        while (std::strcmp(named_colors[k].name, "NoMore") != 0) ++k;
        return k;
    }();
    return n;
}

std::uint32_t row_rgb(int row) {
    const named_color& c = named_colors[row];
    return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue;
}

// The colour ramp from red through yellow, green, cyan and blue to magenta.
constexpr std::uint32_t color_ramp[64] = {
    0xE60000, 0xE60E00, 0xE61D00, 0xE62C00, 0xE63B00, 0xE64A00, 0xE65900, 0xE66800, 0xE67700, 0xE68600,
    0xE69500, 0xE6A400, 0xE6B300, 0xE6C200, 0xE6CF00, 0xD8CF00, 0xC8CF00, 0xB9CF00, 0xAACF00, 0x9BCF00,
    0x8CCF00, 0x7DCF00, 0x6ECF00, 0x5ECF00, 0x4FCF00, 0x40CF06, 0x31CF17, 0x22CF27, 0x13CF38, 0x03CF49,
    0x00CF59, 0x00CF6A, 0x00CF7B, 0x00CF8B, 0x00CF9C, 0x00CFAD, 0x00CFBD, 0x00CFCE, 0x00C6DF, 0x00B6E6,
    0x00A7E6, 0x0099E6, 0x0089E6, 0x007AE6, 0x006CE6, 0x005CE6, 0x004DE6, 0x003FE6, 0x062FE6, 0x1620E6,
    0x2512E6, 0x3400E6, 0x4300E6, 0x5200E6, 0x6100E6, 0x7100E6, 0x8000E6, 0x8F00E6, 0x9E00E6, 0xAD00E6,
    0xBC00E6, 0xCB00E6, 0xDB00E6, 0xE600E6,
};

}  // namespace

// The check precedes the write, so a full palette is left unchanged. Equal colours are not merged:
// each call takes a new index.
int palette::add(std::uint32_t rgb) {
    if (count >= palette_size) TRAP("Palette Overflow");
    entries[count] = rgb & 0xFFFFFF;
    return count++;
}

const palette& palette_for_mode(int mode) {
    switch (mode) {
    case 3: return palettes[1];
    case 4: return palettes[2];
    case 5: return palettes[3];
    default: return palettes[0];
    }
}

// An unknown or null name gives the index of the "NoMore" row, which color_rgb turns into black.
// Case is ignored, and the first matching row wins.
int drawlist::color_index(const char* name) {
    const int n = named_color_count();
    if (name)
        for (int k = 0; k < n; ++k)
            if (strcasecmp(named_colors[k].name, name) == 0) return k;
    return n;
}

std::uint32_t drawlist::color_rgb(const char* name) { return row_rgb(color_index(name)); }

int drawlist::add_palette_color(palette& p, const char* name) { return p.add(color_rgb(name)); }

void drawlist::build_palettes(palette& p, int mode) {
    QV_TRACE("drawlist::build_palettes");
    // Starts again from a count of zero, so building twice gives the same indices.
    p = palette{};
    p.black = std::uint8_t(p.add(0x000000));
    p.white = std::uint8_t(p.add(0xFFFFFF));
    p.red = std::uint8_t(p.add(0xFF0000));
    // This extra entry shifts what follows: orange is index 4 in modes 4 and 5 but 3 in mode 6.
    if (mode <= 5) p.add(0xFF7D39);
    auto grays = [&p] {
        p.gray50 = std::uint8_t(add_palette_color(p, "gray50"));
        p.gray60 = std::uint8_t(add_palette_color(p, "gray60"));
        p.gray75 = std::uint8_t(add_palette_color(p, "gray75"));
        p.gray90 = std::uint8_t(add_palette_color(p, "gray90"));
    };
    if (mode >= 4) {
        p.orange = std::uint8_t(add_palette_color(p, "orange"));
        p.yellow = std::uint8_t(p.add(0xFFFF64));
        p.green = std::uint8_t(p.add(0x00FF00));
        p.cyan = std::uint8_t(p.add(0x00FFFF));
        p.blue = std::uint8_t(p.add(0x0000FF));
        if (mode <= 5) p.add(0x007BFF);
        p.magenta = std::uint8_t(p.add(0xFF00FF));
        grays();
    } else {
        // The orange index of these modes stays 0, so orange shows black.
        p.green = std::uint8_t(p.add(0x00FF00));
        p.blue = std::uint8_t(p.add(0x0000FF));
        p.add(0x0000FF);
        p.yellow = std::uint8_t(p.add(0xFFFF64));
        p.cyan = std::uint8_t(p.add(0x00FFFF));
        p.magenta = std::uint8_t(p.add(0xFF00FF));
        grays();
        // These entries take indices 14 to 18 and have no named field; the ramp of these modes
        // therefore starts at 19.
        for (std::uint32_t c : {0x000000u, 0x0000FFu, 0x000000u, 0x00FFFFu, 0xFF0000u}) p.add(c);
    }
    // The ramp starts at index 13 in mode 6 and 15 in modes 4 and 5. With the 32 grays the largest
    // palette reaches 115 entries, within palette_size.
    for (int k = 0; k < 64; ++k) p.ramp[k] = std::uint8_t(p.add(color_ramp[k]));
    p.ramp_count = 64;
    double v = 40, factor = 1.07;
    for (int k = 0; k < 32; ++k) {
        // Each step darkens by a shrinking factor, rounded up: v goes 43, 46, 50 and so on to 203,
        // giving levels 212, 209, 205 down to 52.
        v = std::ceil(v * factor);
        std::uint32_t level = 255 - (std::uint32_t(v) % 256);
        p.gray[k] = std::uint8_t(p.add(level << 16 | level << 8 | level));
        factor -= 0.0015;
    }
    p.gray_count = 32;
}

void build_all_palettes() {
    QV_TRACE("build_all_palettes");
    drawlist::build_palettes(palettes[0], 6);
    drawlist::build_palettes(palettes[3], 5);
    drawlist::build_palettes(palettes[2], 4);
    drawlist::build_palettes(palettes[1], 3);
}
