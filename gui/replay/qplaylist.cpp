// Replay of display lists onto a QPainter and the Qt bitmap writer.
#include "gui/replay/qplaylist.h"

#include <QBuffer>
#include <QByteArray>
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

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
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

// A box with its corners in order: left <= right, top <= bottom.
lbox normal(lbox r) {
    if (r.xmin > r.xmax) std::swap(r.xmin, r.xmax);
    if (r.ymin > r.ymax) std::swap(r.ymin, r.ymax);
    return r;
}

QRect qrect(const lbox& r) { return QRect(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin); }

const char* const family_names[3] = {"Arial", "Times", "Courier New"};

// The program's fonts by key; used by the painting threads under its lock.
std::mutex font_lock;
std::vector<std::pair<std::uint64_t, QFont>> font_cache;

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

// The painter device of one replay: the decoder's primitives painted with
// a QPainter in the pixels of the replay's rectangle.
class qplaylist::painter_device final : public replay_device {
public:
    // Sets the painter's pen to black and its brush to none; point_size:
    // fonts in points (printing), else in pixels.
    painter_device(qplaylist& owner, QPainter& painter, int width, int height, bool point_size)
        : q_(owner), painter_(painter), point_size_(point_size),
          unit_(std::max(1, int(owner.width_scale) * std::max(width, height) / 1024)) {
        painter_.setPen(line_pen_);
        painter_.setBrush(Qt::NoBrush);
    }

    void set_color(int index, int width) override;
    void set_text_color(int index) override;
    void set_font() override { select_font(); }
    // The painter draws every segment at once: there is no path to end.
    void end_path() override {}
    void move(const lpoint& at) override { current_ = at; }
    void draw(const clipped_segment& s) override;
    void draw_hidden() override {}
    void line(const lpoint& from, const lpoint& to) override;
    void rect(const lbox& r, bool filled) override;
    void ellipse(const lbox& r, bool filled) override;
    void arc(const lbox& r, float a0, float a1, bool filled) override;
    void polyline(const lpointvector& p) override;
    void polygon(const lpointvector& p) override;
    void text(const lpoint& anchor, const bstring& s) override;
    void clip_window(const lbox& r) override;
    void unclip() override { painter_.setClipping(false); }
    void check_record(int op) override;

private:
    // Selects the font of the decoder's text style (families 3 and above select nothing).
    void select_font();
    // The size of that font: pixels, or points when printing.
    int font_size() const;
    // Paints a figure with the fill pen and the solid brush.
    template <class Paint>
    void with_fill(Paint paint);

    qplaylist& q_;
    QPainter& painter_;
    const bool point_size_;
    const int unit_;  // pixels of a line-width unit
    QPen line_pen_{Qt::black}, fill_pen_{Qt::black}, text_pen_{Qt::black};
    QBrush solid_{Qt::black, Qt::SolidPattern};
    lpoint current_{};  // the end of the last segment painted
    std::uint16_t line_color_ = none, text_color_ = none, fill_color_ = none, line_width_ = none;
    std::uint64_t font_key_ = 0;  // the font selected (0: none yet)
    std::uint16_t font_ascent_ = 0, font_descent_ = 0;
};

// A screen or bitmap font takes the decoder's size in pixels (the window
// height over the size divisor); a printer's font is sized in points,
// 500 / divisor, which sets a text on a page as large against its picture
// as on the screen.
int qplaylist::painter_device::font_size() const {
    if (!point_size_) return std::max<int>(q_.font_size, 1);
    return std::max(1, int(500.0 / std::max<int>(q_.size_divisor, 1) + 0.499));
}

void qplaylist::painter_device::select_font() {
    if (q_.font_family >= 3) return;  // families 3 and above select nothing
    const int size = font_size();
    // The whole size is in the key: fonts of sizes that share their low bits stay apart.
    const std::uint64_t key = (std::uint64_t(std::uint32_t(size)) << 32) | (std::uint64_t(q_.font_family) << 24) |
                              (std::uint64_t(q_.style_bits) << 12) | (point_size_ ? 1u << 30 : 0u);
    if (key == font_key_ && font_key_ != 0) return;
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
            font = QFont(QString::fromLatin1(family_names[q_.font_family]));
            if (point_size_)
                font.setPointSize(size);
            else
                font.setPixelSize(size);
            if (q_.style_bits & 2) font.setItalic(true);
            if (q_.style_bits & 4) font.setWeight(QFont::Bold);
            if (q_.style_bits & 1) font.setFixedPitch(true);
            if (font_cache.size() % 16 == 0) font_cache.reserve(font_cache.size() + 16);
            font_cache.emplace_back(key, font);
        }
    }
    painter_.setFont(font);
    font_key_ = key;
    // The painter's metrics are its device's: a printer's pixels, not the screen's.
    const QFontMetrics m = painter_.fontMetrics();
    font_ascent_ = std::uint16_t(std::max(0, m.ascent()));
    font_descent_ = std::uint16_t(std::max(0, m.descent()));
}

template <class Paint>
void qplaylist::painter_device::with_fill(Paint paint) {
    painter_.setPen(fill_pen_);
    painter_.setBrush(solid_);
    paint();
    painter_.setBrush(Qt::NoBrush);
    painter_.setPen(line_pen_);
}

