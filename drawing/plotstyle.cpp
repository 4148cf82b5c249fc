// Plot style settings and the colour of a level.
#include "drawing/plotstyle.h"

#include "base/runtime/rtcontext.h"
#include "drawing/drawlist.h"
#include "drawing/palette.h"

// The palette must exist before colorscheme runs, which takes level counts and colour indices from
// it. It is shared, so only the first call builds it.
void plotstyle::init(int s) {
    QV_TRACE("plotstyle::init");
    if (palettes[0].count == 0) drawlist::build_palettes(palettes[0], 6);
    defaults();
    settextsize(0, 0);
    setfonts(0);
    colorscheme(s);
}

void plotstyle::defaults() {
    frame_mode = 3;
    const int d[6] = {5, 5, 5, 5, 0, 1};
    for (int k = 0; k < 6; ++k) frame[k] = d[k];
}

void plotstyle::setframes(int mode) {
    if (mode == 6)
        defaults();
    else
        frame_mode = mode;
}

// The third argument lands in frame[4], not frame[2]: the default settings are passed as 5, 5, 0,
// 5, 5, 1.
void plotstyle::setframe6(int a, int b, int c, int d, int e, int f) {
    frame[0] = a;
    frame[1] = b;
    frame[4] = c;
    frame[2] = d;
    frame[3] = e;
    frame[5] = f;
}

void plotstyle::settextsize(int first, int second) {
    textsize[0] = first < 1 ? 40 : first;
    textsize[1] = second < 1 ? 45 : second;
}

void plotstyle::setcolors(int c1, int c2, int c3, int c4, int c5) {
    colors[0] = c1;
    colors[1] = c2;
    colors[2] = c3;
    colors[3] = c4;
    colors[4] = c5;
}

// scheme and reverse are not copied, so level_color goes on using this style's own.
void plotstyle::copycolors(const plotstyle& o) {
    for (int k = 0; k < 5; ++k) colors[k] = o.colors[k];
    levels = o.levels;
    requested_levels = o.requested_levels;
}

void plotstyle::colorscheme(int s) {
    const palette& p = palettes[0];
    if (s == 0) {
        levels = p.ramp_count;
        setcolors(p.black, p.gray50, p.blue, p.black, p.white);
    } else if (s == 1) {
        levels = p.gray_count;
        setcolors(p.black, p.gray50, p.gray50, p.black, p.white);
    } else {
        levels = 2;
    }
    scheme = s;
    requested_levels = levels;
}

// The requested count n does not change levels. Another scheme number keeps the slots and levels
// but is still stored.
void plotstyle::setscheme(int s, int n, int rev) {
    const palette& p = palettes[0];
    if (s == 0 || s == 1) {
        setcolors(p.black, p.gray50, p.gray50, p.black, p.white);
        levels = s == 0 ? 64 : 32;
    } else if (s == 2) {
        setcolors(p.black, p.black, p.black, p.black, p.white);
        levels = 2;
    }
    reverse = std::uint8_t(rev);
    scheme = s;
    requested_levels = n;
}

int plotstyle::level_color(int k, int n) const {
    const palette& p = palettes[0];
    const int c = levels;
    int i;
    if (n == 0) {
        i = c / 2;
    } else {
        // With at least as many colours as levels, each level takes the middle of its share: 64
        // colours and 10 levels give 3 for k = 1 and 61 for k = 10. With fewer, the colours repeat
        // in turn.
        double r = double(c) / n;
        if (r >= 1)
            i = int((k - 0.5) * r + 0.5);
        else
            i = c > 0 ? ((k - 1) % c + c) % c + 1 : 0;
    }
    if (i < 1 || i > c) return p.white;
    if (scheme == 1) return i <= 32 ? p.gray_color(i) : p.white;
    if (scheme == 2) {
        // The two levels of the black scheme become grays 9 and 25.
        int g = 16 * i - 7;
        return g >= 1 && g <= 32 ? p.gray_color(g) : p.white;
    }
    if (scheme > 2) return p.red;
    // Gray and black have returned by now, so reversing does not affect them; of 64 colours, 1
    // becomes 64.
    if (reverse) i = c - i + 1;
    return i <= 64 ? p.ramp_color(i) : p.white;
}
