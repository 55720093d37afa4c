#pragma once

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace kolvard
