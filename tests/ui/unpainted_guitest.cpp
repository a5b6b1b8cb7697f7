#include "support/qtmain.h"
#include "support/unpainted.h"
#include "ui/unpainted.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// Counts the paint events every instance gets.
int g_paints = 0;

class CountingWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { ++g_paints; }
};

// Everything that was asked to be drawn has been, or never will be.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class UnpaintedTest : public QObject {
    Q_OBJECT

private slots:
    // A window, a child added after it was shown, a dialog shown over it and explicit updates and
    // repaints: painted as usual without the watcher, never with it, while every widget stays visible
    // with the state it was given.
    void NothingIsPaintedWhileTheWidgetsLiveOn()
    {
        for (const bool unpainted : {false, true}) {
            const char* name = testsupport::PaintName(unpainted);
            g_paints = 0;
            const auto watcher = testsupport::WatcherFor(unpainted);

            CountingWidget window;
            window.resize(200, 120);
            auto* layout = new QVBoxLayout(&window);
            auto* child = new CountingWidget(&window);
            child->setMinimumSize(50, 30);
            layout->addWidget(child);
            window.show();
            QVERIFY2(QTest::qWaitForWindowExposed(&window), name);
            Settle();

            auto* late = new CountingWidget(&window);
            layout->addWidget(late);
            late->show();
            auto* label = new QLabel(QStringLiteral("state"), &window);
            layout->addWidget(label);
            label->show();
            QDialog dialog(&window);
            auto* inDialog = new CountingWidget(&dialog);
            inDialog->resize(40, 40);
            dialog.show();
            QVERIFY2(QTest::qWaitForWindowExposed(&dialog), name);
            child->update();
            late->repaint();
            window.resize(240, 160);
            Settle();

            if (unpainted)
                QVERIFY2(g_paints == 0, name);
            else
                QVERIFY2(g_paints > 0, name);
            QVERIFY(window.isVisible() && child->isVisible() && late->isVisible() && dialog.isVisible());
            label->setText(QStringLiteral("changed"));
            QCOMPARE(label->text(), QStringLiteral("changed"));
        }
    }

    // An edit the program fills for every request: while windows are unpainted it lays out nothing for
    // display, yet holds, gives and announces its text as before; without a watcher it shows its text.
    void AnEditSkipsItsLayoutOnlyWhileUnpainted()
    {
        for (const bool unpainted : {false, true}) {
            const char* name = testsupport::PaintName(unpainted);
            const auto watcher = testsupport::WatcherFor(unpainted);
            QLineEdit edit;
            ui::UnpaintedWindows::SkipTextLayout(edit);
            QSignalSpy changes(&edit, &QLineEdit::textChanged);
            edit.setText(QStringLiteral("AT+CSQ"));
            edit.end(false);
            edit.insert(QStringLiteral(";+CREG?"));
            QCOMPARE(edit.text(), QStringLiteral("AT+CSQ;+CREG?"));
            QCOMPARE(changes.count(), 2);
            QVERIFY2(edit.displayText() == (unpainted ? QString() : edit.text()), name);
        }
        // A watcher gone leaves edits made later as they are.
        QLineEdit later;
        ui::UnpaintedWindows::SkipTextLayout(later);
        later.setText(QStringLiteral("ATI"));
        QCOMPARE(later.displayText(), QStringLiteral("ATI"));
    }
};

TESTSUPPORT_QT_MAIN(UnpaintedTest)
#include "unpainted_guitest.moc"
