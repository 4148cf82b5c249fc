// Display lists: the recorded picture of one layer of a plot.
//
// A drawlist is an append-only sequence of 32-bit records (a header word
// with the opcode in bits 0-15 and the operand count in bits 16-31, then
// the operands).  Plain forms carry f32 window fractions (0..1, y upward),
// device forms signed 32-bit device coordinates.  The producer appends to
// the load chain; swap publishes it as the display chain, which the
// replayers (EPS, screen, bitmap) and the plot-file writer read.  The same
// word stream is the payload of the plot file.  A pagelist holds the three
// lists of a drawing: "PlotList", "GridList", "LabelList".
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/spoint.h"

struct palette;

// The record opcodes.
namespace dl {
enum opcode : std::uint16_t {
    end = 0, color = 1, move = 4, movep = 5, draw = 6, drawp = 7, line = 8, linep = 9,
    rect = 10, rectp = 11, rectfill = 12, rectfillp = 13, ellipse = 14, ellipsep = 15,
    ellipsefill = 16, ellipsefillp = 17, arc = 18, arcp = 19, arcfill = 20, arcfillp = 21,
    poly = 22, polyp = 23, polyfill = 24, polyfillp = 25, flood = 26, op27 = 27,
    getimage = 28, putimage = 29, text = 30, clipwin = 31, clipwinp = 32, unclip = 33,
    textstyle = 34, justify = 35, textcolor = 36, listheader = 37,
};
// Most points one point-list record carries (its operand count stays in 16 bits).
constexpr int max_record_points = 16383;
// Most bytes of a text record.
constexpr int max_text = 255;
// The words of a storage block.
constexpr int block_words = 2048;
}  // namespace dl

// One storage block of a chain.
struct drawblock {
    drawblock* next = nullptr;
    drawblock* prior = nullptr;
    std::uint16_t count = 0;  // words stored
    std::uint16_t index = 0;  // next word to read
    std::uint32_t words[dl::block_words];
};

// The display list of one layer.
class drawlist {
public:
    // An empty list: both chains empty, not busy.
    drawlist() = default;
    drawlist(const drawlist&) = delete;
    drawlist& operator=(const drawlist&) = delete;
    // Frees both chains.
    ~drawlist();

    // Appends one word to the load chain.
    void put(std::uint32_t word);
    // Starts a reading pass at the first block of the display chain.
    void rewind();
    // The next word of the display chain; 0 when it is exhausted.
    std::uint32_t getword();
    // The next header: the opcode (0 at the end) and its operand count in n.
    int getheader(int& n);
    // Four successive words.
    void getwords4(std::uint32_t w[4]);
    // n words of text into s, cut at the first zero byte; all n words are
    // consumed even when s cannot hold them.
    void gettext(bstring& s, int n);
    // n words as n/2 float points.
    void getfpoints(spointvector& v, int n);
    // n words as n/2 integer points.
    void getpoints(lpointvector& v, int n);
    // True for a null list or one with an empty display chain.
    static bool empty(const drawlist* list) { return !list || !list->display_; }

    // Frees the load chain (a replay, which walks the display chain, may be under way).
    void erase_load();
    // Frees the display chain (a busy list raises UNCLE "Erase Busy Drawlist").
    void erase_display();
    // Both chains, the display chain first.
    void erase();
    // Publishes the load chain as the display chain; an empty load chain
    // leaves the picture on display.  A busy list raises UNCLE.
    void swap();

    // Writes the list header, the display chain's records and a zero word.
    static void write(drawlist* list, bfilio& file, int id);
    // Reads one list of the plot file into the load chain.  The header
    // must be opcode 37 with the expected id (else TRAP "Bad View Header");
    // every record's operand words are consumed exactly.  Returns false
    // when the file ends inside the list (the words read stay appended).
    static bool read(drawlist* list, bfilio& file, int id);
    // Debug printout of both chains.
    void outline(FILE* f, const char* name) const;

