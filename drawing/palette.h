// Colours of the display lists: the named-colour table and the four
// program-wide palettes.
//
// Display-list records carry a colour as a one-byte palette index; the
// replayers turn it into red, green and blue through the palette of the
// picture's colour mode (the major version of the program that drew it):
// palette 0 serves mode 6 and every mode other than 3, 4 and 5, which have
// palettes 1, 2 and 3 so that old plot files keep their colours.  The
// palettes are filled once at start-up (build_all_palettes) and only read
// afterwards.
#pragma once

#include <cstdint>

// One row of the named-colour table.
struct named_color {
    std::uint8_t red, green, blue;
    const char* name;
};

// The named colours of the X Window System, ended by the row "NoMore" (black).
extern const named_color named_colors[];

// Most entries a palette holds.
constexpr int palette_size = 131;

// One palette: entries as 0xRRGGBB with the indices of its named colours,
// its colour ramp and its gray ramp.
struct palette {
    std::uint8_t count = 0;       // entries in use
    std::uint8_t ramp_count = 0;  // colours of the ramp (64 once built)
    std::uint8_t gray_count = 0;  // grays of the gray ramp (32 once built)
    std::uint8_t black = 0, white = 0, red = 0, orange = 0, yellow = 0, green = 0, cyan = 0, blue = 0,
                 magenta = 0, gray50 = 0, gray60 = 0, gray75 = 0, gray90 = 0;
    std::uint8_t ramp[64] = {};   // entry index of ramp colour 1..64 (at 0..63)
    std::uint8_t gray[32] = {};   // entry index of gray 1..32 (at 0..31)
    std::uint32_t entries[palette_size] = {};

    // Appends 0xRRGGBB and returns its entry index (a full palette raises TRAP).
    int add(std::uint32_t rgb);
    // Ramp colour k (1..64) as an entry index.
    int ramp_color(int k) const { return ramp[k - 1]; }
    // Gray k (1..32) as an entry index.
    int gray_color(int k) const { return gray[k - 1]; }
    // The entry of a palette index as 0xRRGGBB; an index beyond the count is black.
    std::uint32_t rgb(int index) const { return index >= 0 && index < count ? entries[index] : 0; }
};

// The four palettes: 0 mode 6, 1 mode 3, 2 mode 4, 3 mode 5.
extern palette palettes[4];

// The palette a replayer uses for a colour mode.
const palette& palette_for_mode(int mode);

// Builds palette 0 in mode 6, palette 3 in mode 5, palette 2 in mode 4 and
// palette 1 in mode 3, the order of start-up.
void build_all_palettes();
