#include "Resources.h"

#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <QtEndian>
#include <QtTest>

namespace {

// The drawings, written down from the pixel tables rather than taken from the generator: '#' is the ink.
const QStringList checkMarkTable = {
    "..........",
    "........##",
    ".......##.",
    "..#...##..",
    ".##..##...",
    ".##.##....",
    ".####.....",
    ".###......",
    ".##.......",
    "..........",
};

const QStringList backArrowTable = {
    "................",
    "................",
    "................",
    "................",
    "........####....",
    "..#...##....#...",
    "..##.#.......#..",
    "..###........#..",
    "..####.......#..",
    "..#####.....#...",
    "............#...",
    "................",
    "................",
    "................",
    "................",
    "................",
};

const QRgb black = qRgb(0, 0, 0);
const QRgb silver = qRgb(192, 192, 192);
const QRgb navy = qRgb(0, 0, 128);
const QRgb magenta = qRgb(255, 0, 255);

QStringList warnings;

void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << message;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

quint16 u16(const QByteArray &data, int at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 u32(const QByteArray &data, int at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// Where the image differs from the table, as "row r, column c" counted from 1 like the tables; empty if it does not.
QString firstDifference(const QImage &image, const QStringList &table, QRgb ink, QRgb paper)
{
    for (int y = 0; y < table.size(); ++y) {
        for (int x = 0; x < table[y].size(); ++x) {
            const QRgb expected = table[y][x] == '#' ? ink : paper;
            const QRgb actual = image.pixel(x, y);
            if (actual != expected)
                return QString("row %1, column %2: #%3 instead of #%4")
                    .arg(y + 1).arg(x + 1).arg(actual, 8, 16, QChar('0')).arg(expected, 8, 16, QChar('0'));
        }
    }
    return {};
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        warnings.clear();
        qInstallMessageHandler(recordWarnings);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void bitmaps_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<int>("bitsPerPixel");
        QTest::addColumn<QRgb>("ink");
        QTest::addColumn<QRgb>("paper");

        QTest::newRow("check mark") << CheckMarkImage() << ":/morvik/checkmark.bmp" << checkMarkTable << 4 << black
                                    << silver;
        QTest::newRow("back arrow") << BackArrowImage() << ":/morvik/backarrow.bmp" << backArrowTable << 8 << navy
                                    << magenta;
    }

    void bitmaps()
    {
        QFETCH(QImage, image);
        QFETCH(QString, file);
        QFETCH(QStringList, table);
        QFETCH(int, bitsPerPixel);
        QFETCH(QRgb, ink);
        QFETCH(QRgb, paper);
        const int side = table.size();

        QCOMPARE(image.size(), QSize(side, side));
        const QString difference = firstDifference(image, table, ink, paper);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // The stored form: a palette bitmap of the stated depth with its full colour table.
        const QByteArray bmp = fileBytes(file);
        QVERIFY(bmp.size() > 54);
        QCOMPARE(bmp.left(2), QByteArray("BM"));
        QCOMPARE(int(u32(bmp, 18)), side);
        QCOMPARE(int(u32(bmp, 22)), side);
        QCOMPARE(int(u16(bmp, 28)), bitsPerPixel);
        QCOMPARE(int(u32(bmp, 30)), 0); // uncompressed
        const int paletteEntries = int(u32(bmp, 10) - 14 - u32(bmp, 14)) / 4;
        QCOMPARE(paletteEntries, 1 << bitsPerPixel);
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QCOMPARE(image.colorCount(), 1 << bitsPerPixel);
    }

    void glyphs_data()
    {
        QTest::addColumn<QPixmap>("glyph");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QRgb>("ink");

        QTest::newRow("check mark") << CheckMarkGlyph() << checkMarkTable << black;
        QTest::newRow("back arrow") << BackArrowGlyph() << backArrowTable << navy;
    }

    void glyphs()
    {
        QFETCH(QPixmap, glyph);
        QFETCH(QStringList, table);
        QFETCH(QRgb, ink);

        const QImage image = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(table.size(), table.size()));
        QVERIFY(image.hasAlphaChannel());
        // Ink stays as it is; the paper, the colour of the bottom-left pixel, is fully see-through.
        const QString difference = firstDifference(image, table, qRgba(qRed(ink), qGreen(ink), qBlue(ink), 255),
                                                   qRgba(0, 0, 0, 0));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void owl()
    {
        const QIcon icon = MainIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
        // Small sizes come from scaling the one image down.
        QCOMPARE(icon.pixmap(16, 16).size(), QSize(16, 16));

        const QImage owl(":/morvik/mainicon.png");
        QCOMPARE(owl.size(), QSize(32, 32));
        QCOMPARE(owl.format(), QImage::Format_Indexed8);
        QCOMPARE(owl.colorCount(), 256);

        // A 1-bit mask: every pixel is either fully drawn or fully clear, and both occur.
        int clear = 0;
        int drawn = 0;
        bool blue = false, white = false, orange = false, pupilBlack = false;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb p = owl.pixel(x, y);
                QVERIFY2(qAlpha(p) == 0 || qAlpha(p) == 255, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                if (qAlpha(p) == 0) {
                    ++clear;
                    continue;
                }
                ++drawn;
                const int r = qRed(p), g = qGreen(p), b = qBlue(p);
                blue |= b > r + 80 && b > g + 40;
                white |= r == 255 && g == 255 && b == 255;
                orange |= r > 200 && g > 90 && g < 180 && b < 60;
                pupilBlack |= r == 0 && g == 0 && b == 0;
            }
        }
        QVERIFY(drawn > 32 * 32 / 2);
        QVERIFY(clear > 0);
        for (const QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
            QCOMPARE(qAlpha(owl.pixel(corner)), 0);
        QVERIFY2(blue && white && orange && pupilBlack, "an owl in blue, white, orange and black");
    }

    void windowsIconMatchesTheOwl()
    {
        const QByteArray ico = fileBytes(MORVIK_RES_DIR "/morvik.ico");
        QVERIFY(ico.size() > 22 + 40);
        QCOMPARE(int(u16(ico, 2)), 1); // an icon, not a cursor
        QCOMPARE(int(u16(ico, 4)), 1); // a single image
        QCOMPARE(int(quint8(ico[6])), 32);
        QCOMPARE(int(quint8(ico[7])), 32);
        QCOMPARE(int(u16(ico, 12)), 8);
        const int image = int(u32(ico, 18));
        QCOMPARE(int(u32(ico, image + 8)), 64);     // colour plane and mask plane
        QCOMPARE(int(u16(ico, image + 14)), 8);     // 256 colours
        QCOMPARE(int(u32(ico, 14)), 40 + 256 * 4 + 32 * 32 + 32 * 4);

        QImageReader reader(MORVIK_RES_DIR "/morvik.ico");
        const QImage fromIco = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!fromIco.isNull(), qPrintable(reader.errorString()));
        const QImage fromPng = QImage(":/morvik/mainicon.png").convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb a = fromIco.pixel(x, y), b = fromPng.pixel(x, y);
                // Clear pixels may carry any colour.
                if (qAlpha(a) != 0 || qAlpha(b) != 0)
                    QVERIFY2(a == b, qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
