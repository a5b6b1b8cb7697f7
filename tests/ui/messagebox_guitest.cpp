/*
 * Checks the message box layer in its three modes: answered by a scoped handler, printed to
 * standard error when no display is set, and shown as real Qt dialogs. Cases that depend on a
 * display set the environment themselves through a guard, which puts it back when the case ends,
 * so no case leaks its choice into the next. Checks sit after the blocking call; handlers and
 * timers only record what they saw or press a button.
 */
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "ui/messagebox.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

namespace {

// Sets or removes environment variables for one scope and puts the old values back.
class EnvGuard {
public:
    // A null value removes the variable, which differs from setting it to an empty string.
    void Set(const char* name, const char* value)
    {
        // The old value has to be saved first, since setenv or unsetenv below replaces it.
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Variables that did not exist before are removed again, not left behind as empty strings.
    ~EnvGuard()
    {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Remember(const char* name)
    {
        const char* old = std::getenv(name);
        // The value is copied because the pointer from getenv may stop being valid once the
        // environment changes. nullopt records that the variable was unset.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Everything written to file descriptor 2 while it lives.
class StderrCapture {
public:
    // Redirects the descriptor itself, so output is caught whether it goes through stdio or
    // straight to descriptor 2. The flush sends text buffered earlier to the old destination, and
    // saved_ keeps that destination open for Restore.
    StderrCapture() : path_(dir_ / "stderr.txt")
    {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    // Ends the capture before reading, so buffered text has reached the file; whatever is written
    // to stderr afterwards goes to the original destination.
    std::string Text()
    {
        Restore();
        return testsupport::ReadFile(path_);
    }

private:
    // Runs from both Text and the destructor. saved_ at -1 marks the work as done, so the second
    // call does nothing.
    void Restore()
    {
        if (saved_ < 0)
            return;
        // Must come before dup2, or text still buffered would go to the restored stderr and be
        // absent from the file.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    // Declared before path_, which the constructor builds from it; members are initialised in
    // declaration order.
    testsupport::TempDir dir_{"stderr"};
    std::filesystem::path path_;
    int saved_ = -1;
};

} // namespace

// Qt Test runs each private slot as a case; a slot whose name ends in _data supplies the rows for
// the slot it is named after.
class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void handlerSeesTheExactBoxAndAnswers()
    {
        std::vector<ui::BoxRequest> seen;
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            seen.push_back(request);
            return ui::IDRETRY;
        });
        // The literal is split after \x93 because the C of COM3 is a hex digit and would otherwise
        // be read as part of the escape. The default is IDCANCEL while the handler answers
        // IDRETRY, so the result shows which of the two was used.
        int answer = ui::MessageBox("Yub",
                                    "Caf\xE9 \x80 port \x93"
                                    "COM3\x94",
                                    ui::Icon::Warning, ui::Buttons::RetryCancel, ui::IDCANCEL);
        QCOMPARE(answer, int(ui::IDRETRY));
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].caption, std::string("Yub"));
        QCOMPARE(seen[0].text, std::string("Caf\xE9 \x80 port \x93"
                                           "COM3\x94"));
        QCOMPARE(seen[0].icon, ui::Icon::Warning);
        QCOMPARE(seen[0].buttons, ui::Buttons::RetryCancel);
        QCOMPARE(seen[0].defaultAnswer, int(ui::IDCANCEL));
        // A plain message box carries no dialog in its request; ExecModal does, as a later case
        // checks.
        QVERIFY(seen[0].dialog == nullptr);
    }

    void scopedHandlerPutsThePreviousOneBack()
    {
        std::string order;
        ui::ScopedBoxHandler outer([&](const ui::BoxRequest&) {
            order += "outer ";
            return ui::IDOK;
        });
        {
            ui::ScopedBoxHandler inner([&](const ui::BoxRequest&) {
                order += "inner ";
                return ui::IDNO;
            });
            QCOMPARE(ui::MessageBox("c", "t", ui::Icon::Question, ui::Buttons::YesNo), int(ui::IDNO));
        }
        // The inner handler is gone at the end of its scope, so this box must reach the outer one
        // and get IDOK.
        QCOMPARE(ui::MessageBox("c", "t"), int(ui::IDOK));
        QCOMPARE(order, std::string("inner outer "));
    }

