// The About box.
#include "gui/window/about.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

#include <string>

#include "base/runtime/progident.h"
#include "gui/jobs/pagestack.h"
#include "gui/window/icons.h"

// Builds a framed box with a background picture, a logo and six centred text labels, laid out once
// in the constructor and left hidden. The constructor sizes the box first, because centring and
// label placement both read its width and height, and fills in the texts last. A mouse press on
// the box hides it without destroying it.
About* about = nullptr;

namespace {

const QColor label_colour(0xe1, 0xe1, 0xe1);

QLabel* make_label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Without this fill the label colour would not be painted and the box's background picture
    // would show through.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, label_colour);
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    return l;
}

// Where the box is centred, in its parent's coordinates: over the job stack, else over the parent.
QRect over(const QWidget* box) {
    // The stack's geometry is relative to its own parent, so it only fits the box's move() when
    // both share that parent.
    if (pagestack && box->parentWidget() && pagestack->parentWidget() == box->parentWidget())
        return pagestack->geometry();
    return box->parentWidget() ? box->parentWidget()->rect() : box->rect();
}

}  // namespace

About::About(QWidget* parent, const char* name, int width, int height) : QFrame(parent) {
    setObjectName(name);
    resize(width, height);
    centre();
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    background_ = draw_image(icon_image::background);
    logo_ = draw_image(icon_image::logo);
    setAutoFillBackground(true);
    QPalette p = palette();
    // A picture brush repeats as tiles where the box is larger than the picture.
    p.setBrush(QPalette::Window, QBrush(background_));
    setPalette(p);
    codelabel_ = make_label(this, "codelabel");
    codeclass_ = make_label(this, "codeclass");
    blurbstring_ = make_label(this, "blurbstring");
    codedate_ = make_label(this, "codedate");
    copyrite_ = make_label(this, "copyrite");
    weblink_ = make_label(this, "weblink");
    placelabel(codelabel_, 0.1f, 300, 45, 36, true, false);
    placelabel(codeclass_, 0.3f, 280, 30, 20, true, false);
    placelabel(blurbstring_, 0.5f, 420, 20, 16, false, false);
    placelabel(codedate_, 0.6f, 300, 20, 16, false, false);
    placelabel(copyrite_, 0.7f, 300, 20, 16, false, false);
    placelabel(weblink_, 0.8f, 300, 20, 16, false, false);
    glogo_ = make_label(this, "glogo");
    glogo_->setGeometry(20, 14, logo_.width(), logo_.height());
    glogo_->setPixmap(logo_);
    settexts();
    // An explicitly hidden child stays hidden when its parent is shown.
    hide();
}

About::~About() {
    // Destroying some other box leaves the global pointer as it is.
    if (about == this) about = nullptr;
}

void About::settexts() {
    using namespace product_identity;
    codelabel_->setText(QString::fromUtf8(product_name.c_str()) + " " + QString::fromUtf8(version.c_str()));
    codeclass_->setText("Finite Element Solver");
    blurbstring_->setText("Systems of partial differential equations");
    // The platform and the build's time and date (the version line's tail).
    std::string line = version_line.c_str();
    // The first double space splits the line: "A 1  B" gives position 3 and the stamp "B". Without
    // one the stamp is empty.
    std::string::size_type at = line.find("  ");
    std::string stamp = at == std::string::npos ? std::string() : line.substr(at + 2);
    codedate_->setText(QString::fromUtf8(("Linux  " + stamp).c_str()));
    copyrite_->setText(QString::fromUtf8(notice.c_str()));
    weblink_->setText("Help: help/html/index.html");
}

void About::centre() {
    QRect r = over(this);
    move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
}

void About::placelabel(QLabel* label, float fraction, int w, int h, int pixelsize, bool bold, bool italic) {
    // The single-precision fraction, multiplied exactly and truncated: 0.7 of 200 is 139.99... and gives 139.
    int y = int(double(height()) * double(fraction));
    // Ten pixels right of the centre: a 300 wide label in a 500 wide box starts at 110.
    int x = (width() - w) / 2 + 10;
    label->setGeometry(x, y, w, h);
    QFont f = label->font();
    f.setFamily("Times");
    // Pixels, not points, so the text keeps its proportion to the label heights, which are also in
    // pixels.
    f.setPixelSize(pixelsize);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
}

void About::mousePressEvent(QMouseEvent* e) {
    hide();
    // Accepting the event keeps the press from going on to the parent widget.
    e->accept();
}
