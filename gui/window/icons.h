// The window's own images: the action and tab icons, the window icon and
// the About box's logo and background, drawn in code.
//
// Each image is painted when it is asked for (so only once the application
// exists) and nothing is kept: the owner of the icon holds it.
#pragma once

#include <QIcon>
#include <QPixmap>

// The images, with their sizes in pixels.
enum class icon_image : int {
    new_script,  // 16 x 16
    open,        // 16 x 13
    save,        // 14 x 14
    print,       // 16 x 14
    run,         // 16 x 16
    editor,      // 16 x 16
    plots,       // 16 x 16
    stop,        // 22 x 20
    domain,      // 16 x 16
    help,        // 16 x 16
    window,      // 16 x 16, the window icon (sixteen colours)
    logo,        // 80 x 78, the About box's logo
    background,  // 480 x 200, the About box's grey picture
};

// The image, painted now.
QPixmap draw_image(icon_image which);
// The grey form of an image (for a disabled command or a tab not in front).
QPixmap greyed(const QPixmap& image);
// An icon with the image for the normal state and its grey form for the disabled one.
QIcon icon_set(icon_image which);
