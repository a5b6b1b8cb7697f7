/*
 * Lets the user pick an image file, has it checked against the module, then asks for the port and
 * rate and hands over to the flasher. OnReflash passes this object as the host of the check, which
 * reaches AskYesNo and LaunchReflash through that interface. The image header and the last choice
 * live in the launcher, because the check and the launch are separate calls that work on the same
 * data. Both dialogs can be replaced through ReflashParts; an empty entry falls back to the real
 * dialog here.
 */
#include "pemro/connection/windows/reflashdlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPainter>
#include <QPushButton>

#include <system_error>

#include "pemro/connection/moduleport.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "ui/messagebox.h"
#include "ui/statics.h"
#include "ui/text.h"

namespace pemro {

namespace {

// Dialog units of the 8-point dialog font in pixels: 4 units across a 6-pixel character, 8 down 13 pixels.
QRect Units(int x, int y, int width, int height)
{
    // Half the divisor is added so that the integer division rounds to the nearest pixel. The
    // dialog's 166 by 84 units give (996 + 2) / 4 = 249 across and (1092 + 4) / 8 = 137 down.
    auto across = [](int units) { return (units * 6 + 2) / 4; };
    auto down = [](int units) { return (units * 13 + 4) / 8; };
    return QRect(across(x), down(y), across(width), down(height));
}

void StyleButton(QPushButton* button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, QColor(234, 242, 254));
    button->setPalette(palette);
    button->setFont(FeatureButtonFont());
}

QComboBox* MakeBox(int id, QRect geometry, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::number(id));
    box->setEditable(true);
    // Typed text is taken as it stands, never added to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    // The height passed in is dropped for a fixed 24 pixels, so the 86 and 67 units the
    // constructor gives have no effect on the closed box.
    box->setGeometry(geometry.x(), geometry.y(), geometry.width(), 24);
    return box;
}

std::string ApplicationName()
{
    return ui::FromQString(QApplication::applicationName());
}

