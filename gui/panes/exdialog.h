// The "Graphic Export" dialog and the program-wide export settings.
//
// Before a pane's picture (or a stored plot file's frames) is written to a
// file the user picks the format (BMP, EPS, PNG, PPM, XPM), the width in
// pixels (a multiple of 64; the height is three quarters of it) and the
// pen.  The dialog keeps the choices in one program-wide record that
// outlives it: the exporting operation reads them after OK, and the next
// dialog starts from them.  A choice made before Cancel stays made.
#pragma once

#include <QDialog>

#include <string>

class QButtonGroup;
class QGroupBox;
class QLCDNumber;
class QSlider;
class QPushButton;

// The choices of the last "Graphic Export" dialog.
struct export_settings {
    int format_button = -1;     // the chosen format button: 0 BMP, 1 EPS, 2 PNG, 3 PPM, 4 XPM; -1 before the first dialog
    int format_code = -1;       // the exporter's code: 0 BMP, 1 PNG, 2 PPM, 3 XPM, 5 EPS
    std::string extension = ".png";
    int width = 1024;           // pixels, a multiple of 64
    int height = 768;           // 3 * width / 4
    int pen = 0;                // 0 "thin", 1 "0.001", 2 "0.002", 3 "0.003"
};
// The program's export settings (GUI thread).
export_settings& graphic_export();

class ExDialog : public QDialog {
    Q_OBJECT
public:
    // The modal dialog over parent, loaded from the settings.
    explicit ExDialog(QWidget* parent);

public slots:
    // Width: the least multiple of 64 not below value (at least 64); height 3/4 of it.
    void newsize(int value);
    // The format of button id (EPS hides the size controls).
    void newfmt(int id);
    // The pen of button id.
    void newpen(int id);

private:
    QPushButton *ok_ = nullptr, *cancel_ = nullptr;
    QSlider* slider_ = nullptr;
    QGroupBox *size_ = nullptr, *format_ = nullptr, *pen_ = nullptr;
    QLCDNumber *wide_ = nullptr, *high_ = nullptr;
    QButtonGroup *formats_ = nullptr, *pens_ = nullptr;
};
