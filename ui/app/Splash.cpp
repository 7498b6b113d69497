/*
 * Puts up a frameless picture window that stays until the program itself closes it. Create comes
 * first: it loads the picture, takes the window size from it, centres the window and shows it.
 * Painting then draws that picture, while closeEvent checks the flag that CloseSplash sets.
 * RunSplash goes through the whole sequence with a window on its own stack and a local event loop.
 */
#include "ui/app/Splash.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace corvane::ui {

SplashWindow::SplashWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setCursor(Qt::ArrowCursor);
}

SplashWindow::~SplashWindow() = default;

bool SplashWindow::Create() {
  picture_ = std::make_unique<CDIB>();
  if (!picture_->LoadFromResource(kSplashResourceId)) {
    picture_.reset();
    return false;
  }
  palette_ = std::make_unique<DibPalette>();
  if (!palette_->CreateFromDib(*picture_)) palette_.reset();
  width_ = picture_->Width();
  // A bitmap with top-down rows carries a negative height, so the sign is dropped before the value
  // sizes the window.
  height_ = std::abs(picture_->Height());
  setFixedSize(width_, height_);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width_, height_);
  move(area.center() - QPoint(width_ / 2, height_ / 2));
  show();
  return true;
}

void SplashWindow::CloseSplash() {
  allowClose_ = true;
  close();
}

void SplashWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_) picture_->Draw(painter, 0, 0);
}

void SplashWindow::closeEvent(QCloseEvent* event) {
  if (allowClose_)
    event->accept();
  else
    event->ignore();
}

void SplashWindow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SplashWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

void RunSplash(int milliseconds) {
  SplashWindow splash;
  splash.Create();
  if (milliseconds > 0) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    // User input is held back while this loop runs; paint and timer events still get through.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  splash.CloseSplash();
}

}  // namespace corvane::ui
