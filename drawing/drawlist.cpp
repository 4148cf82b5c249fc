// Storage, reading, swapping, appenders and the plot-file form of display lists.
#include "drawing/drawlist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

std::uint32_t drawlist::fbits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float drawlist::bitsf(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

drawlist::~drawlist() {
    free_chain(display_);
    free_chain(load_);
}

void drawlist::free_chain(drawblock* b) {
    while (b) {
        drawblock* n = b->next;
        delete b;
        count_allocated(-std::int64_t(sizeof(drawblock)));
        b = n;
    }
}

void drawlist::put(std::uint32_t word) {
    if (!tail_) {
        tail_ = load_ = new drawblock;
        count_allocated(sizeof(drawblock));
        load_count_ = 1;
    } else if (tail_->count >= dl::block_words) {
        auto* b = new drawblock;
        count_allocated(sizeof(drawblock));
        b->prior = tail_;
        tail_->next = b;
        tail_ = b;
        ++load_count_;
    }
    tail_->words[tail_->count++] = word;
}

void drawlist::rewind() {
    cursor_ = display_;
    if (cursor_) cursor_->index = 0;
}

std::uint32_t drawlist::getword() {
    drawblock* b = cursor_;
    if (!b) return 0;
    if (b->index < b->count) return b->words[b->index++];
    while (b->next) {
        b = b->next;
        b->index = 0;
        if (b->count > 0) {
            cursor_ = b;
            b->index = 1;
            return b->words[0];
        }
    }
    cursor_ = b;
    return 0;
}

int drawlist::getheader(int& n) {
    std::uint32_t w = getword();
    n = int(w >> 16);
    return int(w & 0xFFFF);
}

void drawlist::getwords4(std::uint32_t w[4]) {
    for (int k = 0; k < 4; ++k) w[k] = getword();
}

void drawlist::gettext(bstring& s, int n) {
    QV_TRACE("drawlist::gettext");
    if (n <= 0) {
        s.resize(0, 0);
        return;
    }
    // A record longer than a text can hold is read as far as it can be held
    // and the rest of its words skipped, so the next record's header follows.
    const int words = n;
    n = std::min(n, bstring::max_length / 4);
    s.resize(4 * n, 4 * n);
    for (int k = 0; k < n; ++k) {
        std::uint32_t w = getword();
        for (int b = 0; b < 4; ++b) s.text[4 * k + b] = char((w >> (8 * b)) & 0xFF);
    }
    for (int k = n; k < words; ++k) getword();
    int last = 4;
    for (int b = 0; b < 4; ++b)
        if (s.text[4 * (n - 1) + b] == 0) {
            last = b;
            break;
        }
    // A zero byte in an earlier word ends the text there too.
    int len = 4 * (n - 1) + last;
    for (int k = 0; k < len; ++k)
        if (s.text[k] == 0) {
            len = k;
            break;
        }
    s.resize(len, 0);
}

namespace {
template <class V>
void prepare_points(V& v, int n) {
    if (v.is_view() || !v.empty() || v.capacity() < n) v.resize(0, n);  // a view raises
}
}  // namespace

void drawlist::getfpoints(spointvector& v, int n) {
    QV_TRACE("drawlist::getfpoints");
    prepare_points(v, n);
    for (int k = 0; k < n / 2; ++k) {
        float x = bitsf(getword());
        float y = bitsf(getword());
        v.append(x, y);
    }
}

void drawlist::getpoints(lpointvector& v, int n) {
    QV_TRACE("drawlist::getpoints");
    prepare_points(v, n);
    for (int k = 0; k < n / 2; ++k) {
        auto x = std::int32_t(getword());
        auto y = std::int32_t(getword());
        v.append(x, y);
    }
}

bool drawlist::require_idle(const char* msg) const {
    if (busy) UNCLE(msg);
    return true;
}

void drawlist::erase_load() {
    // A replay walks the display chain only: the load chain may be drawn
    // afresh while the picture on show is being painted.
    free_chain(load_);
    load_ = tail_ = nullptr;
    load_count_ = 0;
}

void drawlist::erase_display() {
    require_idle("Erase Busy Drawlist");
    free_chain(display_);
    display_ = cursor_ = nullptr;
    display_count_ = 0;
}

void drawlist::erase() {
    QV_TRACE("drawlist::erase");
    erase_display();
    erase_load();
}

void drawlist::swap() {
    QV_TRACE("drawlist::swap");
    require_idle("SWAP of busy drawlist!\n");
    if (!load_) return;
    std::swap(display_, load_);
    std::swap(cursor_, tail_);
    display_count_ = load_count_;
    erase_load();
}

void drawlist::write(drawlist* list, bfilio& file, int id) {
    QV_TRACE("drawlist::write");
    file.putuint(header(dl::listheader, 1));
    file.putint(id);
    if (!empty(list)) {
        list->require_idle("write busy drawlist!\n");
        list->rewind();
        for (;;) {
            std::uint32_t h = list->getword();
            if ((h & 0xFFFF) == 0) break;
            file.putuint(h);
            for (int k = int(h >> 16); k > 0; --k) file.putuint(list->getword());
        }
    }
    file.putuint(0);
}

bool drawlist::read(drawlist* list, bfilio& file, int id) {
    QV_TRACE("drawlist::read");
    if (!list) TRAP("Bad Drawlist");
    std::uint32_t h = file.getint();
    std::uint32_t got = file.getint();
    if (file.at_end()) return false;
    if ((h & 0xFFFF) != dl::listheader || got != std::uint32_t(id)) TRAP("Bad View Header");
    for (;;) {
        std::uint32_t w = file.getint();
        if (file.at_end()) return false;
        if ((w & 0xFFFF) == 0) return true;
        list->put(w);
        for (int k = int(w >> 16); k > 0; --k) {
            std::uint32_t v = file.getint();
            if (file.at_end()) return false;
            list->put(v);
        }
    }
}

void drawlist::outline(FILE* f, const char* name) const {
    if (!f) return;
    std::fprintf(f, "OUTLINE %s(%p)\n", name ? name : "", static_cast<const void*>(this));
    std::fprintf(f, "LOAD LIST (%d Buffers):\n", load_count_);
    for (const drawblock* b = load_; b; b = b->next)
        std::fprintf(f, "  LBLOCK(%p) Prior=%p Next=%p Lindex=%d\n", static_cast<const void*>(b),
                     static_cast<const void*>(b->prior), static_cast<const void*>(b->next), b->count);
    std::fprintf(f, "DISPLAY LIST (%d Buffers):\n", display_count_);
    for (const drawblock* b = display_; b; b = b->next)
        std::fprintf(f, "  DBLOCK(%p) Prior=%p Next=%p Dindex=%d\n", static_cast<const void*>(b),
                     static_cast<const void*>(b->prior), static_cast<const void*>(b->next), b->index);
}

void drawlist::put_pair(int op, std::uint32_t a, std::uint32_t b) {
    put(header(op, 2));
    put(a);
    put(b);
}

void drawlist::put_color(int index, int width, int style) {
    put(header(dl::color, 1));
    put(std::uint32_t(index & 0xFF) | std::uint32_t(style & 0xFF) << 16 | std::uint32_t(width & 0xFF) << 24);
}

void drawlist::put_rect4(float x1, float y1, float x2, float y2, int op) {
    put(header(op, 4));
    put(fbits(x1));
    put(fbits(y1));
    put(fbits(x2));
    put(fbits(y2));
}

void drawlist::put_rect4i(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, int op) {
    put(header(op, 4));
    put(ubits(x1));
    put(ubits(y1));
    put(ubits(x2));
    put(ubits(y2));
}

void drawlist::put_arc6(float x1, float y1, float x2, float y2, float a0, float a1, int op) {
    put(header(op, 6));
    for (float v : {x1, y1, x2, y2, a0, a1}) put(fbits(v));
}

void drawlist::put_arc6i(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, float a0,
                         float a1, int op) {
    put(header(op, 6));
    for (std::int32_t v : {x1, y1, x2, y2}) put(ubits(v));
    put(fbits(a0));
    put(fbits(a1));
}

namespace {
// Writes the points of a vector as consecutive records of one opcode.  A
// polyline's later records start again at the last point of the record
// before, so that the line stays joined; a filled polygon's later records
// start with the polygon's first point and that last point, so that the
// records are the pieces of a fan.  Filled one by one the pieces would paint
// the fan's union, which covers more than a polygon that is not star-shaped
// about its first point, so the replayer joins the records of one polygon
// (a full record followed by records that repeat those two points) back into
// the polygon's one outline before it fills it.
template <class V, class Bits>
void put_point_records(drawlist& d, const V& v, int op, int first, int n, Bits bits) {
    if (n < 0) n = v.count() - first + 1;
    if (n <= 0) return;
    const bool fill = op == dl::polyfill || op == dl::polyfillp;
    auto point = [&](int i) {
        d.put(bits(v[i].x));
        d.put(bits(v[i].y));
    };
    const int last = first + n - 1;
    int i = first;  // next point not yet written
    bool more = false;
    while (i <= last) {
        int lead = !more ? 0 : (fill ? 2 : 1);  // repeated points of this record
        int m = std::min(last - i + 1, dl::max_record_points - lead);
        d.put(drawlist::header(op, 2 * (m + lead)));
        if (lead == 2) point(first);
        if (lead >= 1) point(i - 1);
        for (int k = 0; k < m; ++k) point(i + k);
        i += m;
        more = true;
    }
}
}  // namespace

void drawlist::put_points(const spointvector& v, int op, int first, int n) {
    put_point_records(*this, v, op, first, n, [](float f) { return fbits(f); });
}

void drawlist::put_ipoints(const lpointvector& v, int op) {
    put_point_records(*this, v, op, 1, v.count(), [](std::int32_t k) { return std::uint32_t(k); });
}

void drawlist::put_text(const char* s) {
    if (!s || !*s) return;
    int len = int(strnlen(s, dl::max_text));
    int n = len / 4 + 1;
    put(header(dl::text, n));
    for (int k = 0; k < n; ++k) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            int at = 4 * k + b;
            if (at < len) w |= std::uint32_t(static_cast<unsigned char>(s[at])) << (8 * b);
        }
        put(w);
    }
}

