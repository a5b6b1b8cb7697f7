/*
 * Builds a fixed-size help window over the shared background picture, with one text label and an
 * OK button that accepts the dialog. The text is composed once, and both ways of showing it read
 * that one string: the label gets a copy without carriage returns, while ui::ExecModal gets it
 * unchanged.
 */
#include "yub/windows/startuphelpdlg.h"

#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

#include <QPushButton>

namespace {

const char* const kCaption = "Vorel Halvenord YUB";

std::string BuildHelpText()
{
    // These 21 blanks end each line but the last and belong to the text that HelpText() hands out.
    // The first four lines end in CR LF, the next two in LF alone.
    const std::string pad(21, ' ');
    std::string text;
    text += "For SYIB691, BZIB691, BZOX452, WOOX4x2, xxOX452-R8, TROX4x2 products connected using the USB "
            "port:" +
            pad + "\r\n";
    text += std::string(69, '-') + pad + "\r\n";
    text +=
        "Power on the module, select the Vorel Auxiliary Port  or USB and then press program." + pad + "\r\n";
    text += pad + "\r\n";
    text += "For all other products:" + pad + "\n";
    text += std::string(72, '-') + pad + "\n";
    text += "Power off the module, press Program and then power it on when \"Linking...\" message appears.";
    return text;
}

} // namespace

const std::string& CStartupHelpDlg::HelpText()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::string text = BuildHelpText();
    return text;
}

CStartupHelpDlg::CStartupHelpDlg(QWidget* parent) : PictureDialog(parent)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(yub::ProgramIcon());
    setFixedSize(yub::DialogUnits(0, 0, 262, 183).size());

    // A label breaks lines at LF; a CR would show as a stray mark.
    QString shown = ui::ToQString(HelpText());
    shown.remove(QLatin1Char('\r'));
    auto* help = new ui::CTransparentCStatic(shown, this);
    help->setObjectName(QStringLiteral("helpText"));
    help->setGeometry(yub::DialogUnits(15, 25, 239, 117));
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setGeometry(yub::DialogUnits(105, 162, 50, 14));
    ok->setDefault(true);
    yub::StyleButton(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CStartupHelpDlg::DoModal()
{
    return ui::ExecModal(*this, kCaption, HelpText());
}
