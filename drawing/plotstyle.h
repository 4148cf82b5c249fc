// The plot style of a drawing: frame and tick settings, text sizes, the
// font flag, five colour slots and the colour scheme that turns a contour
// or surface level into a palette index (of palette 0).
#pragma once

#include <cstdint>

// Colours and text settings of one drawing.
class plotstyle {
public:
    std::uint8_t reverse = 0;                    // colour levels count from the top of the ramp
    int frame[6] = {5, 5, 5, 5, 0, 1};           // x ticks, x minor, y ticks, y minor, x labels vertical, y labels horizontal
    int textsize[2] = {40, 45};                  // size divisors of titles and of tick labels
    std::uint8_t font = 0;                       // font flag (the family of every text style)
    int colors[5] = {0, 0, 0, 0, 0};             // slots 1..5 (at 0..4): curve, -, frame, label, -
    int levels = 0;                              // colour levels available to the scheme
    int requested_levels = 0;                    // requested level count
    int frame_mode = 3;                          // tick style 0..5
    int scheme = 0;                              // 0 colour, 1 gray, 2 black

    // Builds palette 0 when it is still empty, then the defaults, text
    // sizes, fonts and the colour scheme.
    void init(int scheme);
    // Frame mode 3, frame settings 5, 5, 5, 5, 0, 1.
    void defaults();
    // Mode 6 restores the defaults; another value becomes the frame mode.
    void setframes(int mode);
    // The six frame settings; the arguments go to settings 1, 2, 5, 3, 4, 6.
    void setframe6(int a, int b, int c, int d, int e, int f);
    // Text sizes; a value below 1 becomes 40 (first) or 45 (second).
    void settextsize(int first, int second);
    // The font flag.
    void setfonts(int flag) { font = std::uint8_t(flag); }
    // The five colour slots.
    void setcolors(int c1, int c2, int c3, int c4, int c5);
    // Copies the colour slots and both level counts.
    void copycolors(const plotstyle& other);
    // Level count and slots of a scheme (0 colour, 1 gray, other: 2 levels).
    void colorscheme(int scheme);
    // Slots, level count, reverse flag and scheme as the plot settings ask.
    void setscheme(int scheme, int levels, int reverse);
    // Palette index of colour level k of n levels.
    int level_color(int k, int n) const;

    // Colour slot k (1..5).
    int slot(int k) const { return colors[k - 1]; }
    // The curve, frame and label colours (slots 1, 3, 4).
    int curve_color() const { return colors[0]; }
    int frame_color() const { return colors[2]; }
    int label_color() const { return colors[3]; }
};