void drawlist::put_textstyle(int family, int size, int style, int angle) {
    put(header(dl::textstyle, 1));
    put(std::uint32_t(family & 0xFF) << 24 | std::uint32_t(size & 0xFF) << 16 | std::uint32_t(style & 7) << 12 |
        std::uint32_t(angle & 0xFFF));
}

void drawlist::put_justify(float h, float v) { put_pair(dl::justify, fbits(h), fbits(v)); }

void drawlist::put_textcolor(int index) {
    put(header(dl::textcolor, 1));
    put(std::uint32_t(index & 0xFF));
}

void drawlist::put_fill3(int op, float x, float y, int index) {
    put(header(op, 3));
    put(std::uint32_t(index & 0xFF));
    put(fbits(x));
    put(fbits(y));
}

pagelist::pagelist() {
    for (auto& l : lists_) l = new drawlist;
}

pagelist::~pagelist() {
    for (auto& l : lists_) {
        l->busy = 0;
        delete l;
    }
}

void pagelist::erase_display() {
    QV_TRACE("pagelist::erase_display");
    for (auto* l : lists_) l->erase_display();
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

void pagelist::swap() {
    QV_TRACE("pagelist::swap");
    for (auto* l : lists_) l->swap();
    changes_.fetch_add(1, std::memory_order_acq_rel);
}

void pagelist::outline(FILE* f, const char* title) const {
    QV_TRACE("pagelist::outline");
    if (!f) return;
    std::fprintf(f, "%s PageList Outline\n", title ? title : "");
    for (int k = 0; k < 3; ++k) lists_[k]->outline(f, names[k]);
}
