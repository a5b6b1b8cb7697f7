#pragma once
// The program's windows with the Calls, SIM phonebook and SMS windows installed, connected to the module
// simulator, for the phone windows' tests: their tiles, their controls by id, and the boxes and entry
// dialogs they raise, answered as the test says.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pemro/phone/windows/calldlg.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/entrydlg.h"
#include "pemro/phone/windows/listctrl.h"
#include "pemro/phone/windows/phonebookdlg.h"
#include "pemro/phone/windows/smssheet.h"
#include "support/terminalprogram.h"
#include "ui/text.h"

namespace testsupport {

struct PhoneProgram : TerminalProgram {
    static constexpr int kBound = 20000;

    PhoneProgram(modemsim::AtOptions module, int comNumber)
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", {}, std::move(module), comNumber, {}, Factories())
    {
        // Short waits where the module is made to stay silent, and short pauses around a dial.
        pemro::phone::CallTimings() = {};
        pemro::phone::CallTimings().dialPauseMs = 20;
        pemro::phone::CallTimings().hangUpMs = 400;
    }
    ~PhoneProgram() { pemro::phone::CallTimings() = {}; }

    static pemro::FeatureFactories Factories()
    {
        pemro::FeatureFactories factories;
        factories.phonebook = &pemro::phone::MakePhonebookWindow;
        factories.calls = &pemro::phone::MakeCallWindow;
        factories.sms = &pemro::phone::MakeSmsWindow;
        return factories;
    }

    // Connected, the terminal open and emptied, then the window of the tile opened.
    template <typename Window> Window* OpenWindow(int tile)
    {
        if (!Open())
            return nullptr;
        Terminal().OutputView()->Clear();
        QTest::mouseClick(window->Tile(tile), Qt::LeftButton);
        Window* opened = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<Window*>(widget); candidate && candidate->isVisible())
                opened = candidate;
        return opened;
    }

    template <typename T = QWidget> static T* Control(QWidget& window, int id)
    {
        return window.findChild<T*>(QString::number(id));
    }
    static void Click(QWidget& window, int id)
    {
        QTest::mouseClick(Control<QPushButton>(window, id), Qt::LeftButton);
    }
    static std::string Report(QWidget& window, int id)
    {
        return ui::FromQString(Control<QLabel>(window, id)->text());
    }

    // A double click on the row that shows `text` in `column`; false when no row does.
    static bool DoubleClickRow(pemro::phone::CFeatureListCtrl& list, int column, const std::string& text)
    {
        for (int row = 0; row < list.RowCount(); ++row)
            if (list.Text(row, column) == text) {
                const QRect cell = list.visualRect(list.model()->index(row, 1));
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
                QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
                return true;
            }
        return false;
    }
    static std::vector<std::string> Column(const pemro::phone::CFeatureListCtrl& list, int column)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list.RowCount(); ++row)
            texts.push_back(list.Text(row, column));
        return texts;
    }

    bool Shows(const std::string& text) const { return Shown().contains(QString::fromStdString(text)); }
    using TerminalProgram::Sent;
    bool Sent(const std::string& command) const
    {
        const std::vector<std::string> all = Sent();
        return std::find(all.begin(), all.end(), command) != all.end();
    }
    // Box texts only (the caption is the program's name).
    std::vector<std::string> BoxTexts() const { return texts; }
    // The boxes' icons, in the same order.
    std::vector<ui::Icon> BoxIcons() const { return icons; }

    // How the entry dialog is filled in; empty: cancelled.
    std::function<int(pemro::phone::CAddPbEntryDlg&)> entryUser;
    int question = ui::IDYES; // the answer to Yes/No questions
    std::vector<std::string> texts;
    std::vector<ui::Icon> icons;
    std::vector<std::string> entryTitles;
    ui::ScopedBoxHandler answers{[this](const ui::BoxRequest& box) {
        if (auto* dialog = qobject_cast<pemro::phone::CAddPbEntryDlg*>(box.dialog)) {
            entryTitles.push_back(box.caption);
            return entryUser ? entryUser(*dialog) : int(ui::IDCANCEL);
        }
        texts.push_back(box.text);
        icons.push_back(box.icon);
        boxes.push_back(box.caption + ": " + box.text);
        return box.buttons == ui::Buttons::YesNo ? question : box.defaultAnswer;
    }};
};

// Types the texts into the entry dialog and presses OK; the answer the dialog ended with (IDCANCEL when
// it refused and stays open, after which Cancel closes it).
inline int FillEntry(pemro::phone::CAddPbEntryDlg& dialog, const QString& name, const QString& number)
{
    dialog.NameEdit()->setText(name);
    dialog.NumberEdit()->setText(number);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    if (dialog.isVisible()) {
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        return ui::IDCANCEL;
    }
    return dialog.result() == QDialog::Accepted ? int(ui::IDOK) : int(ui::IDCANCEL);
}

} // namespace testsupport
