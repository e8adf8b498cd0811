// CFeedView: what every page of the tab host is. The document calls OnUpdate
// with the id of the message that arrived (0 for the one-second refresh).
// Pages keep the handheld's pixel geometry in logical pixels and multiply by
// Zoom() when they lay out, paint and pick font sizes.
#pragma once

#include <QWidget>

class CFeedDoc;

class CFeedView : public QWidget {
  Q_OBJECT
 public:
  explicit CFeedView(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void OnInitialUpdate() {}
  virtual void OnUpdate(CFeedView* sender, int hint) = 0;
  // Called after the zoom changed: re-lay out and repaint.
  virtual void OnZoomChanged() { update(); }
  // Center Map: make (lat, lon) in degrees the origin. Only the Map page acts.
  virtual void CenterOn(double /*latitude*/, double /*longitude*/) {}
};

// The zoom of pages and tab row: 1 to 4, default 2, kept in the profile
// (group "Display", value "Zoom"). At 1 every pixel of a page is the handheld's.
int Zoom();
void SetZoom(int zoom);  // clamps to 1..4 and saves; the frame then relays it to the pages
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 4;
constexpr int kDefaultZoom = 2;
