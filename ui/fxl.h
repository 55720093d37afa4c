#pragma once

// The main window: five numbered steps from top to bottom and a status line. It binds its
// controls to the connection and the pass (core/hyperlinker.h) and shows their results.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "core/form_operations.h"
#include "core/hyperlinker.h"
#include "ui/status_panel.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kolvard::settings {
struct FormSettings;
}

namespace kolvard {

class TFxl : public QWidget {
  Q_OBJECT

 public:
  // Shows an error message to the user. Replaceable so that tests can collect messages
  // instead of blocking on a dialog; the default is a critical message box captioned
  // with the application title.
  using ErrorPresenter = std::function<void(QWidget* parent, const std::string& message)>;
  static void SetErrorPresenter(ErrorPresenter presenter);
  static void ShowError(QWidget* parent, const std::string& message);

  explicit TFxl(QWidget* parent = nullptr);
  ~TFxl() override;

  // Components, named as on the form.
  QLineEdit* Efilename;
  QLabel* Lfilename;
  QFileDialog* OD;
  QPushButton* BBopen;
  QPushButton* Brub;
  QLineEdit* Ehref;
  QLabel* Lflik;
  QLineEdit* Erub;
  QLabel* Lrad;
  StatusPanel* Pstatus;
  QLabel* Lrub;
  QComboBox* CBflik;
  QComboBox* CBrub;
  QLabel* L2;
  QLabel* L3;
  QLabel* Label1;
  QPushButton* Bconnect;

  // Event handlers.
  void FormCreate();
  void BBopenClick();
  void FormDestroy();
  void EreadFlikRub();
  void BrubClick();

  // The status line: colour kKeepColour keeps the colour; the panel is painted before
  // this returns.
  void SetStatus(const std::string& text, Colour colour);

  HyperlinkerState& State() { return operations_->State(); }
  bool OperationRunning() const { return operations_->Running(); }
  // The file of the workbook the last connection opened, as bytes; empty when none is
  // connected (never connected, or the last connection failed).
  const std::string& ConnectedFile() const { return operations_->ConnectedFile(); }
  // The design size of the client area; the outer size adds the window manager's frame.
  static constexpr int kClientWidth = 525;
  static constexpr int kClientHeight = 334;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Escape during a pass asks it to stop.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class WindowHost;

  void CreateComponents();
  void WireEvents();
  std::vector<std::string> LoadSettings();
  void SaveSettings();
  // The remembered values as the window holds them now, and the window made to hold them.
  settings::FormSettings ShownSettings() const;
  void ShowSettings(const settings::FormSettings& values);
  // Moves the window onto the screen when no screen shows enough of its top edge to take
  // hold of it (a position saved on another monitor, or at another scale).
  void KeepOnScreen();
  // The file named in Efilename, as bytes.
  std::string FileName() const;
  // After an operation: its error to the error box (not for a pass that the user
  // stopped), then a close that was asked for while it ran.
  void Finish(const std::optional<FormOperations::Result>& result);

  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<FormOperations> operations_;
  bool closePending_ = false;
};

}  // namespace kolvard
