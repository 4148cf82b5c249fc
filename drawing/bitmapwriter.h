// The bitmap export of display lists, as an interface.
//
// The drawing library writes Encapsulated PostScript itself, but bitmap
// images (PNG, PPM, XPM, BMP) need a painting layer that the numerical core
// does not link.  A program that has one registers a bitmap_writer at
// start-up; drawing::exportplot hands every bitmap export to it.  Without a
// writer (a build without the window, QV_WINDOW OFF, has none) a bitmap
// export writes nothing and answers `bitmap_refusal`, which the drawing
// host's information message shows and the run reports as an output it
// could not write.
#pragma once

#include <string>

#include "drawing/drawlist.h"

// The bitmap formats by export code.
namespace bitmapformat {
enum code : int { bmp = 0, png = 1, ppm = 2, xpm = 3 };
}  // namespace bitmapformat

// What a bitmap export writes with.
class bitmap_writer {
public:
    virtual ~bitmap_writer() = default;
    // Replays the three lists into a white image of width x height pixels
    // (the page, grid and label layers in their pane windows) and saves it
    // under name + the format's extension (unless the name ends with it);
    // format codes 1 PNG, 2 PPM, 3 XPM, any other BMP; a non-zero line
    // scale replaces the replayer's line-width scale.  Returns "" when the
    // file was written, else what went wrong.
    virtual std::string write(const char* name, int format, int width, int height, drawlist* l0, drawlist* l1,
                              drawlist* l2, int linescale) = 0;
};

// What a bitmap export answers when no writer is registered.
extern const char* const bitmap_refusal;
// Registers the writer (null: none); it must outlive every export.
void set_bitmap_writer(bitmap_writer* w);
// The registered writer, or null.
bitmap_writer* get_bitmap_writer();
// The file name a bitmap export of the format writes: name with the
// format's extension appended unless it already ends with it.
std::string bitmap_file_name(const char* name, int format);