    void boxAskedForOnAWorkerRunsOnTheGuiThread()
    {
        QThread* ranOn = nullptr;
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest&) {
            ranOn = QThread::currentThread();
            return ui::IDYES;
        });
        auto answer = std::async(std::launch::async, [] { return ui::MessageBox("Yub", "Go on?"); });
        // The wait has to keep processing events: the box runs on this thread, so calling get()
        // straight away would block the thread the worker is waiting for.
        QTRY_VERIFY(answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QCOMPARE(answer.get(), int(ui::IDYES));
        QCOMPARE(ranOn, QThread::currentThread());
    }

    void withoutAScreenBoxesPrintAndTakeTheirDefault()
    {
        EnvGuard env;
        // With both variables removed and no handler installed, boxes take the printing path.
        env.Set("DISPLAY", nullptr);
        env.Set("WAYLAND_DISPLAY", nullptr);
        QVERIFY(ui::Headless());

        StderrCapture capture;
        int answer =
            ui::MessageBox("Yub", "Port \x80 not found", ui::Icon::Warning, ui::Buttons::YesNo, ui::IDNO);
        QDialog dialog;
        // ExecModal follows the same rule as MessageBox here: it prints caption and text, returns
        // the given default and leaves the dialog hidden.
        int modal = ui::ExecModal(dialog, "About Yub", "Yub Version 1.0 \xA9", ui::IDCANCEL);
        QCOMPARE(answer, int(ui::IDNO));
        QCOMPARE(modal, int(ui::IDCANCEL));
        QVERIFY(!dialog.isVisible());
        // Text goes in as Windows-1252 and is printed as UTF-8: byte 80 becomes E2 82 AC (the euro
        // sign) and A9 becomes C2 A9. Each box gives one line, caption first.
        QCOMPARE(capture.Text(), std::string("Yub: Port \xE2\x82\xAC not found\n"
                                             "About Yub: Yub Version 1.0 \xC2\xA9\n"));
    }

