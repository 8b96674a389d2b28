// The status line of every window: the status bar's message shown whole. A long
// message (a reason with a path, an ending with its counts) is wrapped over as many
// lines as it needs at the bar's width, breaking inside a path where it must, and the
// bar grows to hold them; the whole text is also the line's tool tip. It follows the
// bar's own message (showMessage, clearMessage), so currentMessage() stays the text.
// The window grows downwards by the room the bar takes beyond one line, and gives it
// back, so that the controls above stay where the user aims at them; only where the
// screen ends (or the window is maximised) does the form give way.
#ifndef VLN_QTSUPPORT_QVLNSTATUSLINE_H
#define VLN_QTSUPPORT_QVLNSTATUSLINE_H

#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <initializer_list>

class QStatusBar;
class QTextLayout;

class QVLNStatusLine : public QWidget
{
  Q_OBJECT

public:
  // The most lines a message takes; a longer one ends in "..." there, and its tool
  // tip holds it whole.
  static constexpr int MostLines = 6;

  // The line of the bar, made on the first call: each window calls it once, as it
  // sets up its form.
  static QVLNStatusLine* install(QStatusBar* bar);

  QString text() const { return shown; }

  // A message about one field (a reason it cannot be used, a start refused for it):
  // shown, and tied to the field, so that it goes once the field is mended. One
  // message may be tied to several fields (a slice range to its start and end).
  void showAbout(const QObject* field, const QString& text);
  void showAbout(std::initializer_list<const QObject*> fields, const QString& text);
  // The field is mended: a message the bar shows about it goes.
  void mended(const QObject* field);
  // Lines the text takes at the given width (at least 1).
  int lineCount(int width) const;
  // The height of one line of text, descenders included.
  int lineHeight() const;
  // How much taller the window now is for the bar's extra lines.
  int windowGrowth() const { return grown; }

  // The height the text takes at the width (at most MostLines lines). The line holds
  // it for its own width as its minimum height, which the bar's layout follows; it
  // does not ask the layout for a height for each width, which the bar does not
  // pass on whole.
  int heightForWidth(int width) const override;
  int heightForLines(int lines) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  // A menu entry without a status tip sends the window an empty one as the pointer
  // passes over it, which would wipe a run's ending from the bar for good. A window
  // shown, or back from maximised, is given the room the bar wants.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  explicit QVLNStatusLine(QStatusBar* bar);
  void setText(const QString& text);
  // The text wrapped at the width, its lines laid out one below the other.
  void layOut(QTextLayout& layout, int width) const;
  int textWidth(int width) const;
  // The height that shows the text whole at the current width, as the minimum, so
  // that the bar grows; now, or after the layout pass under way.
  void holdHeight(bool now);
  // The bar laid out anew, and the window given the room its extra lines take.
  void followTheBar();
  // The window grown or shrunk by what the bar's height changed beyond what it was
  // given so far, within the screen.
  void keepTheFormInPlace();

  QStatusBar* bar;
  QString shown;
  int heldHeight = -1;
  // The bar's extra height beyond one line, and how much of it the window has grown
  // by.
  int wanted = 0;
  int grown = 0;
  // The messages said about each field since it was last mended.
  QMultiHash<const QObject*, QString> aboutFields;
};

namespace QVLN
{
// The reasons a box lists below a run's ending, one a line: the first ten, then
// "... and N more slice(s)", with " (see log)" when the run has a log file.
QString reasonLines(const QStringList& reasons, bool logged);
} // namespace QVLN

#endif
