#include "app/program/viewer.h"

namespace tavisk {
namespace {
ViewerWindow* gViewer = nullptr;
}  // namespace

ViewerWindow::~ViewerWindow() {
  if (gViewer == this) gViewer = nullptr;
}

bool ViewerWindow::Create(PlatformWindow& owner) {
  if (!CreatePlatformWindow(&owner, kStyleCaption | kStyleSizingFrame | kStylePopup)) return false;
  gViewer = this;
  SetTitle("Viewer");
  return true;
}

void ViewerWindow::Destroy() {
  if (gViewer == this) gViewer = nullptr;
  preview_.Release();
  DestroyPlatformWindow();
}

long ViewerWindow::HandleEvent(const PlatformEvent&) { return 0; }
void ViewerWindow::DrawPreview(bool) {}
void ViewerWindow::QuickFramePreview(int) {}
void ViewerWindow::DrawTimecode(int) {}
void ViewerWindow::SetPlaybackDirection(int direction) { direction_ = direction; }
void ViewerWindow::Relayout() {}
PlatformRect ViewerWindow::ButtonRect(const PlatformRect&, int) { return {}; }
PlatformRect ViewerWindow::TimecodeBoxRect(const PlatformRect&) { return {}; }
PlatformRect ViewerWindow::PreviewArea() const { return {}; }

ViewerWindow* TheViewer() { return gViewer; }
void ViewerDrawPreview(bool fast) { if (gViewer) gViewer->DrawPreview(fast); }
void ViewerQuickFramePreview(int frame) { if (gViewer) gViewer->QuickFramePreview(frame); }
void ViewerDrawTimecode(int frame) { if (gViewer) gViewer->DrawTimecode(frame); }
void ViewerSetPlaybackDirection(int d) { if (gViewer) gViewer->SetPlaybackDirection(d); }
void ViewerShow(bool visible) {
  if (gViewer && gViewer->IsCreated()) gViewer->ShowPlatformWindow(visible ? kShowNormal : kShowHide);
}
void ViewerRelayout() { if (gViewer) gViewer->Relayout(); }

}  // namespace tavisk
