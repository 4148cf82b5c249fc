// The legend box's lines.
#include "gui/status/statushelp.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace {

// Builds a beige framed box of six labels, five for the traces and one for the target, and fills
// them from the legend record. refresh() fetches the record's view only when its version has
// moved, sets texts and visibility, then has stack() place the lines. The labels are made once and
// reused.
const QColor beige(0xf5, 0xf5, 0xdc);

// A label of the box in the colour on beige.
QLabel* legend_label(QWidget* parent, const QColor& colour, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, beige);
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAutoFillBackground(true);
    // A child hidden explicitly stays hidden when its parent is shown, so opening the box reveals
    // no unused line.
    l->hide();
    return l;
}

}  // namespace

// The box keeps a reference to the record, so the record must outlive it.
StatusHelp::StatusHelp(const legend_record& record, const std::array<QColor, 5>& colours, const QColor& target,
                       QWidget* parent)
    : QFrame(parent), record_(record) {
    setObjectName("StatusHelp");
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, beige);
    setPalette(pal);
    setAutoFillBackground(true);
    setGeometry(0, 0, 200, 80);
    for (int k = 0; k < 5; ++k) {
        lines_[std::size_t(k)] = legend_label(this, colours[std::size_t(k)], QString());
        lines_[std::size_t(k)]->setGeometry(5, 5 + 13 * k, 190, 11);
    }
    lines_[5] = legend_label(this, target, legend_record::target_text);
    lines_[5]->setGeometry(5, 70, 190, 11);
    hide();
    refresh();
}

void StatusHelp::refresh() {
    // The version is read before the view: a write in between leaves seen_ behind, so the next
    // refresh() fetches again.
    const unsigned v = record_.version();
    if (v == seen_) return;
    seen_ = v;
    view_ = record_.get();
    for (int k = 0; k < 5; ++k) {
        QLabel* l = lines_[std::size_t(k)];
        l->setText(QString::fromStdString(view_.texts[std::size_t(k)]));
        l->adjustSize();
        l->setVisible(k < view_.shown);
    }
    lines_[5]->adjustSize();
    lines_[5]->setVisible(view_.target);
    stack();
}

void StatusHelp::stack() {
    int y = 5;
    for (int k = 0; k < view_.shown; ++k) {
        lines_[std::size_t(k)]->move(5, y);
        y += lines_[std::size_t(k)]->height();
    }
    if (view_.target) lines_[5]->move(5, y);
    adjustSize();
}

QString StatusHelp::line_text(int k) const {
    if (k < 0 || k > 5) return QString();
    return lines_[std::size_t(k)]->text();
}

bool StatusHelp::line_shown(int k) const {
    if (k < 0 || k > 5) return false;
    // isVisible() would be false for every line while the box itself is hidden.
    return lines_[std::size_t(k)]->isVisibleTo(const_cast<StatusHelp*>(this));
}

void StatusHelp::mousePressEvent(QMouseEvent*) { hide(); }
