#include "ui/status_panel.h"

#include <QPainter>

namespace kolvard {

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

void StatusPanel::setText(const QString& text) {
  text_ = text;
  update();
}

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  const QPalette& colours = palette();
  painter.fillRect(r, colours.color(QPalette::Window));
  // Lowered bevel: dark along the top and left, light along the bottom and right.
  const QColor dark = colours.color(QPalette::Dark);
  const QColor light = colours.color(QPalette::Light);
  painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), dark);
  painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), dark);
  painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), light);
  painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), light);
  if (text_.isEmpty()) return;
  painter.setPen(colours.color(QPalette::WindowText));
  painter.setClipRect(r.adjusted(1, 1, -1, -1));
  const QFontMetrics metrics(font());
  const int baseline = r.top() + (r.height() - metrics.height()) / 2 + metrics.ascent();
  painter.drawText(QPoint(r.left() + 3, baseline), text_);
}

}  // namespace kolvard
