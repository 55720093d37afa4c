#include "ui/status_panel.h"

#include <QEvent>
#include <QFontInfo>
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

namespace {

// The tallest accented capitals and the deepest descenders of the texts the line shows
// (names of sheets, headings and cells, often Swedish): their ink must fit the panel.
const char* const kInkProbe = "\xC3\x85\xC3\x84\xC3\x96\xC3\x89\xC3\x8A\xC3\x9C\xC3\x91gjpqy|()";

}  // namespace

QFont StatusPanel::textFont() const {
  if (textFont_) return *textFont_;
  // The bevel takes a pixel at the top and one at the bottom.
  const int room = height() - 2;
  const QString probe = QString::fromUtf8(kInkProbe);
  QFont fitted = font();
  const int start = fitted.pixelSize() > 0 ? fitted.pixelSize() : QFontInfo(fitted).pixelSize();
  for (int pixels = start; pixels > 6; --pixels) {
    fitted.setPixelSize(pixels);
    if (QFontMetrics(fitted).tightBoundingRect(probe).height() <= room) break;
  }
  textFont_ = fitted;
  return fitted;
}

int StatusPanel::baseline(const QFontMetrics& metrics) const {
  // The probe's ink centred in the room inside the bevel.
  const QRect ink = metrics.tightBoundingRect(QString::fromUtf8(kInkProbe));
  return rect().top() + 1 + (height() - 2 - ink.height()) / 2 - ink.top();
}

QRect StatusPanel::textInkRect(const QString& text) const {
  const QFontMetrics metrics(textFont());
  return metrics.tightBoundingRect(text).translated(rect().left() + 3, baseline(metrics));
}

void StatusPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) textFont_.reset();
  QWidget::changeEvent(event);
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
  textFont_.reset();
  QWidget::resizeEvent(event);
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
  const QFont textFont = this->textFont();
  painter.setFont(textFont);
  painter.drawText(QPoint(r.left() + 3, baseline(QFontMetrics(textFont))), text_);
}

}  // namespace kolvard
