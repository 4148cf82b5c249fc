// Replay of display lists onto a QPainter and the Qt bitmap writer.
#include "gui/replay/qplaylist.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygon>
#include <QString>
#include <QTransform>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime/platform.h"
#include "base/runtime/rtexception.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"

namespace {

// A palette entry as a Qt colour.
QColor qt_color(const palette* pal, int index) {
    std::uint32_t c = pal ? pal->rgb(index) : 0;
    return QColor(int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF));
}

QPoint qp(const lpoint& p) { return QPoint(p.x, p.y); }

bool finite_point(const spoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

const char* const family_names[3] = {"Arial", "Times", "Courier New"};

// The program's fonts by key; used by the painting threads under its lock.
std::mutex font_lock;
std::vector<std::pair<std::uint32_t, QFont>> font_cache;

class qt_bitmap_writer : public bitmap_writer {
public:
    std::string write(const char* name, int format, int width, int height, drawlist* l0, drawlist* l1, drawlist* l2,
                      int linescale) override {
        qplaylist q(color_mode);
        if (linescale != 0) q.width_scale = std::uint8_t(linescale);
        return q.export_bitmap(name, format, width, height, l0, l1, l2);
    }
};

}  // namespace

void qplaylist::select_font(QPainter& painter, bool point_size) {
    if (font_family >= 3) return;  // families 3 and above select nothing
    std::uint32_t key = (std::uint32_t(font_family) << 24) | (std::uint32_t(font_size & 0xFF) << 16) |
                        (std::uint32_t(style_bits) << 12) | (point_size ? 1u << 30 : 0u);
    if (key == font_key && font_key != 0) return;
    QFont font;
    {
        std::lock_guard<std::mutex> lock(font_lock);
        bool found = false;
        for (const auto& e : font_cache)
            if (e.first == key) {
                font = e.second;
                found = true;
                break;
            }
        if (!found) {
            font = QFont(QString::fromLatin1(family_names[font_family]));
            int size = font_size > 0 ? font_size : 1;
            if (point_size)
                font.setPointSize(size);
            else
                font.setPixelSize(size);
            if (style_bits & 2) font.setItalic(true);
            if (style_bits & 4) font.setWeight(QFont::Bold);
            if (style_bits & 1) font.setFixedPitch(true);
            if (font_cache.size() % 16 == 0) font_cache.reserve(font_cache.size() + 16);
            font_cache.emplace_back(key, font);
        }
    }
    painter.setFont(font);
    font_key = key;
    QFontMetrics m(font);
    font_ascent = std::uint16_t(std::max(0, m.ascent()));
    font_descent = std::uint16_t(std::max(0, m.descent()));
}

void qplaylist::replay(drawlist* list, QPainter& painter, int left, int top, int right, int bottom,
                       const float window[4], bool point_size) {
    if (drawlist::empty(list)) return;
    // A replay walks the list with the list's own cursor, so two threads may
    // not replay at once: a window's pane repaints its page on the GUI thread
    // while the solver thread exports the same page as a bitmap.  Replays
    // take turns; a list met again by the same thread is still an error.
    static std::recursive_mutex replay_turn;
    std::lock_guard<std::recursive_mutex> turn(replay_turn);
    if (list->busy) UNCLE("Busy Drawlist in Replay1");
    list->busy = 1;
    struct clear_busy {
        drawlist* l;
        ~clear_busy() { l->busy = 0; }
    } guard{list};
    painter.save();
    painter.translate(left, top);
    replay1(list, painter, right - left + 1, bottom - top + 1, window, point_size);
    painter.restore();
}