    // ---- appenders ----
    // Colour record: palette index, line width, style value.
    void put_color(int index, int width, int style);
    // Move, draw and their device forms.
    void put_move(float x, float y) { put_pair(dl::move, fbits(x), fbits(y)); }
    void put_draw(float x, float y) { put_pair(dl::draw, fbits(x), fbits(y)); }
    void put_movep(std::int32_t x, std::int32_t y) { put_pair(dl::movep, ubits(x), ubits(y)); }
    void put_drawp(std::int32_t x, std::int32_t y) { put_pair(dl::drawp, ubits(x), ubits(y)); }
    // A line between two points, and its device form.
    void put_line(float x1, float y1, float x2, float y2) { put_rect4(x1, y1, x2, y2, dl::line); }
    void put_linep(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        put_rect4i(x1, y1, x2, y2, dl::linep);
    }
    // A four-operand record of the given opcode (rectangles, ellipses, clip).
    void put_rect4(float x1, float y1, float x2, float y2, int op);
    void put_rect4i(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, int op);
    // Clip window and its device form.
    void put_clipwin(float x1, float y1, float x2, float y2) { put_rect4(x1, y1, x2, y2, dl::clipwin); }
    void put_clipwinp(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
        put_rect4i(x1, y1, x2, y2, dl::clipwinp);
    }
    // Arc and sector records: rectangle, then start and end angle.
    void put_arc6(float x1, float y1, float x2, float y2, float a0, float a1, int op);
    void put_arc6i(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, float a0, float a1,
                   int op);
    // Point-list records: points first..first+n-1 of the vector (all by
    // default), split into records of at most 16,383 points.
    void put_points(const spointvector& v, int op, int first = 1, int n = -1);
    void put_ipoints(const lpointvector& v, int op);
    // Text record of a zero-terminated text cut to 255 bytes; nothing for
    // an empty or null text.
    void put_text(const char* s);
    // Text style: family, size divisor, style bits, angle.
    void put_textstyle(int family, int size, int style, int angle);
    // Justification: horizontal and vertical fractions.
    void put_justify(float h, float v);
    // Text colour.
    void put_textcolor(int index);
    // End of clipping.
    void put_unclip() { put(dl::unclip); }
    // Flood-fill records: index, x, y.
    void put_flood(float x, float y, int index) { put_fill3(dl::flood, x, y, index); }
    void put_op27(float x, float y, int index) { put_fill3(dl::op27, x, y, index); }

    // ---- colours (the named-colour table and the palettes) ----
    // Row of a name in the named-colour table, case ignored; unknown: the "NoMore" row.
    static int color_index(const char* name);
    // The named colour as 0xRRGGBB (unknown names are black).
    static std::uint32_t color_rgb(const char* name);
    // Appends a named colour to the palette; returns its entry index.
    static int add_palette_color(palette& p, const char* name);
    // Fills one palette for a colour mode.
    static void build_palettes(palette& p, int mode);

    // Blocks of the display and the load chain.
    int display_blocks() const { return display_count_; }
    int load_blocks() const { return load_count_; }
    // The busy flag: non-zero while a screen replay walks the display chain.
    std::uint32_t busy = 0;

    // A header word.
    static constexpr std::uint32_t header(int op, int n) { return std::uint32_t(n) << 16 | std::uint32_t(op); }
    // The bits of a float operand, and back.
    static std::uint32_t fbits(float f);
    static float bitsf(std::uint32_t w);

private:
    static std::uint32_t ubits(std::int32_t v) { return std::uint32_t(v); }
    void put_pair(int op, std::uint32_t a, std::uint32_t b);
    void put_fill3(int op, float x, float y, int index);
    static void free_chain(drawblock* b);
    bool require_idle(const char* msg) const;

    drawblock* display_ = nullptr;  // first block of the published picture
    drawblock* cursor_ = nullptr;   // block read next
    drawblock* load_ = nullptr;     // first block being filled
    drawblock* tail_ = nullptr;     // block receiving the next word
    std::uint16_t display_count_ = 0;
    std::uint16_t load_count_ = 0;
};

// The three lists of a drawing.
class pagelist {
public:
    // Names of the lists by index.
    static constexpr const char* names[3] = {"PlotList", "GridList", "LabelList"};
    // Creates three empty lists.
    pagelist();
    pagelist(const pagelist&) = delete;
    pagelist& operator=(const pagelist&) = delete;
    // Erases and frees the lists.
    ~pagelist();
    // List k (0, 1 or 2).
    drawlist* list(int k) const { return lists_[k]; }
    // Erases the display chains of all three.
    void erase_display();
    // Swaps lists 0, 1 and 2 in that order.
    void swap();
    // Counts the changes of the published picture (swaps and erasures), so
    // that a window showing the page knows when its cached image is stale.
    std::uint32_t changes() const { return changes_.load(std::memory_order_acquire); }
    // "%s PageList Outline\n", then each list's outline under its name.
    void outline(FILE* f, const char* title) const;

private:
    drawlist* lists_[3];
    std::atomic<std::uint32_t> changes_{0};
};
