#include <QImage>
#include <QPainter>
#include <QtTest>

#include "pemro/connection/windows/buttons.h"
#include "support/qtmain.h"

// The buttons sit on tiled pictures: the picture must show through, and a three-state box must keep what
// the program set.
class ButtonsTest : public QObject {
    Q_OBJECT
private slots:
    void TransparentBoxesShowTheParentsPictureAndToggle() {
        QWidget page;
        page.resize(200, 60);
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, QColor(255, 0, 255));
        page.setPalette(palette);
        pemro::CTransparentCheckBox box(QStringLiteral("Auto Enter PIN"), &page);
        box.setGeometry(0, 0, 200, 30);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // Far right of the box, past its text: only the parent's colour.
        QImage shot = page.grab().toImage();
        QCOMPARE(shot.pixelColor(195, 15), QColor(255, 0, 255));

        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 15));
        QVERIFY(box.isChecked());
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 15));
        QVERIFY(!box.isChecked());
    }

    void RadioButtonsToggleLikeAnyOther() {
        QWidget page;
        pemro::CTransparentRadioButton first(QStringLiteral("Overlapped"), &page);
        pemro::CTransparentRadioButton second(QStringLiteral("Not overlapped"), &page);
        second.move(0, 30);
        page.show();
        QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(second.isChecked());
        QVERIFY(!first.isChecked());
    }

    void ThreeStateBoxIgnoresTheMouse() {
        pemro::CTriStateCheckBox box(QStringLiteral("Rule"));
        box.show();
        box.setCheckState(Qt::PartiallyChecked);
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseDClick(&box, Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(box.checkState(), Qt::PartiallyChecked);

        // The keyboard still changes it while it has the focus.
        box.setFocus();
        QTest::keyClick(&box, Qt::Key_Space);
        QVERIFY(box.checkState() != Qt::PartiallyChecked);
    }
};

TESTSUPPORT_QT_MAIN(ButtonsTest)
#include "buttons_guitest.moc"
