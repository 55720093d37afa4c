#pragma once

#include <optional>

#include <QFont>
#include <QString>
#include <QWidget>

namespace kolvard {

// The status line: left-aligned text on a panel with a lowered bevel, in the palette's
// Window colour. The pass writes it once per row and repaints it at once, so it paints
// itself with a few fills and one text run instead of a styled frame and a text layout.
class StatusPanel : public QWidget {
  Q_OBJECT

 public:
  explicit StatusPanel(QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  // The font the text is drawn in: the panel's font, made smaller when its line would not
  // fit the panel, so that accents and descenders are never cut off.
  QFont textFont() const;
  // Where the ink of `text` lands, in the panel's coordinates.
  QRect textInkRect(const QString& text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int baseline(const QFontMetrics& metrics) const;

  QString text_;
  mutable std::optional<QFont> textFont_;  // worked out again when the font or height changes
};

}  // namespace kolvard
