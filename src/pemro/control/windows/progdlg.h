#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pemro::control {

// The transfers' progress window: a bar over the chunk count, the file's name and size, and Cancel. It
// has no caption and runs modally while the transfer's end handler, which closes it, keeps running.
class CProgDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kBar = 1137;
    static constexpr int kFileName = 1138;
    static constexpr int kFileSize = 1139;
    static constexpr int kCancel = 1350;
    // The bar's own range never exceeds this; a larger chunk count is scaled onto it.
    static constexpr std::uint64_t kBarMax = 1000000;

    // chunks: the bar's range (0..chunks).
    CProgDlg(QWidget* parent, std::uint64_t chunks);

    // The control with that identifier (null for another).
    QWidget* Control(int id) const;
    // Cancel was pressed; the window stays open until its end handler closes it.
    void SetCancelHandler(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }
    // Esc: with a handler it runs and the window ends; without one Esc is ignored.
    void SetEscapeHandler(std::function<void()> onEscape) { onEscape_ = std::move(onEscape); }

    void SetTexts(const std::string& fileName, const std::string& fileSize);
    void SetPosition(std::uint64_t chunk);
    [[nodiscard]] std::uint64_t Chunks() const { return chunks_; }
    [[nodiscard]] int BarValue(std::uint64_t chunk) const;

protected:
    void reject() override;

private:
    std::uint64_t chunks_;
    QProgressBar* bar_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::function<void()> onCancel_;
    std::function<void()> onEscape_;
};

} // namespace pemro::control