    // A null QByteArray stands for an unset variable and QByteArray("") for one set to nothing.
    // platformAfter is what QT_QPA_PLATFORM holds after PreparePlatform.
    void screenPresenceFollowsTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QByteArray>("platformAfter");
        QTest::newRow("no screen") << QByteArray() << QByteArray() << QByteArray() << true
                                   << QByteArray("offscreen");
        // A display variable that is set but empty counts as no screen.
        QTest::newRow("empty values")
            << QByteArray("") << QByteArray("") << QByteArray() << true << QByteArray("offscreen");
        // Without a screen, offscreen is filled in only if no platform was chosen; minimal stays.
        QTest::newRow("platform chosen")
            << QByteArray() << QByteArray() << QByteArray("minimal") << true << QByteArray("minimal");
        QTest::newRow("x display") << QByteArray(":0") << QByteArray() << QByteArray() << false
                                   << QByteArray();
        QTest::newRow("wayland") << QByteArray() << QByteArray("wayland-0") << QByteArray() << false
                                 << QByteArray();
    }

    void screenPresenceFollowsTheEnvironment()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, platform);
        QFETCH(bool, headless);
        QFETCH(QByteArray, platformAfter);
        EnvGuard env;
        env.Set("DISPLAY", display.isNull() ? nullptr : display.constData());
        env.Set("WAYLAND_DISPLAY", wayland.isNull() ? nullptr : wayland.constData());
        // Going through the guard matters even when the row leaves this unset, because
        // PreparePlatform may write the variable and the guard then restores it.
        env.Set("QT_QPA_PLATFORM", platform.isNull() ? nullptr : platform.constData());
        QCOMPARE(ui::Headless(), headless);
        ui::PreparePlatform();
        const char* after = std::getenv("QT_QPA_PLATFORM");
        // An unset variable gives a null pointer and so an empty QByteArray, which matches the
        // rows that expect no platform.
        QCOMPARE(QByteArray(after), platformAfter);
    }

    void execModalShowsTheDialogToTheHandlerAndClosesItWithTheAnswer()
    {
        QDialog dialog;
        QLabel label(QStringLiteral("Programmed"), &dialog);
        dialog.resize(200, 80);
        bool visible = false;
        QSize grabbed;
        std::string caption, text;
        // The handler runs while the dialog is up, so visibility and size are recorded here.
        // QVERIFY returns without a value and cannot be used in a lambda that returns an answer.
        ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
            visible = request.dialog == &dialog && dialog.isVisible();
            grabbed = request.dialog->grab().size();
            caption = request.caption;
            text = request.text;
            return ui::IDNO;
        });
        // The default is IDOK, so IDNO can only come from the handler. It must also become the
        // dialog's result.
        QCOMPARE(ui::ExecModal(dialog, "Result", "Programmed", ui::IDOK), int(ui::IDNO));
        QVERIFY(visible);
        QCOMPARE(grabbed, QSize(200, 80));
        QCOMPARE(caption, std::string("Result"));
        QCOMPARE(text, std::string("Programmed"));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(ui::IDNO));
    }

    void withAScreenAQuestionBoxStartsOnItsDefaultButton()
    {
        EnvGuard env;
        env.Set("DISPLAY", ":0"); // the offscreen platform stands in for the screen
        QVERIFY(!ui::Headless());
        QString title, text;
        bool noIsDefault = false;
        // Queued before the box opens, because MessageBox blocks; the timer fires inside the box's
        // own event loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            // Return presses the default button, which ends the box with IDNO.
            QTest::keyClick(box, Qt::Key_Return);
        });
        int answer = ui::MessageBox("Yub", "Stop programming \x96 sure?", ui::Icon::Question,
                                    ui::Buttons::YesNoCancel, ui::IDNO);
        QCOMPARE(answer, int(ui::IDNO));
        QCOMPARE(title, QStringLiteral("Yub"));
        // Byte 96 in Windows-1252 is the en dash, U+2013.
        QCOMPARE(text, QStringLiteral("Stop programming \u2013 sure?"));
        QVERIFY(noIsDefault);
    }

    // Enums travel as int columns and are cast back in the test. Each row names a button set, the
    // Qt button to click and the answer expected.
    void withAScreenEachButtonGivesItsAnswer_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(ui::Buttons::OkCancel) << int(QMessageBox::Ok) << int(ui::IDOK);
        QTest::newRow("cancel") << int(ui::Buttons::OkCancel) << int(QMessageBox::Cancel)
                                << int(ui::IDCANCEL);
        QTest::newRow("abort") << int(ui::Buttons::AbortRetryIgnore) << int(QMessageBox::Abort)
                               << int(ui::IDABORT);
        QTest::newRow("ignore") << int(ui::Buttons::AbortRetryIgnore) << int(QMessageBox::Ignore)
                                << int(ui::IDIGNORE);
        QTest::newRow("retry") << int(ui::Buttons::RetryCancel) << int(QMessageBox::Retry)
                               << int(ui::IDRETRY);
        QTest::newRow("yes") << int(ui::Buttons::YesNo) << int(QMessageBox::Yes) << int(ui::IDYES);
    }

    void withAScreenEachButtonGivesItsAnswer()
    {
        QFETCH(int, buttons);
        QFETCH(int, button);
        QFETCH(int, answer);
        EnvGuard env;
        env.Set("DISPLAY", ":0");
        // The timer fires once, so a row must name a button that its set contains; otherwise
        // nothing closes the box.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (QAbstractButton* b = box->button(QMessageBox::StandardButton(button)))
                    b->click();
        });
        QCOMPARE(ui::MessageBox("c", "t", ui::Icon::None, ui::Buttons(buttons)), answer);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
TESTSUPPORT_QT_MAIN(MessageBoxTest)
#include "messagebox_guitest.moc"
