// The core tests' main: the bench thread's event loop needs an application object.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
    // Every run and setting a test makes stays in the build tree, never among the records
    // or the bench.conf of the account running the tests; a test that needs its own
    // folders sets them itself.
    for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        const QByteArray folder = QByteArray(ZELK_TEST_HOME) + '/' + variable;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        qputenv(variable, folder);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
