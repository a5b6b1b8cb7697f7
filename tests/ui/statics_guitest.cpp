/*
 * Checks how two text controls paint over a window whose background is known pixel by pixel. The
 * tests place a control on such a window, then compare either the control's stored background copy
 * or a grab of the whole window with the formula behind the picture. Pixels that differ are text,
 * white cells or a frame; pixels that match are background. The copy is taken at the first paint,
 * so tests wait for that paint, or cause it with a grab, before they judge the result.
 */
#include "support/qtmain.h"
#include "ui/statics.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

// A window whose background is a picture in which every pixel differs from its neighbours, so any
// pixel a control leaves wrong shows.
class PictureWindow : public QWidget {
public:
    int shift = 0;

    // Static, so a test can compute an expected colour without asking the window. At(20, 30, 0) is
    // (140, 134, 200): 30 * 13 = 390 wraps to 134, and 20 + 30 is even. With shift 50 the red
    // becomes 190, so pictures with shifts 0 and 50 differ in every pixel.
    static QColor At(int x, int y, int shift)
    {
        return QColor((x * 7 + shift) % 256, (y * 13) % 256, (x + y) % 2 ? 40 : 200);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage picture(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                picture.setPixelColor(x, y, At(x, y, shift));
        QPainter(this).drawImage(0, 0, picture);
    }
};

// Pixels of area (in window coordinates) that differ from the picture, and the ones outside keep.
int DiffersFromPicture(const QImage& image, const QRect& area, int shift, const QRect& except = {})
{
    // QRect's right() and bottom() are inclusive, hence <= in both loops; an empty area counts 0.
    // Window coordinates index the image directly, which holds for a grab at device pixel ratio 1.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!except.contains(x, y) && image.pixelColor(x, y) != PictureWindow::At(x, y, shift))
                ++count;
    return count;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the slot it is named after.
class StaticsTest : public QObject {
    Q_OBJECT

private slots:
    void firstPaintCopiesTheParentsPixels()
    {
        PictureWindow window;
        window.resize(200, 100);
        ui::CTransparentCStatic label(QStringLiteral("Port"), &window);
        label.setGeometry(20, 30, 120, 24);
        QVERIFY(label.BackgroundCopy().isNull());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Exposure can be reported before the label has painted, so the copy is polled for instead
        // of read once.
        QTRY_VERIFY(!label.BackgroundCopy().isNull());
        QImage copy = label.BackgroundCopy().toImage();
        QCOMPARE(copy.size(), QSize(120, 24));
        // The copy is in label coordinates: its pixel (0, 0) must be the window's pixel (20, 30).
        for (int y = 0; y < copy.height(); ++y)
            for (int x = 0; x < copy.width(); ++x)
                QCOMPARE(copy.pixelColor(x, y), PictureWindow::At(x + 20, y + 30, 0));
    }

    void textChangesLeaveNoRemains_data()
    {
        QTest::addColumn<bool>("white");
        QTest::newRow("transparent") << false;
        QTest::newRow("white cells") << true;
    }

    void textChangesLeaveNoRemains()
    {
        QFETCH(bool, white);
        PictureWindow window;
        window.resize(200, 100);
        std::unique_ptr<ui::BackgroundCopyLabel> label;
        if (white)
            label = std::make_unique<ui::CWhiteBkgndCStatic>(QStringLiteral("WWWWWWWW"), &window);
        else
            label = std::make_unique<ui::CTransparentCStatic>(QStringLiteral("WWWWWWWW"), &window);
        label->setGeometry(20, 30, 120, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!label->BackgroundCopy().isNull());

        // Goes from wide to narrow and ends on the empty text, so the whole window must equal the
        // picture again and any leftover glyph pixel is counted.
        for (const char* text : {"MMMMMMMMMM", "Speed", "iiii", ""})
            label->setText(QString::fromLatin1(text));
        QImage image = window.grab().toImage();
        QCOMPARE(DiffersFromPicture(image, window.rect(), 0), 0);

        label->setText(QStringLiteral("Port"));
        image = window.grab().toImage();
        // A transparent label may put text anywhere in its rectangle; the white one narrows this
        // to its text cells below.
        QRect cells = QRect(label->pos(), label->size());
        if (white) {
            // TextCells() is relative to the label, while the image is relative to the window.
            cells = static_cast<ui::CWhiteBkgndCStatic*>(label.get())->TextCells().translated(label->pos());
            QVERIFY(!cells.isEmpty());
            QVERIFY(cells.width() < label->width());
            // The cells are white wherever the text leaves them.
            QCOMPARE(image.pixelColor(cells.topLeft()), QColor(Qt::white));
            QCOMPARE(image.pixelColor(cells.bottomRight()), QColor(Qt::white));
        }
        QVERIFY(DiffersFromPicture(image, cells, 0) > 0);
        // Everything but the text (or its cells) is the picture.
        QCOMPARE(DiffersFromPicture(image, window.rect(), 0, cells.intersected(window.rect())), 0);
    }

    void theCopyIsNotRefreshedWhenThePictureChanges()
    {
        PictureWindow window;
        window.resize(200, 100);
        ui::CTransparentCStatic label(QString(), &window);
        label.setGeometry(20, 30, 120, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!label.BackgroundCopy().isNull());

        window.shift = 50;
        QImage image = window.grab().toImage();
        // Taken before the later resize and kept at 120 x 24, so it still marks the area of the
        // first copy once the label has grown.
        QRect labelArea(label.pos(), label.size());
        // Around the label the new picture shows; inside it the old one with shift 0 does, as the
        // label paints from its copy.
        QCOMPARE(DiffersFromPicture(image, window.rect(), 50, labelArea), 0);
        QCOMPARE(DiffersFromPicture(image, labelArea, 0), 0);

        // Grown afterwards, the control still paints its first-size copy only; the rest is the window's.
        label.resize(160, 40);
        image = window.grab().toImage();
        QCOMPARE(DiffersFromPicture(image, labelArea, 0), 0);
        QCOMPARE(DiffersFromPicture(image, window.rect(), 50, labelArea), 0);
    }

    void aControlPaintedFirstInsideAGrabStillCopiesThePicture()
    {
        PictureWindow window;
        window.resize(200, 100);
        ui::CTransparentCStatic label(QStringLiteral("Product Name:"), &window);
        label.setGeometry(10, 10, 150, 20);
        // The window is never shown here, so the label's first paint happens during this grab.
        QImage first = window.grab().toImage();
        QVERIFY(!label.BackgroundCopy().isNull());
        label.setText(QString());
        QCOMPARE(DiffersFromPicture(window.grab().toImage(), window.rect(), 0), 0);
        // Proves that the label drew its text in the first grab; otherwise the clean second grab
        // would say nothing about erasing it.
        QVERIFY(DiffersFromPicture(first, QRect(10, 10, 150, 20), 0) > 0);
    }

    void groupBoxDrawsAFrameAndAWhiteTitle()
    {
        PictureWindow window;
        window.resize(240, 140);
        ui::CWhiteBkgndCStatic box(QStringLiteral("Stream Info"), &window);
        box.SetGroupBox(true);
        box.setGeometry(10, 10, 200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage image = window.grab().toImage();
        QRect title = box.TextCells().translated(box.pos());
        // The title starts on the box's top row but to the right of its left edge, which leaves
        // room for the frame's corner.
        QVERIFY(title.top() == 10 && title.left() > 10);
        QCOMPARE(image.pixelColor(title.topLeft()), QColor(Qt::white));
        // The frame's bottom and left edges are drawn; the inside shows the picture.
        QCOMPARE(DiffersFromPicture(image, QRect(12, 109, 196, 1), 0), 196);
        QCOMPARE(DiffersFromPicture(image, QRect(10, 60, 1, 40), 0), 40);
        // Starts four rows under the title and ten columns inside the left edge, clear of both the
        // frame and the white cells.
        QCOMPARE(DiffersFromPicture(image, QRect(20, title.bottom() + 4, 180, 60), 0), 0);
    }
};

TESTSUPPORT_QT_MAIN(StaticsTest)
#include "statics_guitest.moc"
