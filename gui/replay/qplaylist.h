// Replay of display lists onto a Qt painter, and the bitmap export.
//
// qplaylist replays the display chains of a drawing's lists (the records of
// drawing/drawlist.h) through the list decoder (drawing/listdecoder.h)
// onto a painter device of its own, which paints with a QPainter: lines,
// polylines, filled polygons, rectangles, ellipses, arcs and sectors,
// clipping and texts in the fonts of the text-style records.  The mapping
// and clipping are the decoder's, the same as the PostScript file's, in
// pixels.  The bitmap writer paints the three lists of a page into a white
// QImage and saves it as PNG, PPM, XPM or BMP; QImage painting needs no
// display and runs on any thread (the program makes its QGuiApplication at
// start-up, on the offscreen platform when no window is wanted).
#pragma once

#include <string>

#include "drawing/bitmapwriter.h"
#include "drawing/playlist.h"

class QPainter;
class QPixmap;
class pagelist;

// The painting replayer of the screen, the printers and the bitmaps.
class qplaylist : public listdecoder {
public:
    // A replayer of the colour mode's palette.
    explicit qplaylist(int mode) : listdecoder(mode) {}

    // Replays a list with a display chain into the pixel rectangle
    // (inclusive) at the layer window; point_size: fonts in points (printing).
    // A list already being replayed raises "Busy Drawlist in Replay1".
    void replay(drawlist* list, QPainter& painter, int left, int top, int right, int bottom, const float window[4],
                bool point_size);
    // Replays a page onto the painter's pixel rectangle (inclusive): list 0
    // over the whole of it, list 1 into grid_box when `visible` has bit 2,
    // list 2 into label_box with bit 4.  Only the display chains are read.
    void replay_page(const pagelist* page, QPainter& painter, int left, int top, int right, int bottom, int visible,
                     const float grid_box[4], const float label_box[4], bool point_size);
    // The screen replay of a window: the page replayed into `into` (its
    // size kept, filled white first), fonts in pixels.  GUI thread.
    void screen(const pagelist* page, QPixmap& into, int visible, const float grid_box[4], const float label_box[4]);
    // Paints the three lists into a white image and saves it (bitmapformat
    // codes; the extension is added unless the name ends with it).  Returns
    // "" when saved, else the reason.
    std::string export_bitmap(const char* name, int format, int width, int height, drawlist* l0, drawlist* l1,
                              drawlist* l2);

private:
    class painter_device;
    void replay1(drawlist* list, QPainter& painter, int width, int height, const float window[4], bool point_size);
};

namespace qtreplay {
// Makes sure a QGuiApplication exists (on Qt's offscreen platform: the
// program shows no window) and registers the Qt bitmap writer; false, and
// nothing registered, when the platform plugin is not installed.  Call on
// the main thread at start-up.
bool install();
}  // namespace qtreplay
