// The window's own images, drawn in code.
#include "gui/window/icons.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace {

// Gives the canvas that draw_image allocates and paint then draws on. The shapes in paint sit at
// literal pixel positions, so a size changed here without moving them clips the picture or leaves
// an empty margin. Images not listed fall to the 16 by 16 default.
QSize size_of(icon_image which) {
    switch (which) {
        case icon_image::open: return {16, 13};
        case icon_image::save: return {14, 14};
        case icon_image::print: return {16, 14};
        case icon_image::stop: return {22, 20};
        case icon_image::logo: return {80, 78};
        case icon_image::background: return {480, 200};
        default: return {16, 16};
    }
}

// A page with a folded corner.
void page(QPainter& p, QColor fill) {
    // Corners lie on half pixels so that an antialiased one-pixel pen fills whole pixels; on whole
    // coordinates the edge would blur across two.
    QPolygonF sheet({{2.5, 0.5}, {10.5, 0.5}, {13.5, 3.5}, {13.5, 15.5}, {2.5, 15.5}});
    p.setPen(QColor(60, 60, 60));
    p.setBrush(fill);
    p.drawPolygon(sheet);
    // Closes the cut corner into the fold's small triangle; a polyline is not filled, so the page
    // colour stays.
    p.drawPolyline(QPolygonF({{10.5, 0.5}, {10.5, 3.5}, {13.5, 3.5}}));
}

// A small triangle mesh over a rectangle, the program's mark.
void mesh(QPainter& p, QRectF r, QColor line, QColor fill) {
    // The line grows with the picture: a width of 14 gives 0.85 pixels, a width of 72 gives 2.3.
    p.setPen(QPen(line, r.width() / 40.0 + 0.5));
    p.setBrush(fill);
    p.drawRect(r);
    const int n = 4;
    for (int i = 0; i <= n; ++i) {
        // Five lines run each way for four cells; the first and last fall on the border. A
        // rectangle 72 wide gets a vertical line every 18 pixels.
        double x = r.left() + r.width() * i / n, y = r.top() + r.height() * i / n;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Each cell is split from its lower left to its upper right corner, so the 16 cells
            // become 32 triangles.
            double x0 = r.left() + r.width() * i / n, y0 = r.top() + r.height() * j / n;
            p.drawLine(QPointF(x0, y0 + r.height() / n), QPointF(x0 + r.width() / n, y0));
        }
}

