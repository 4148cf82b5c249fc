// The progress box of a status panel: a titled group box naming the phase
// a solver or viewer thread works on, with a bar showing how far it got.
//
// The writing threads never touch it: they call the setters of its
// progress_record, and the status panel's refresh (every 200 ms while a run
// is active) hands the record's latest frame to the widgets here.
#pragma once

#include <QGroupBox>
#include <QProgressBar>
#include <QString>

#include "status/progress.h"

// The bar inside the progress box.  In count mode its text is the count
// reached when the bar's percentage last changed, so the shown count
// advances in steps of one per cent of the phase; in percent mode it is the
// toolkit's percentage text.
class ProgBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgBar(QWidget* parent);
    // The bar's text.
    QString text() const override;
    // Shows a frame of the record: its percentage, and its count as the text.
    void show_frame(const progress_record::frame& f);

private:
    bool percent_mode_ = false;
    bool unnamed_ = false;
    int shown_count_ = 0;
};

// The progress box.
class Progress : public QGroupBox {
    Q_OBJECT
public:
    // The box titled "Idle" with an empty bar; shown while its record is active.
    explicit Progress(QWidget* parent);

    // The state the run writes (any thread).
    progress_record& record() { return record_; }

    // Brings the widgets up to date with the record (GUI thread): after a
    // start, the phase's title and a reset bar; then the count reached.
    void redisplay();
    // The bar (tests read its text and value).
    ProgBar* bar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    progress_record record_;
    ProgBar* bar_;
    int border_ = 5;
};
