// The core tests' main: the bench thread's event loop needs an application object.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    // A test's runs and manual work are recorded where the test says, and otherwise in a
    // folder of this process's own: never among the records of the account's own bench.
    QTemporaryDir state;
    if (qEnvironmentVariableIsEmpty("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