void qplaylist::replay1(drawlist* list, QPainter& painter, int w, int h, const float window[4], bool point_size) {
    begin_replay(window, w, h);
    const int unit = std::max(1, int(width_scale) * std::max(w, h) / 1024);
    font_key = 0;
    QPen line_pen(Qt::black), fill_pen(Qt::black), text_pen(Qt::black);
    QBrush solid(Qt::black, Qt::SolidPattern);
    painter.setPen(line_pen);
    painter.setBrush(Qt::NoBrush);
    list->rewind();
    auto fpoint = [list] {
        float x = drawlist::bitsf(list->getword());
        float y = drawlist::bitsf(list->getword());
        return spoint{x, y};
    };
    auto read_box = [&](bool device) {
        std::uint32_t v[4];
        list->getwords4(v);
        if (device) return lbox{std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2]), std::int32_t(v[3])};
        lbox r = map_rect(drawlist::bitsf(v[0]), drawlist::bitsf(v[1]), drawlist::bitsf(v[2]), drawlist::bitsf(v[3]));
        return r;
    };
    auto normal = [](lbox r) {
        if (r.xmin > r.xmax) std::swap(r.xmin, r.xmax);
        if (r.ymin > r.ymax) std::swap(r.ymin, r.ymax);
        return r;
    };
    auto with_fill = [&](auto draw) {
        painter.setPen(fill_pen);
        painter.setBrush(solid);
        draw();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(line_pen);
    };
    // A filled polygon of several records is gathered whole, as the PostScript replay does.
    bool fill_open = false;
    spointvector fill_points;
    auto same_bits = [](spoint a, spoint b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto close_fill = [&] {
        if (fill_open && map_polyline(fill_points, dpoints)) {
            QPolygon poly;
            for (int k = 1; k <= dpoints.count(); ++k) poly << qp(dpoints[k]);
            with_fill([&] { painter.drawPolygon(poly, Qt::OddEvenFill); });
        }
        fill_open = false;
        fill_points.resize(0, 0);
    };
    lpoint current{};
    for (;;) {
        int n = 0;
        int op = list->getheader(n);
        if (fill_open && op != dl::polyfill) close_fill();
        if (op == dl::end) break;
        int need = record_words(op);
        if (need >= 0 && n != need) {
            for (int k = 0; k < n; ++k) list->getword();
            continue;
        }
        switch (op) {
        case dl::color: {
            std::uint32_t v = list->getword();
            int index = int(v & 0xFF);
            int width = int(v >> 24);
            if (width == 0) width = 1;
            if (index != line_color) {
                QColor c = qt_color(pal, index);
                line_pen = QPen(c, width * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                fill_pen = QPen(c);
                painter.setPen(line_pen);
                line_color = std::uint16_t(index);
                line_width = std::uint16_t(width);
                if (text_color == none) text_pen = QPen(c);
            } else if (width != line_width) {
                line_pen.setWidth(width * unit);
                painter.setPen(line_pen);
                line_width = std::uint16_t(width);
            }
            if (index != fill_color) {
                solid.setColor(qt_color(pal, index));
                fill_color = std::uint16_t(index);
            }
            break;
        }
        case dl::move: {
            pen = fpoint();
            lpoint d;
            if (finite_point(pen) && inside(pen, d)) current = d;
            break;
        }
        case dl::draw: {
            spoint b = fpoint(), p, q;
            int r = finite_point(pen) && finite_point(b) ? clip.clip_segment(p, q, pen, b) : 4;
            if (r != 4) {
                if (r & 1) current = map(p);
                lpoint e = map(q);
                painter.drawLine(qp(current), qp(e));
                current = e;
            }
            pen = b;
            break;
        }
        case dl::line: {
            spoint a = fpoint(), b = fpoint(), p, q;
            if (finite_point(a) && finite_point(b) && clip.clip_segment(p, q, a, b) != 4) {
                current = map(q);
                painter.drawLine(qp(map(p)), qp(current));
            }
            pen = b;
            break;
        }
        case dl::rect:
        case dl::rectfill: {
            lbox r = normal(read_box(false));
            if (clip_rect(r)) {
                QRect box(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
                if (op == dl::rect)
                    painter.drawRect(box);
                else
                    with_fill([&] { painter.drawRect(box); });
            }
            break;
        }
        case dl::ellipse:
        case dl::ellipsefill: {
            if (n != 4) {
                for (int k = 0; k < n; ++k) list->getword();
                break;
            }
            lbox r = normal(read_box(false));
            QRect box(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
            if (op == dl::ellipse)
                painter.drawEllipse(box);
            else
                with_fill([&] { painter.drawEllipse(box); });
            break;
        }
        case dl::arc:
        case dl::arcfill: {
            if (n != 6) {
                for (int k = 0; k < n; ++k) list->getword();
                break;
            }
            lbox r = normal(read_box(false));
            float a1 = drawlist::bitsf(list->getword());
            float a2 = drawlist::bitsf(list->getword());
            if (!std::isfinite(a1) || !std::isfinite(a2)) break;
            QRect box(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
            int start = int(a1 * 16 / 0.017453292f), span = int((a2 - a1) * 16 / 0.017453292f);
            if (op == dl::arc)
                painter.drawArc(box, start, span);
            else
                with_fill([&] { painter.drawPie(box, start, span); });
            break;
        }
        case dl::poly: {
            list->getfpoints(fpoints, n);
            if (n & 1) list->getword();
            if (map_polyline(fpoints, dpoints)) {
                QPolygon poly;
                for (int k = 1; k <= dpoints.count(); ++k) poly << qp(dpoints[k]);
                painter.drawPolyline(poly);
            }
            break;
        }
        case dl::polyfill: {
            list->getfpoints(fpoints, n);
            if (n & 1) list->getword();
            const int count = fpoints.count();
            const bool continued = fill_open && count >= 3 && same_bits(fpoints[1], fill_points[1]) &&
                                   same_bits(fpoints[2], fill_points[fill_points.count()]);
            if (fill_open && !continued) close_fill();
            for (int k = continued ? 3 : 1; k <= count; ++k) fill_points.append(fpoints[k]);
            fill_open = true;
            if (n != 2 * dl::max_record_points) close_fill();
            break;
        }
        case dl::text: {
            if (n == 0) break;
            list->gettext(textbuf, n);
            lpoint anchor;
            if (textbuf.length == 0 || !finite_point(pen) || !inside(pen, anchor)) break;
            if (font_key == 0) {
                take_textstyle(std::uint32_t(40) << 16);
                select_font(painter, point_size);
            }
            QString s = QString::fromLatin1(textbuf.text, textbuf.length);
            double dx = 0, dy = 0;
            if (hjust != 0 || vjust != 0) {
                QFontMetrics m(painter.font());
                dx = m.horizontalAdvance(s) * double(hjust);
                dy = vjust >= 0 ? vjust * double(font_ascent) : vjust * double(font_descent);
            }
            int x = anchor.x - int(dx * cos_angle) + int(dy * sin_angle);
            int y = anchor.y + int(dx * sin_angle) + int(dy * cos_angle);
            painter.save();
            if (text_angle != 0) {
                QTransform t;
                t.translate(x, y);
                t.rotate(-double(text_angle));
                t.translate(-x, -y);
                painter.setWorldTransform(t, true);
            }
            painter.setPen(text_pen);
            painter.setBackgroundMode(Qt::TransparentMode);
            painter.drawText(QPoint(x, y), s);
            painter.restore();
            break;
        }
        case dl::clipwin: {
            lbox r = normal(read_box(false));
            painter.setClipRect(QRect(QPoint(r.xmin, r.ymin), QPoint(r.xmax, r.ymax)));
            break;
        }
        case dl::unclip: painter.setClipping(false); break;
        case dl::textstyle: {
            take_textstyle(list->getword());
            select_font(painter, point_size);
            break;
        }
        case dl::justify: {
            hjust = drawlist::bitsf(list->getword());
            vjust = drawlist::bitsf(list->getword());
            if (!std::isfinite(hjust)) hjust = 0;
            if (!std::isfinite(vjust)) vjust = 0;
            break;
        }
        case dl::textcolor: {
            int index = int(list->getword() & 0xFF);
            if (index != text_color) {
                text_pen = QPen(qt_color(pal, index));
                text_color = std::uint16_t(index);
            }
            break;
        }
        default: {
            if (const char* msg = unsupported_record(op)) TRAP(msg);
            for (int k = 0; k < n; ++k) list->getword();
            break;
        }
        }
    }
}

void qplaylist::replay_page(const pagelist* page, QPainter& painter, int left, int top, int right, int bottom,
                            int visible, const float grid_box[4], const float label_box[4], bool point_size) {
    if (!page) return;
    replay(page->list(0), painter, left, top, right, bottom, pane_layout::plot_layer, point_size);
    if (visible & 2) replay(page->list(1), painter, left, top, right, bottom, grid_box, point_size);
    if (visible & 4) replay(page->list(2), painter, left, top, right, bottom, label_box, point_size);
}

void qplaylist::screen(const pagelist* page, QPixmap& into, int visible, const float grid_box[4],
                       const float label_box[4]) {
    if (!on_gui_thread()) UNCLE("Call qplaylist::replay1 from wrong thread!");
    into.fill(Qt::white);
    if (into.isNull() || !page) return;
    QPainter painter(&into);
    replay_page(page, painter, 0, 0, into.width() - 1, into.height() - 1, visible, grid_box, label_box, false);
}

std::string qplaylist::export_bitmap(const char* name, int format, int width, int height, drawlist* l0, drawlist* l1,
                                     drawlist* l2) {
    std::string path = bitmap_file_name(name, format);
    const char* kind = format == bitmapformat::png ? "PNG"
                       : format == bitmapformat::ppm ? "PPM"
                       : format == bitmapformat::xpm ? "XPM"
                                                     : "BMP";
    if (width < 1 || height < 1 || width > 20000 || height > 20000)
        return "Export Failed! (an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return "Export Failed! (no memory for the image)";
    image.fill(Qt::white);
    {
        QPainter painter;
        if (!painter.begin(&image)) return "Export Failed!";
        painter.setRenderHint(QPainter::Antialiasing, false);
        replay(l0, painter, 0, 0, width - 1, height - 1, pane_layout::plot_layer, false);
        if (l1 && l1->display_blocks() >= 1)
            replay(l1, painter, 0, 0, width - 1, height - 1, pane_layout::grid_layer, false);
        if (l2 && l2->display_blocks() >= 1)
            replay(l2, painter, 0, 0, width - 1, height - 1, pane_layout::label_layer, false);
        painter.end();
    }
    // Written under a temporary name and renamed, so a reader never sees half an image.
    std::string temp;
    FILE* f = platform::create_temp(path, temp);
    if (!f) return "Export Failed! (" + path + ": " + std::strerror(errno) + ")";
    bool saved;
    {
        QFile out;
        saved = out.open(f, QIODevice::WriteOnly) && image.save(&out, kind);
        out.close();
    }
    saved = std::fclose(f) == 0 && saved;
    if (!saved) {
        std::remove(temp.c_str());
        return "Export Failed! (" + path + " could not be written)";
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return "Export Failed! (" + path + " could not be written)";
    }
    return "";
}

namespace qtreplay {

bool install() {
    static qt_bitmap_writer writer;
    if (!QGuiApplication::instance()) {
        // The program shows no window: painting needs only Qt's offscreen platform, whatever display
        // the environment names (a platform without a display would end the process at start-up).
        const char* asked = std::getenv("QT_QPA_PLATFORM");
        if (!asked || (std::strcmp(asked, "offscreen") != 0 && std::strcmp(asked, "minimal") != 0))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string plugin =
            QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libq" +
            std::getenv("QT_QPA_PLATFORM") + ".so";
        struct stat found {};
        if (::stat(plugin.c_str(), &found) != 0) return false;  // no platform: no bitmaps, said at each export
        // Qt wants a private runtime folder; without one it warns on every start.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            std::string dir = "/tmp/runtime-" + std::to_string(long(::getuid()));
            ::mkdir(dir.c_str(), 0700);
            struct stat st {};
            if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
                setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
        }
        static int argc = 1;
        static char name[] = "quorvan";
        static char* argv[] = {name, nullptr};
        // Lives as long as the program: painting threads may still use its fonts at exit.
        new QGuiApplication(argc, argv);
        // Qt takes the user's locale; numbers in files and logs stay in the C form.
        std::setlocale(LC_NUMERIC, "C");
    }
    set_bitmap_writer(&writer);
    return true;
}

}  // namespace qtreplay

// The font library keeps its configuration to the end of the process; a
// leak-checking build must not count it as a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
