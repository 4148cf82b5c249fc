// The About box: a small raised panel over the job stack with the product
// name, version and build stamp on a grey picture.
//
// One box exists, a child of the main window, made hidden at the window's
// start.  It is shown as the splash of a start without a file and by the
// Help menu's "About Quorvan", hidden by a click on it, by the first job's
// start, by the exit command and by the job stack's commands, and it stays
// centred over the job stack when the window is resized.
#pragma once

#include <QFrame>
#include <QPixmap>

class QLabel;

class About : public QFrame {
    Q_OBJECT
public:
    // The box of this size, centred over the job stack, hidden.
    About(QWidget* parent, const char* name, int width, int height);
    ~About() override;

    // Fills the six labels from the product's identity.
    void settexts();
    // Moves the box to the centre of the job stack.
    void centre();
    // Positions and styles one label: at the fraction of the box's height,
    // centred across it (10 pixels right of the middle), in Times.
    void placelabel(QLabel* label, float fraction, int width, int height, int pixelsize, bool bold, bool italic);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QPixmap background_, logo_;
    QLabel *codelabel_, *codeclass_, *blurbstring_, *codedate_, *copyrite_, *weblink_, *glogo_;
};

// The About box (null before the window start and in hidden runs).
extern About* about;
