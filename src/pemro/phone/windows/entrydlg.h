#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace ui {
class CWhiteBkgndCStatic;
}

// The modal "Add Entry" dialog of the SIM phonebook (titled "Modify Entry" when it edits the selected
// entry): a name and a telephone number. OK hands them back only when both can go into the quoted fields
// of the write command and the number is one the module dials.
namespace pemro::phone {

class CAddPbEntryDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 187;
    static constexpr int IDC_OK = 1115;
    static constexpr int IDC_CANCEL = 2;
    static constexpr int IDC_NAME_GROUP = 1116;
    static constexpr int IDC_NUMBER_GROUP = 1117;
    static constexpr int IDC_NAME = 1050;
    static constexpr int IDC_NUMBER = 1052;
    static constexpr int kNameLimit = 14;
    static constexpr int kNumberLimit = 20;

    // phonebook: the window that runs it (placement, parent); modify: "Modify Entry" with the entry's
    // name and number filled in.
    CAddPbEntryDlg(QWidget* phonebook, int itsAGirl, bool modify, const std::string& name = {},
                   const std::string& number = {});

    // What OK accepted (CP1252).
    [[nodiscard]] const std::string& Name() const { return name_; }
    [[nodiscard]] const std::string& Number() const { return number_; }

    QLineEdit* NameEdit() const { return nameEdit_; }
    QLineEdit* NumberEdit() const { return numberEdit_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    // The refusal OK shows for these texts; empty when OK takes them.
    [[nodiscard]] static std::string Refusal(const std::string& name, const std::string& number);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnOK();

    int itsAGirl_;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    ui::CWhiteBkgndCStatic* nameGroup_ = nullptr;
    ui::CWhiteBkgndCStatic* numberGroup_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* numberEdit_ = nullptr;
    std::string name_;
    std::string number_;
};

inline constexpr const char* kEntryNumberLettersText = "The telephone number must not have letters";
inline constexpr const char* kEntryNumberEmptyText = "The telephone number must not be empty";
inline constexpr const char* kEntryNumberQuoteText =
    "The telephone number must not hold a double quote, a backslash, a line break or Ctrl-Z";
inline constexpr const char* kEntryNameQuoteText =
    "The name must not hold a double quote, a backslash, a line break or Ctrl-Z";

} // namespace pemro::phone
