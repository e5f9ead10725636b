#pragma once

#include <QObject>

class QWidget;

namespace t7 {

// Keeps every window the program opens inside its screen's available area: a window larger
// than the screen (a preview at a large scale factor) opens as large as the screen allows,
// and one placed partly off the screen is moved onto it. Installed once on the application.
class ScreenFit : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shrinks and moves one window to fit its screen.
    static void fit(QWidget* window);
};

} // namespace t7
