#include "yub/windows/aboutdlg.h"

#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

#include <QPainter>

namespace {

ui::CTransparentCStatic* AddText(QWidget* parent, const char* name, QRect where)
{
    auto* text = new ui::CTransparentCStatic(parent);
    text->setObjectName(QString::fromLatin1(name));
    // One line of 8 units leaves no room below the baseline on every font; underscores must show.
    where.setHeight(where.height() + 3);
    text->setGeometry(where);
    return text;
}

// The program icon in the box's top-left corner.
class IconLabel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        yub::ProgramIcon().paint(&painter, rect());
    }
};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : PictureDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(yub::ProgramIcon());
    setFixedSize(yub::DialogUnits(0, 0, 211, 89).size());

    auto* icon = new IconLabel(this);
    icon->setGeometry(yub::DialogUnits(14, 14, 20, 20));
    AddText(this, "versionText", yub::DialogUnits(42, 14, 152, 8))
        ->setText(QString::fromLatin1(kVersionText));
    AddText(this, "noticeText", yub::DialogUnits(42, 26, 114, 8))->setText(QString::fromLatin1(kNoticeText));
    AddText(this, "debugText", yub::DialogUnits(15, 42, 103, 8))->setText(QStringLiteral("Debug: Active"));
    AddText(this, "logPathText", yub::DialogUnits(15, 67, 189, 8))->setText(QStringLiteral("none"));
    AddText(this, "logPathLabel", yub::DialogUnits(15, 54, 58, 8))->setText(QStringLiteral("Log file path:"));
}

void CAboutDlg::SetDebugActive(bool active)
{
    debugActive_ = active;
}

void CAboutDlg::SetLogFilePath(const std::string& path)
{
    logFilePath_ = path;
}

int CAboutDlg::DoModal()
{
    const std::string debug = debugActive_ ? "Debug: Active" : "Debug: Not Active";
    const std::string path = debugActive_ ? logFilePath_ : "none";
    findChild<QLabel*>(QStringLiteral("debugText"))->setText(ui::ToQString(debug));
    findChild<QLabel*>(QStringLiteral("logPathText"))->setText(ui::ToQString(path));
    const std::string text =
        std::string(kVersionText) + "\n" + kNoticeText + "\n" + debug + "\nLog file path:\n" + path;
    return ui::ExecModal(*this, kCaption, text);
}