// Pen, brush and font changes are left on the painter, which is harmless because draw_image makes
// a new painter for each image. Within a case, later shapes cover earlier ones, so the drawing
// order matters. Only the background reads the size passed in.
void paint(QPainter& p, icon_image which, QSize s) {
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (which) {
        case icon_image::new_script: {
            page(p, Qt::white);
            p.setPen(QColor(230, 170, 0));
            p.drawLine(QPointF(5, 6), QPointF(9, 10));
            p.drawLine(QPointF(9, 6), QPointF(5, 10));
            p.drawLine(QPointF(7, 5), QPointF(7, 11));
            break;
        }
        // The back is drawn first and the lighter front flap then covers its lower part.
        case icon_image::open: {
            p.setPen(QColor(120, 80, 0));
            p.setBrush(QColor(240, 200, 80));
            p.drawPolygon(QPolygonF({{0.5, 2.5}, {5.5, 2.5}, {7, 4.5}, {13.5, 4.5}, {13.5, 12.5}, {0.5, 12.5}}));
            p.setBrush(QColor(250, 225, 130));
            p.drawPolygon(QPolygonF({{2.5, 6.5}, {15.5, 6.5}, {13.5, 12.5}, {0.5, 12.5}}));
            break;
        }
        case icon_image::save: {
            p.setPen(QColor(20, 30, 90));
            p.setBrush(QColor(50, 80, 180));
            p.drawRect(QRectF(0.5, 0.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(3, 0.5, 8, 5));
            p.setBrush(QColor(190, 190, 190));
            p.drawRect(QRectF(3, 8.5, 8, 5));
            break;
        }
        // The order stacks the parts: upper sheet, then the body, then the lower sheet over the
        // body's bottom edge.
        case icon_image::print: {
            p.setPen(QColor(50, 50, 50));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4, 0.5, 8, 5));
            p.setBrush(QColor(150, 150, 160));
            p.drawRect(QRectF(0.5, 5.5, 15, 6));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(3.5, 9.5, 9, 4));
            p.setPen(QColor(0, 160, 0));
            p.drawPoint(QPointF(13, 7));
            break;
        }
        case icon_image::run: {
            p.setPen(QColor(0, 90, 0));
            p.setBrush(QColor(30, 180, 40));
            p.drawPolygon(QPolygonF({{3, 1.5}, {14.5, 8}, {3, 14.5}}));
            break;
        }
        case icon_image::editor: {
            page(p, Qt::white);
            p.setPen(QColor(40, 40, 200));
            // The lines at 5, 9 and 13 leave remainder 1 and reach 11.5; those at 7 and 11 stop at
            // 9.5, giving a ragged right edge like text.
            for (int y = 5; y <= 13; y += 2) p.drawLine(QPointF(4.5, y), QPointF(y % 4 == 1 ? 11.5 : 9.5, y));
            break;
        }
        case icon_image::plots: {
            QLinearGradient g(0, 0, 16, 16);
            g.setColorAt(0, QColor(0, 0, 220));
            g.setColorAt(0.33, QColor(0, 200, 200));
            g.setColorAt(0.66, QColor(240, 230, 0));
            g.setColorAt(1, QColor(220, 0, 0));
            p.setPen(QColor(40, 40, 40));
            p.setBrush(g);
            p.drawRect(QRectF(0.5, 0.5, 15, 15));
            // Without clearing the brush, each circle would be filled with the gradient. Their
            // centre is the lower right corner, so only quarter arcs of radius 4, 8 and 12 show.
            p.setBrush(Qt::NoBrush);
            p.setPen(QColor(255, 255, 255, 180));
            for (int k = 1; k <= 3; ++k) p.drawEllipse(QPointF(16, 16), 4.0 * k, 4.0 * k);
            break;
        }
        case icon_image::stop: {
            QPolygonF octagon;
            for (int k = 0; k < 8; ++k) {
                // The half step turns the octagon by 22.5 degrees so that it has flat sides at the
                // top, bottom, left and right. The first corner is near (19.8, 13.6).
                double a = (k + 0.5) * M_PI / 4;
                octagon << QPointF(11 + 9.5 * std::cos(a), 10 + 9.5 * std::sin(a));
            }
            p.setPen(QColor(120, 0, 0));
            p.setBrush(QColor(220, 20, 20));
            p.drawPolygon(octagon);
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(6.5, 10), QPointF(15.5, 10));
            break;
        }
        case icon_image::domain: {
            p.setPen(QPen(QColor(0, 60, 160), 1.5));
            p.setBrush(QColor(170, 200, 250));
            p.drawPolygon(QPolygonF({{1.5, 14.5}, {1.5, 4}, {8, 1.5}, {14.5, 6}, {11, 14.5}}));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(7.5, 8.5), 2.5, 2.5);
            break;
        }
        case icon_image::help: {
            p.setPen(QColor(0, 40, 120));
            p.setBrush(QColor(40, 100, 220));
            p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
            QFont f = p.font();
            // A size in pixels keeps the mark fitted to the circle whatever the screen's
            // resolution.
            f.setPixelSize(12);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
            break;
        }
        case icon_image::window: {
            mesh(p, QRectF(1, 1, 14, 14), QColor(0, 0, 128), QColor(0, 255, 255));
            break;
        }
        case icon_image::logo: {
            mesh(p, QRectF(4, 4, 72, 70), QColor(0, 0, 110), QColor(120, 200, 255));
            // A glow laid over the finished mesh: it fades to zero alpha 30 pixels from its
            // centre, so the mesh beyond stays as drawn.
            QRadialGradient g(QPointF(52, 28), 30);
            g.setColorAt(0, QColor(255, 60, 0, 200));
            g.setColorAt(1, QColor(255, 220, 0, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRect(QRectF(4, 4, 72, 70));
            break;
        }
        case icon_image::background: {
            QLinearGradient g(0, 0, 0, s.height());
            g.setColorAt(0, QColor(236, 236, 236));
            g.setColorAt(1, QColor(190, 190, 190));
            p.fillRect(QRect(QPoint(0, 0), s), g);
            p.setPen(QColor(175, 175, 175));
            // Starting 200 pixels left of the picture lets the slanted lines cover the upper left
            // too: the first one ends exactly at the top left corner.
            for (int x = -200; x < s.width(); x += 24) p.drawLine(x, s.height(), x + 200, 0);
            break;
        }
    }
}

}  // namespace

// Paints one image from nothing: size, cleared canvas, painting, then a colour reduction for the
// window icon alone. Every call repeats the work, so a caller needing the picture twice should
// keep the result, as icon_set does.
QPixmap draw_image(icon_image which) {
    QSize s = size_of(which);
    QImage image(s, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be filled before antialiased shapes are
    // blended onto it.
    image.fill(which == icon_image::background ? Qt::white : Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted or replaced below.
        QPainter p(&image);
        paint(p, which, s);
    }
    if (which == icon_image::window) {
        // The window icon keeps to sixteen colours: transparent and fifteen of the classic palette.
        const QList<QRgb> sixteen = {qRgba(0, 0, 0, 0), qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),
                                     qRgb(128, 128, 0), qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),
                                     qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0),
                                     qRgb(255, 255, 0), qRgb(0, 0, 255),     qRgb(0, 255, 255), qRgb(255, 255, 255)};
        // Threshold dithering takes the nearest table colour without a pattern. The mesh's line
        // and fill colours are both in the table, so only the blended edge pixels shift.
        image = image.convertToFormat(QImage::Format_Indexed8, sixteen, Qt::ThresholdDither);
    }
    return QPixmap::fromImage(image);
}

QPixmap greyed(const QPixmap& source) {
    // Colours must not be premultiplied by alpha here, or half-transparent edge pixels would count
    // as darker than they are. The 32-bit format also makes the row cast below valid.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            int v = qGray(row[x]);
            // Halves the distance from middle grey: black 0 becomes 64 and white 255 becomes 191.
            // Alpha is kept, so the outline does not change.
            v = 128 + (v - 128) / 2;  // lighter and flatter: plainly not available
            row[x] = qRgba(v, v, v, qAlpha(row[x]));
        }
    }
    return QPixmap::fromImage(image);
}

// Supplying the disabled picture explicitly makes a disabled command use the same grey as a tab
// not in front, rather than one the widget style generates.
QIcon icon_set(icon_image which) {
    QPixmap normal = draw_image(which);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(greyed(normal), QIcon::Disabled);
    return icon;
}
