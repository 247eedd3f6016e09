#include "TestSupport.h"
#include <QtTest>
class ControlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }
};
MORVIK_TEST_MAIN(ControlsTest)
#include "tst_controls.moc"