std::optional<std::string> ChooseImageFile(QWidget* parent, const std::string& folder)
{
    QFileDialog dialog(parent, QStringLiteral("Select binary file for reflash the module"),
                       ui::ToQString(folder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    // Every file: an image need not have a point in its name.
    dialog.setNameFilter(QStringLiteral("All Files (*)"));
    if (ui::ExecModal(dialog, "Select binary file for reflash the module", folder, ui::IDCANCEL) != ui::IDOK)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // Calling front() on an empty list is undefined, so an accepted dialog without a file counts
    // as cancelled.
    if (files.isEmpty())
        return std::nullopt;
    return ui::FromQString(files.front());
}

std::optional<ReflashChoice> RunReflashDialog(QWidget* parent, const ReflashDialogInput& input, int itsAGirl)
{
    CReflashDlg dialog(parent, input, itsAGirl);
    // Without a screen nobody can confirm a port: nothing is shut down and nothing started.
    if (ui::ExecModal(dialog, "Reflash Module", "", ui::IDCANCEL) != ui::IDOK)
        return std::nullopt;
    return dialog.Choice();
}

} // namespace

// ---- "Reflash Module" --------------------------------------------------------------------------------

CReflashDlg::CReflashDlg(QWidget* owner, const ReflashDialogInput& input, int itsAGirl)
    : QDialog(owner), itsAGirl_(itsAGirl)
{
    setWindowTitle(QStringLiteral("Reflash Module"));
    setFont(QFont(DebianFace(kDialogFace), 8));
    // Only the size of the converted rectangle is used; the children are placed by the same unit
    // conversion and would not follow a resize.
    setFixedSize(Units(0, 0, 166, 84).size());

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setGeometry(Units(10, 60, 64, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("2"));
    cancel_->setGeometry(Units(91, 60, 64, 14));
    StyleButton(ok_);
    StyleButton(cancel_);

    portBox_ = MakeBox(kPortBox, Units(57, 11, 98, 86), this);
    baudBox_ = MakeBox(kBaudBox, Units(57, 31, 98, 67), this);
    auto* portLabel = new ui::CTransparentCStatic(QStringLiteral("Com Port:"), this);
    portLabel->setObjectName(QStringLiteral("1306"));
    portLabel->setGeometry(Units(10, 13, 52, 8));
    auto* baudLabel = new ui::CTransparentCStatic(QStringLiteral("Baud Rate:"), this);
    baudLabel->setObjectName(QStringLiteral("1307"));
    baudLabel->setGeometry(Units(10, 33, 51, 8));
    QFont labelFont = portLabel->font();
    labelFont.setBold(true);
    portLabel->setFont(labelFont);
    baudLabel->setFont(labelFont);

    for (const std::string& port : input.ports)
        portBox_->addItem(ui::ToQString(port));
    const std::optional<std::size_t> port = PreselectReflashPort(input.ports, input.currentPort);
    // Adding the first item to an empty box selects it by itself. Setting -1 is what leaves the
    // box blank when no port was preselected, instead of offering the first one as if it had been
    // chosen.
    portBox_->setCurrentIndex(port ? static_cast<int>(*port) : -1);

    for (const char* rate : kReflashBaudRates)
        baudBox_->addItem(QString::fromLatin1(rate));
    const std::optional<std::size_t> baud = PreselectReflashBaud(input.currentSpeed);
    // As with the port, no match for the current speed leaves the box blank.
    baudBox_->setCurrentIndex(baud ? static_cast<int>(*baud) : -1);

    connect(ok_, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

ReflashChoice CReflashDlg::Choice() const
{
    return {ui::FromQString(portBox_->currentText()), ui::FromQString(baudBox_->currentText())};
}

void CReflashDlg::OnBnClickedOk()
{
    // Nothing is checked before closing: empty or freely typed text is accepted, and Choice
    // reports it as it stands.
    accept();
}

void CReflashDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), FeatureBackground(itsAGirl_));
}

// ---- the launcher ------------------------------------------------------------------------------------

CReflashLauncher::CReflashLauncher(ReflashParts parts) : parts_(std::move(parts)) {}

CReflashLauncher::~CReflashLauncher() = default;

void CReflashLauncher::OnReflash()
{
    // Without an open channel the command ends silently, before any dialog appears.
    if (!parts_.port.ChannelOpen())
        return;

    // Until a file has been chosen once, the dialog opens in the working directory. The error_code
    // overload yields an empty path on failure instead of throwing.
    std::string folder = reflashFolder_;
    if (folder.empty()) {
        std::error_code ec;
        folder = std::filesystem::current_path(ec).string();
    }
    const std::optional<std::string> chosen = parts_.chooseImage ? parts_.chooseImage(parts_.parent, folder)
                                                                 : ChooseImageFile(parts_.parent, folder);
    if (!chosen || chosen->empty())
        return;
    // The folder is remembered before the file is known to exist, so the next dialog opens there
    // even when this run stops at the check below.
    reflashFolder_ = std::filesystem::path(*chosen).parent_path().string();

    std::error_code ec;
    // The error_code form reports a failed lookup as false, so an unreadable path ends the command
    // just like a missing file.
    if (!std::filesystem::exists(*chosen, ec))
        return;

    // The check asks whether there is a link again: the file dialog ran its own loop meanwhile.
    platform::Clock& clock = parts_.clock ? *parts_.clock : platform::DefaultClock();
    // The context lives on this stack frame and refers to the launcher's own header_, which is how
    // LaunchReflash later sees what the check put there.
    ReflashContext context{parts_.port, parts_.notice, parts_.terminal, *this, clock, header_};
    lastCheck_ = CheckReflashCompatibility(context, *chosen);
}

bool CReflashLauncher::AskYesNo(const std::string& text)
{
    // IDNO is handed over as the default answer, and everything other than an explicit Yes comes
    // back as false.
    return ui::MessageBox(ApplicationName(), text, ui::Icon::Question, ui::Buttons::YesNo, ui::IDNO,
                          parts_.parent) == ui::IDYES;
}

void CReflashLauncher::LaunchReflash(const std::string& imagePath)
{
    platform::Clock& clock = parts_.clock ? *parts_.clock : platform::DefaultClock();
    const int itsAGirl = parts_.settings.ItsAGirl;
    QWidget* parent = parts_.parent;
    // These parts are local to this call. The chooseLink callback captures this and falls back to
    // RunReflashDialog, so it must not be kept beyond the launcher's lifetime.
    ReflashLaunchParts launch{
        .port = parts_.port,
        .disconnect = parts_.disconnect,
        .settings = parts_.settings,
        .notice = parts_.notice,
        .terminal = parts_.terminal,
        .clock = clock,
        .chooseLink =
            [this, parent, itsAGirl](const ReflashDialogInput& input) {
                return parts_.chooseLink ? parts_.chooseLink(parent, input)
                                         : RunReflashDialog(parent, input, itsAGirl);
            },
        .listPorts = parts_.listPorts,
        .spawn = parts_.spawn,
        .programFolder = parts_.programFolder,
    };
    // The namespace qualifier is needed: the member function of the same name hides the free one.
    // remembered_ goes along so that the port and rate can carry over from one reflash to the
    // next.
    lastLaunch_ = pemro::LaunchReflash(launch, header_, imagePath, remembered_);
}

} // namespace pemro
