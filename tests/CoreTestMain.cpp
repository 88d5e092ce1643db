// The core tests' main: the bench thread's event loop needs an application object.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    // A test's runs, manual work and settings live in folders of this process's own, unless
    // the test sets its own: never among the records or the bench.conf of the account
    // running the tests, and never shared with another test running beside it.
    QTemporaryDir state;
    QTemporaryDir config;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
