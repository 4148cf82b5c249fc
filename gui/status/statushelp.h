// The legend box of a status plot: a small framed box listing the plot's
// traces, each line in its trace's colour, and the target line when the
// plot draws one.  Hidden until the user clicks the plot; it then floats
// just right of the plot over the job pages, and a click on it (or another
// click on the plot) closes it.  It shows the plot's legend_record, which
// the run writes from its own thread; the box catches up on the GUI thread
// whenever the record has changed since it last looked.
#pragma once

#include <QColor>
#include <QFrame>
#include <array>

#include "status/legend.h"

class QLabel;

class StatusHelp : public QFrame {
    Q_OBJECT
public:
    // A hidden legend for the record, drawn in the trace colours and the
    // target colour, as a child of the given widget (the page host).
    StatusHelp(const legend_record& record, const std::array<QColor, 5>& colours, const QColor& target,
               QWidget* parent);

    // Brings the lines up to date with the record when it changed (GUI thread).
    void refresh();
    // The text of line k as shown (tests read it).
    QString line_text(int k) const;
    // Whether line k (0..4, 5 = the target line) is shown.
    bool line_shown(int k) const;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    // Stacks the shown lines from the top and sizes the box to them.
    void stack();

    const legend_record& record_;
    std::array<QLabel*, 6> lines_{};  // 0..4 the traces, 5 the target
    legend_record::view view_;
    unsigned seen_ = 0;
};
