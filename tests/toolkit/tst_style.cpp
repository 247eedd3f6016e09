#include "StablePaletteStyle.h"
#include "TComboBox.h"
#include "TestSupport.h"

#include <QPainter>
#include <QStyleFactory>
#include <QtTest>

#include <set>

namespace {

// The base style under test: it notes the palette cache key of every arrow it is asked to draw,
// the key its own pixmap cache goes by.
class ArrowRecorder : public QProxyStyle {
public:
    ArrowRecorder() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_IndicatorArrowDown)
            keys.push_back(option->palette.cacheKey());
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    mutable std::vector<qint64> keys;
};

QPalette Coloured(const QColor &button)
{
    QPalette palette;
    palette.setColor(QPalette::Button, button);
    return palette;
}

} // namespace

class StyleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }

    // Palettes of equal colours reach the base style as one palette; others as they are.
    void equalColoursOneKey_data()
    {
        QTest::addColumn<QPalette>("first");
        QTest::addColumn<QPalette>("second");
        QTest::addColumn<bool>("sameKey");
        const QPalette black = Coloured(Qt::black);
        QPalette inactive = Coloured(Qt::black);
        inactive.setCurrentColorGroup(QPalette::Inactive);
        QTest::newRow("equal colours, another palette") << black << Coloured(Qt::black) << true;
        QTest::newRow("copies of one palette") << black << black << true;
        QTest::newRow("other colours") << black << Coloured(Qt::white) << false;
        QTest::newRow("equal colours, another current group") << black << inactive << false;
    }

    void equalColoursOneKey()
    {
        QFETCH(QPalette, first);
        QFETCH(QPalette, second);
        QFETCH(bool, sameKey);
        auto *recorder = new ArrowRecorder;
        StablePaletteStyle style(recorder);
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        QStyleOption option;
        option.rect = QRect(0, 0, 16, 16);
        for (const QPalette &palette : {first, second}) {
            option.palette = palette;
            style.drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter);
        }
        QCOMPARE(recorder->keys.size(), std::size_t(2));
        QCOMPARE(recorder->keys[0] == recorder->keys[1], sameKey);
    }

    // The day list under a style sheet like the main window's: however often it is painted (a
    // caret blink, a new item), its arrow is asked for with one palette, so the base style finds
    // the pixmap it cached the first time.
    void styledComboBoxArrowKeepsItsKey()
    {
        auto *recorder = new ArrowRecorder;
        QApplication::setStyle(new StablePaletteStyle(recorder));
        {
            TComboBox days;
            days.addItems({QStringLiteral("понедельник"), QStringLiteral("вторник")});
            days.setGeometry(0, 0, 145, 28);
            days.setStyleSheet(QStringLiteral(
                "QComboBox { color: #00ff00; background-color: #000000; border: 2px inset #c0c0c0; }"));
            for (int i = 0; i < 10; ++i) {
                days.setCurrentIndex(i % 2);
                days.grab();
            }
        }
        // Read before the style goes: setting another one deletes it, and the recorder with it.
        const std::size_t draws = recorder->keys.size();
        const std::set<qint64> keys(recorder->keys.begin(), recorder->keys.end());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY2(draws >= 10, "the arrow is drawn at each paint");
        QCOMPARE(keys.size(), std::size_t(1));
    }
};

MORVIK_TEST_MAIN(StyleTest)

#include "tst_style.moc"
