// The progress box's widgets.
#include "gui/status/progressbox.h"

#include <QPalette>
#include <algorithm>
#include <QResizeEvent>

ProgBar::ProgBar(QWidget* parent) : QProgressBar(parent) {
    setAlignment(Qt::AlignCenter);
    setTextVisible(true);
    setRange(0, 100);
    reset();
}

QString ProgBar::text() const {
    if (percent_mode_ || maximum() == 0) return QProgressBar::text();
    // An unnamed phase that has not moved (the one left when a phase ends) shows no count.
    if (unnamed_ && shown_count_ == 0) return QString();
    return QString::number(shown_count_);
}

void ProgBar::show_frame(const progress_record::frame& f) {
    if (f.new_phase) {
        percent_mode_ = f.percent_mode;
        unnamed_ = f.title.empty();
        setRange(0, f.busy ? 0 : 100);
        reset();
    }
    if (f.busy) return;
    if (value() != f.percent) {
        shown_count_ = f.count;
        setValue(f.percent);
    }
    update();
}

Progress::Progress(QWidget* parent) : QGroupBox(parent), bar_(new ProgBar(this)) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setTitle("Idle");
}

void Progress::redisplay() {
    progress_record::frame f;
    if (!record_.take(f)) return;
    if (f.new_phase) {
        setTitle(QString::fromStdString(f.title));
        show();
    }
    bar_->show_frame(f);
}

void Progress::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    // Below the title, which this style draws above the frame.
    const int top = std::max(15, contentsRect().top());
    bar_->setGeometry(border_, top, width() - 2 * border_, std::max(height() - border_ - top, 0));
}
