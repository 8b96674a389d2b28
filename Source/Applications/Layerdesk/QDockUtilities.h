// Brings a floating dock window back onto the screen after a stored layout
// put it (partly) off every screen.
#ifndef VLN_LAYERDESK_QDOCKUTILITIES_H
#define VLN_LAYERDESK_QDOCKUTILITIES_H

class QDockWidget;

class QDockUtilities
{
public:
  // Nothing happens for no dock.
  static void sanityCheckDock(QDockWidget* dock);
};

#endif
