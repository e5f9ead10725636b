/*
 * Watches every object's events and, when a top-level window that is neither maximized nor full
 * screen is shown, shrinks it to its screen's available area and moves it so that its frame lies
 * inside that area.
 */
#include "app/screen_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace t7 {

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() &&
            !(widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            fit(widget);
    }
    // The filter only looks: the show event always goes on to the window.
    return false;
}

void ScreenFit::fit(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known once the window manager has framed the window; before, a title bar
    // and borders of usual size are kept free.
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    // Both sizes unknown (not yet framed): assumes 16 pixels of width and 40 of height for the
    // frame.
    if (frame.width() <= 0 && frame.height() <= 0)
        frame = QSize(16, 40);
    const QSize room = area.size() - frame;
    // The minimum size wins over the room; for example an area of 1920×1040 less a 16×40 frame
    // leaves 1904×1000, and a 2400×1200 window becomes 1904×1000.
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    QRect placed(window->pos(), size + frame);
    // Right and bottom are pulled in first and left and top last, so a frame larger than the area
    // keeps its top-left corner, with the title bar, on the screen.
    if (placed.right() > area.right())
        placed.moveRight(area.right());
    if (placed.bottom() > area.bottom())
        placed.moveBottom(area.bottom());
    if (placed.left() < area.left())
        placed.moveLeft(area.left());
    if (placed.top() < area.top())
        placed.moveTop(area.top());
    if (placed.topLeft() != window->pos())
        window->move(placed.topLeft());
}

} // namespace t7
