// Moving a floating dock window back onto the screen.
#include "QDockUtilities.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace
{
// The available area of the screen that shows the dock, else of the screen
// that holds its position, else of the primary screen.
QRect availableAround(QDockWidget* dock)
{
  QScreen* screen = dock->screen();
  if(screen == nullptr || !screen->geometry().contains(dock->pos()))
  {
    if(QScreen* at = QGuiApplication::screenAt(dock->pos()))
    {
      screen = at;
    }
  }
  if(screen == nullptr)
  {
    screen = QGuiApplication::primaryScreen();
  }
  return screen != nullptr ? screen->availableGeometry() : QRect();
}
} // namespace

// Works in two steps: the frame's top-left corner is first brought into the area around the dock,
// then the right and bottom edges are pulled in. The frame shrinks only in a direction where it is
// at least as large as the area.
void QDockUtilities::sanityCheckDock(QDockWidget* dock)
{
  if(dock == nullptr)
  {
    return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect D = primary != nullptr ? primary->availableGeometry() : QRect();
  const QRect A = availableAround(dock);
  // Height of the window frame around the dock. resize takes sizes without the frame, so the
  // height set below must leave it out.
  const int decoration = dock->frameGeometry().height() - dock->height();
  const auto rect = [dock]() { return QRect(dock->pos(), dock->frameSize()); };

  QPoint P = dock->pos();
  if(!A.contains(P))
  {
    if(P.y() < A.top())
    {
      dock->move(P.x(), A.top());
    }
    else if(P.y() > A.top() + A.height())
    {
      dock->move(P.x(), A.top() + A.height() - 20);
    }
    // Read again so that the horizontal move keeps the corrected y.
    P = dock->pos();
    if(P.x() < A.left())
    {
      dock->move(A.left(), P.y());
    }
    else if(P.x() > A.left() + A.width())
    {
      dock->move(A.left() + A.width() - rect().width(), P.y());
    }
  }

  QRect R = rect();
  // A frame that lies wholly on the primary screen needs no further change.
  if(!D.contains(R))
  {
    if(R.x() + R.width() > A.left() + A.width())
    {
      if(R.width() < A.width())
      {
        // In an area 1920 wide from 0, a frame 300 wide at 1800 moves to 1620.
        dock->move(A.left() + A.width() - R.width(), R.y());
      }
      else
      {
        dock->resize(A.width(), R.height());
        dock->move(A.left(), R.y());
      }
    }
    R = rect();
    if(R.y() + R.height() > A.top() + A.height())
    {
      if(R.height() < A.height())
      {
        dock->move(R.x(), A.top() + A.height() - R.height());
      }
      else
      {
        // An area 1040 high with 30 of decoration leaves 1010 for the dock itself.
        dock->resize(dock->width(), A.height() - decoration);
        dock->move(R.x(), A.top());
      }
    }
  }
}
