// The registered bitmap writer.
#include "drawing/bitmapwriter.h"

#include <atomic>
#include <cstring>

namespace {
// Atomic, so registration and lookup may happen on different threads without a lock.
std::atomic<bitmap_writer*> writer{nullptr};
}  // namespace

const char* const bitmap_refusal = "Bitmap export is not available: this build has no painting library";

void set_bitmap_writer(bitmap_writer* w) { writer.store(w); }

bitmap_writer* get_bitmap_writer() { return writer.load(); }

// A null name counts as empty. The suffix test is case-sensitive: with format png, "a.png" stays
// as it is and "a.PNG" becomes "a.PNG.png".
std::string bitmap_file_name(const char* name, int format) {
    const char* ext = format == bitmapformat::png ? ".png"
                      : format == bitmapformat::ppm ? ".ppm"
                      : format == bitmapformat::xpm ? ".xpm"
                                                    : ".bmp";
    std::string s = name ? name : "";
    const std::size_t n = std::strlen(ext);
    if (s.size() >= n && s.compare(s.size() - n, n, ext) == 0) return s;
    return s + ext;
}
