#include "TestSupport.h"
#include <QtTest>
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::GuardWarnings(); }
};
MORVIK_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
