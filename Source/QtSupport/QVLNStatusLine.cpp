// The status line of every window; see QVLNStatusLine.h.
#include "QtSupport/QVLNStatusLine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStatusTipEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace
{
// Room on the left as the bar gives its own message, and a little on the right.
const int kLeft = 4;
const int kRight = 2;
} // namespace

QVLNStatusLine* QVLNStatusLine::install(QStatusBar* bar)
{
  if(bar == nullptr)
  {
    return nullptr;
  }
  if(QVLNStatusLine* line = bar->findChild<QVLNStatusLine*>(QString(), Qt::FindDirectChildrenOnly))
  {
    return line;
  }
  return new QVLNStatusLine(bar);
}

QVLNStatusLine::QVLNStatusLine(QStatusBar* bar)
: QWidget(bar)
, bar(bar)
{
  setObjectName("statusLine");
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The bar paints its own message under the line: the line covers it.
  setAutoFillBackground(true);
  // A permanent widget stays shown while the bar has a message; stretched over the
  // whole bar, it leaves the bar no room to paint the message cut at one line.
  bar->addPermanentWidget(this, 1);
  connect(bar, &QStatusBar::messageChanged, this, &QVLNStatusLine::setText);
  if(QWidget* window = bar->window(); window != nullptr && window != bar)
  {
    window->installEventFilter(this);
  }
  setText(bar->currentMessage());
}

bool QVLNStatusLine::eventFilter(QObject* watched, QEvent* event)
{
  if(event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty())
  {
    return true;
  }
  if(watched == bar->window() && (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange))
  {
    // After the window has taken its own size for it.
    QMetaObject::invokeMethod(this, &QVLNStatusLine::keepTheFormInPlace, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void QVLNStatusLine::showAbout(const QObject* field, const QString& text)
{
  showAbout({field}, text);
}

void QVLNStatusLine::showAbout(std::initializer_list<const QObject*> fields, const QString& text)
{
  for(const QObject* field : fields)
  {
    aboutFields.insert(field, text);
  }
  bar->showMessage(text);
}

void QVLNStatusLine::mended(const QObject* field)
{
  if(aboutFields.contains(field, shown))
  {
    bar->clearMessage();
  }
  aboutFields.remove(field);
}

void QVLNStatusLine::setText(const QString& text)
{
  shown = text;
  setToolTip(text);
  setAccessibleName(text);
  holdHeight(true);
  update();
}

int QVLNStatusLine::textWidth(int width) const
{
  return std::max(1, width - kLeft - kRight);
}

void QVLNStatusLine::layOut(QTextLayout& layout, int width) const
{
  QTextOption option;
  // A path has no blank to break at: break inside it rather than cut it.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(shown);
  layout.setFont(font());
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0.0;
  for(QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
  {
    line.setLineWidth(textWidth(width));
    line.setPosition(QPointF(kLeft, y));
    y += lineHeight();
  }
  layout.endLayout();
}

int QVLNStatusLine::lineCount(int width) const
{
  if(shown.isEmpty())
  {
    return 1;
  }
  QTextLayout layout;
  layOut(layout, width);
  return std::max(1, layout.lineCount());
}

int QVLNStatusLine::lineHeight() const
{
  // A font whose leading is negative sets its lines closer than its glyphs are high:
  // the descenders of the last line would be cut.
  const QFontMetrics metrics(font());
  return std::max(metrics.lineSpacing(), metrics.ascent() + metrics.descent());
}

int QVLNStatusLine::heightForLines(int lines) const
{
  return lines * lineHeight() + 1;
}

int QVLNStatusLine::heightForWidth(int width) const
{
  return heightForLines(std::min(lineCount(width), MostLines));
}

QSize QVLNStatusLine::sizeHint() const
{
  return QSize(0, std::max(heldHeight, 0));
}

QSize QVLNStatusLine::minimumSizeHint() const
{
  return sizeHint();
}

void QVLNStatusLine::holdHeight(bool now)
{
  const int height = heightForWidth(width());
  if(height != heldHeight)
  {
    heldHeight = height;
    setMinimumHeight(height);
    updateGeometry();
    if(now)
    {
      followTheBar();
    }
    else
    {
      // In the middle of the bar's layout pass, which a new layout would cut off.
      QMetaObject::invokeMethod(this, &QVLNStatusLine::followTheBar, Qt::QueuedConnection);
    }
  }
}

void QVLNStatusLine::followTheBar()
{
  // The bar sets its height from its widgets when it handles its layout request:
  // handled now, the window grows in the same pass, before the form is laid out
  // smaller.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(bar, &request);
  // The line is the bar's tallest widget: the bar is as much taller as the line is
  // beyond one line.
  wanted = std::max(0, heldHeight - heightForLines(1));
  keepTheFormInPlace();
}

void QVLNStatusLine::keepTheFormInPlace()
{
  QWidget* window = bar->window();
  if(window == bar || !window->isVisible() ||
     (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) != 0)
  {
    return;
  }
  int change = wanted - grown;
  if(change > 0)
  {
    // Not past the screen's lower edge: there the form gives way.
    const QScreen* screen = window->screen();
    const int room = screen != nullptr ? screen->availableGeometry().bottom() - window->frameGeometry().bottom() : change;
    change = std::min(change, std::max(0, room));
  }
  if(change == 0)
  {
    return;
  }
  grown += change;
  // The window's minimum height follows the bar only when its layout is done again:
  // done first, so that a window giving back the room is not held at the old minimum.
  const int height = window->height();
  if(QLayout* layout = window->layout())
  {
    layout->activate();
  }
  window->resize(window->width(), height + change);
}

void QVLNStatusLine::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  holdHeight(false);
}

void QVLNStatusLine::changeEvent(QEvent* event)
{
  QWidget::changeEvent(event);
  if(event->type() == QEvent::FontChange)
  {
    holdHeight(false);
  }
}

void QVLNStatusLine::paintEvent(QPaintEvent* /*event*/)
{
  if(shown.isEmpty())
  {
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QTextLayout layout;
  layOut(layout, width());
  const QFontMetrics metrics(font());
  const int lines = layout.lineCount();
  for(int i = 0; i < lines && i < MostLines; ++i)
  {
    const QTextLine line = layout.lineAt(i);
    if(i == MostLines - 1 && lines > MostLines)
    {
      // The rest is in the tool tip.
      const QString rest = shown.mid(line.textStart());
      painter.drawText(QPointF(kLeft, line.y() + line.ascent()),
                       metrics.elidedText(rest, Qt::ElideRight, textWidth(width())));
      break;
    }
    line.draw(&painter, QPointF(0.0, 0.0));
  }
}

QString QVLN::reasonLines(const QStringList& reasons, bool logged)
{
  const int shown = 10;
  QStringList lines = reasons.mid(0, shown);
  if(reasons.size() > shown)
  {
    lines << QObject::tr("... and %1 more slice(s)%2")
               .arg(reasons.size() - shown)
               .arg(logged ? QObject::tr(" (see log)") : QString());
  }
  return lines.join("\n");
}
