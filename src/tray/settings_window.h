// The settings window: the meeting time and lead time fields, the label and the buttons.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnolt::tray {

class SettingsWindowHost;

// The small window that edits the meeting time and the lead time. Lives on the main
// thread beside the tray; its message boxes are window-modal and never block the tray.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    // Starts from the live settings as stored; when no trigger can be formed from them, the
    // label shows the failure instead of the next trigger, so a Save can repair them.
    explicit SettingsWindow(SettingsWindowHost& host);

    // Hands the typed values to the host's save; shows its failure in an error box.
    void save();
    void test_sound();

    [[nodiscard]] QLineEdit* meeting_field() const noexcept { return meeting_var_; }
    [[nodiscard]] QLineEdit* offset_field() const noexcept { return offset_var_; }
    [[nodiscard]] QLabel* next_label() const noexcept { return next_var_; }
    [[nodiscard]] QPushButton* save_button() const noexcept { return save_button_; }
    [[nodiscard]] QPushButton* test_sound_button() const noexcept { return test_sound_button_; }
    [[nodiscard]] QPushButton* close_button() const noexcept { return close_button_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_message(bool error, const QString& text);

    SettingsWindowHost& host_;
    QLineEdit* meeting_var_ = nullptr;
    QLineEdit* offset_var_ = nullptr;
    QLabel* next_var_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* test_sound_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace varnolt::tray
