// Screenshot driver of Layerdesk: the empty window; a generated archive just
// opened (its moving slice off by a few pixels) in Exclusion mode; the moving
// slice dragged into place; the same at "Fit In Window"; and the window at
// 1280 x 800, a laptop screen, after the store, its left column scrolled to
// the bottom; then a text file chosen through "All Files (*)" and refused;
// last, "Next Slice" onto a slice that is not in the archive and the store
// that is then refused.
#include "Layerdesk.h"
#include "LayerdeskTestSupport.h"
#include "QVLNMovingSliceBox.h"
#include "VLNCompositionRenderer.h"

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Qt/Screenshot.h"
#include "Support/Qt/ScriptedDialogs.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

int main(int argc, char** argv)
{
  return VLNTest::runScreenshotDriver(argc, argv, "Layerdesk", [](const QString& folder, const std::string&) {
    // Two slices of 2 x 2 large tiles; the second one's tiles are moved by
    // (12, -8) pixels, as a wrong alignment would leave them.
    VLNTest::SyntheticArchiveSpec spec;
    spec.slices = 2;
    spec.nx = 2;
    spec.ny = 2;
    spec.tileWidth = 320;
    spec.tileHeight = 240;
    spec.texture.basePeriod = 48.0;
    const LayerdeskTest::GeneratedArchive archive(spec, "sample.dvx");
    const int dx = 12, dy = -8;
    archive.offsetTiles(2, dx, dy);
    // Three slices whose slice 3 is not in the archive (its folder was gone at import).
    VLNTest::SyntheticArchiveSpec gap = spec;
    gap.slices = 3;
    const LayerdeskTest::GeneratedArchive missing(gap, "gap.dvx");
    LayerdeskTest::removeObject(missing.path, "/Data/3");

    bool ok = true;
    VLNTest::ScopedDialogs dialogs;
    Layerdesk window;
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-empty");
    LayerdeskTest::openThroughDialog(window, *dialogs, archive.qpath());
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-opened-exclusion");
    LayerdeskTest::drag(LayerdeskTest::canvas(window), QPointF(100, 100), QPointF(100 - dx, 100 - dy));
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-dragged");
    window.findChild<QComboBox*>("zoomCBox")->setCurrentIndex(9);
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-fit-in-window");

    // A laptop screen: the window is shorter than its left column, which
    // scrolls; the store that follows the zoom change says what it did.
    window.resize(1280, 800);
    window.findChild<QComboBox*>("zoomCBox")->setCurrentIndex(9);
    LayerdeskTest::movingPanel(window)->storeAlignedButton->click();
    QTest::qWait(100); // the new size is laid out
    auto* column = window.findChild<QScrollArea*>("leftScrollArea");
    column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-1280x800-scrolled");

    // A text file chosen through "All Files (*)": refused, the archive stays.
    const QString notes = QString::fromStdString(archive.dir.file("notes.txt"));
    {
      QFile file(notes);
      ok &= file.open(QIODevice::WriteOnly) && file.write("notes\n") > 0;
    }
    LayerdeskTest::openThroughDialog(window, *dialogs, notes);
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-refused-text-file");

    // "Next Slice" onto the slice that is not in the archive shows slice 2
    // against no moving slice, and a store is refused with the reason.
    LayerdeskTest::openThroughDialog(window, *dialogs, missing.qpath());
    window.findChild<QPushButton*>("nextSlice")->click();
    LayerdeskTest::drag(LayerdeskTest::canvas(window), QPointF(100, 100), QPointF(110, 100));
    LayerdeskTest::movingPanel(window)->storeAlignedButton->click();
    QTest::qWait(100);
    column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
    ok &= VLNTest::saveScreenshot(&window, folder, "Layerdesk-missing-slice-store-refused");
    return ok;
  });
}
