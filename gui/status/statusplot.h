// The status plots of a status panel: small live graphs of up to five
// coloured traces, an optional target line and the decimal exponents of
// the y axis at the left.
//
// Each plot draws its status_plot_record, which the solver thread writes;
// the panel's refresh asks a dirty plot to repaint, and the paint event
// renders the record's picture into a cached pixmap and blits it.  Clicking
// a plot toggles its legend box.  The four kinds differ only in their
// legend texts and in how they start.
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QPixmap>
#include <QPointer>
#include <array>

#include "gui/status/statushelp.h"
#include "status/plotrecord.h"

class StatusPlot : public QGroupBox {
    Q_OBJECT
public:
    // The trace colours: gray40, red2, orange, mediumseagreen, mediumorchid.
    static std::array<QColor, 5> trace_colours();
    // The target line's colour: lightskyblue.
    static QColor target_colour();

    // A plot titled `title` in the panel; its legend box is a child of
    // `host` (the job pages' area; the panel when null).
    StatusPlot(QWidget* panel, QWidget* host, const QString& title, bool shown);
    ~StatusPlot() override;

    // The points the run writes (any thread).
    status_plot_record& record() { return record_; }
    // The legend box.
    StatusHelp* legend() const { return legend_; }
    // Brings the title and the legend up to date and repaints when the
    // record changed (GUI thread; the panel's refresh calls it).
    void refresh();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    // Renders the record's picture into the cache.
    void render();

    status_plot_record record_;
    QPointer<StatusHelp> legend_;
    QString base_title_;
    QPixmap cache_;
    bool stale_ = true;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// "Nodes/Cells": the mesh's node and cell counts, linear.
class NodeStatus : public StatusPlot {
    Q_OBJECT
public:
    NodeStatus(QWidget* panel, QWidget* host, const QString& title, bool shown);
};

// "log Convergence": the linear solver's and the Newton iteration's residuals.
class ConvStatus : public StatusPlot {
    Q_OBJECT
public:
    ConvStatus(QWidget* panel, QWidget* host, const QString& title, bool shown);
};

// "log Error": the spatial and time errors of a run.
class ErrorStatus : public StatusPlot {
    Q_OBJECT
public:
    ErrorStatus(QWidget* panel, QWidget* host, const QString& title, bool shown);
};

// "log Timestep": the time stepper's step sizes.
class TimeStatus : public StatusPlot {
    Q_OBJECT
public:
    TimeStatus(QWidget* panel, QWidget* host, const QString& title, bool shown);
};
