// The start-up picture: a borderless window centred on the screen that only the program can
// close. Qt widgets live on the GUI thread, so the program keeps it painting while it waits.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/app/Dib.h"

namespace corvane::ui {

inline constexpr int kSplashResourceId = 148;

class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  SplashWindow();
  ~SplashWindow() override;

  // Loads picture 148 and shows the window centred on the screen's work area. false when the
  // picture cannot be loaded: there is then no window to show.
  bool Create();
  // The program's close: the only one the window accepts.
  void CloseSplash();

  const CDIB* picture() const { return picture_.get(); }
  const DibPalette* palette() const { return palette_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool allowClose_ = false;
  std::unique_ptr<CDIB> picture_;
  std::unique_ptr<DibPalette> palette_;
  int width_ = 0;
  int height_ = 0;
};

// Shows the splash for `milliseconds` while the event loop keeps it painting, then closes it.
// Without a loadable picture it only waits.
void RunSplash(int milliseconds);

}  // namespace corvane::ui