void qplaylist::painter_device::set_color(int index, int width) {
    if (index != line_color_) {
        QColor c = qt_color(q_.pal, index);
        line_pen_ = QPen(c, width * unit_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        fill_pen_ = QPen(c);
        painter_.setPen(line_pen_);
        line_color_ = std::uint16_t(index);
        line_width_ = std::uint16_t(width);
        if (text_color_ == none) text_pen_ = QPen(c);
    } else if (width != line_width_) {
        line_pen_.setWidth(width * unit_);
        painter_.setPen(line_pen_);
        line_width_ = std::uint16_t(width);
    }
    if (index != fill_color_) {
        solid_.setColor(qt_color(q_.pal, index));
        fill_color_ = std::uint16_t(index);
    }
}

void qplaylist::painter_device::set_text_color(int index) {
    if (index != text_color_) {
        text_pen_ = QPen(qt_color(q_.pal, index));
        text_color_ = std::uint16_t(index);
    }
}

void qplaylist::painter_device::draw(const clipped_segment& s) {
    if (s.cut_start) current_ = s.from;
    painter_.drawLine(qp(current_), qp(s.to));
    current_ = s.to;
}

void qplaylist::painter_device::line(const lpoint& from, const lpoint& to) {
    current_ = to;
    painter_.drawLine(qp(from), qp(current_));
}

void qplaylist::painter_device::rect(const lbox& r, bool filled) {
    lbox b = normal(r);
    if (!q_.clip_rect(b)) return;
    QRect box = qrect(b);
    if (filled)
        with_fill([&] { painter_.drawRect(box); });
    else
        painter_.drawRect(box);
}

void qplaylist::painter_device::ellipse(const lbox& r, bool filled) {
    QRect box = qrect(normal(r));
    if (filled)
        with_fill([&] { painter_.drawEllipse(box); });
    else
        painter_.drawEllipse(box);
}

void qplaylist::painter_device::arc(const lbox& r, float a0, float a1, bool filled) {
    QRect box = qrect(normal(r));
    // Qt's angles are sixteenths of a degree.
    int start = int(a0 * 16 / 0.017453292f), span = int((a1 - a0) * 16 / 0.017453292f);
    if (filled)
        with_fill([&] { painter_.drawPie(box, start, span); });
    else
        painter_.drawArc(box, start, span);
}

void qplaylist::painter_device::polyline(const lpointvector& p) {
    QPolygon poly;
    for (int k = 1; k <= p.count(); ++k) poly << qp(p[k]);
    painter_.drawPolyline(poly);
}

void qplaylist::painter_device::polygon(const lpointvector& p) {
    QPolygon poly;
    for (int k = 1; k <= p.count(); ++k) poly << qp(p[k]);
    with_fill([&] { painter_.drawPolygon(poly, Qt::OddEvenFill); });
}

void qplaylist::painter_device::text(const lpoint& anchor, const bstring& s) {
    if (font_key_ == 0) {
        q_.default_text_style();
        select_font();
    }
    QString t = QString::fromLatin1(s.text, s.length);
    double dx = 0, dy = 0;
    if (q_.hjust != 0 || q_.vjust != 0) {
        dx = painter_.fontMetrics().horizontalAdvance(t) * double(q_.hjust);
        dy = q_.vjust >= 0 ? q_.vjust * double(font_ascent_) : q_.vjust * double(font_descent_);
    }
    int x = anchor.x - int(dx * q_.cos_angle) + int(dy * q_.sin_angle);
    int y = anchor.y + int(dx * q_.sin_angle) + int(dy * q_.cos_angle);
    painter_.save();
    if (q_.text_angle != 0) {
        QTransform m;
        m.translate(x, y);
        m.rotate(-double(q_.text_angle));
        m.translate(-x, -y);
        painter_.setWorldTransform(m, true);
    }
    painter_.setPen(text_pen_);
    painter_.setBackgroundMode(Qt::TransparentMode);
    painter_.drawText(QPoint(x, y), t);
    painter_.restore();
}

void qplaylist::painter_device::clip_window(const lbox& r) {
    lbox b = normal(r);
    painter_.setClipRect(QRect(QPoint(b.xmin, b.ymin), QPoint(b.xmax, b.ymax)));
}

void qplaylist::painter_device::check_record(int op) {
    if (const char* msg = unsupported_record(op)) TRAP(msg);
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
    QV_TRACE("qplaylist::replay1");
    begin_replay(window, w, h);
    painter_device device(*this, painter, w, h, point_size);
    decode(*list, device);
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
    // Encoded whole in memory first, then written as every output is (a
    // temporary renamed into place only when every byte of it is written).
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, kind))
            return "Export Failed! (" + path + ": the image could not be encoded)";
    }
    output_file out;
    if (!out.open(path)) return "Export Failed! (" + path + ": " + out.reason() + ")";
    const std::size_t n = std::size_t(bytes.size());
    if (std::fwrite(bytes.constData(), 1, n, out.stream()) != n && !out.error()) out.set_error(errno);
    if (!out.commit()) return "Export Failed! (" + path + " could not be written: " + out.reason() + ")";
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
