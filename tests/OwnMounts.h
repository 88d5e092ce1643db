#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

// A small filesystem of the test's own, for what only a real one shows (a disk that
// fills, a folder that is read-only to root too). The test runs again in a child that has
// a mount namespace of its own (unshare -m), so that nothing it mounts is seen outside
// it, not even by the rest of the suite; where the system gives no such namespace (not
// root, a locked-down container), it skips and says why.
//
//   TEST(Suite, Name) {
//       if (!OwnMounts::InChild()) { OwnMounts::RunInChild(); return; }
//       OwnMounts::Tmpfs disk("size=32k");
//       ...
//   }
namespace OwnMounts {

constexpr const char* kVariable = "TEST_OWN_MOUNTS_CHILD";

inline bool InChild() {
    return qEnvironmentVariableIsSet(kVariable);
}

// Runs the current test alone in the child and fails when it fails there.
inline void RunInChild() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a filesystem of the test's own needs root (unshare -m)";
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kVariable, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        "unshare",
        {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath(),
         QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    // Only a guard against a hang: the child ends by itself.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (output.startsWith("unshare:")) {
        GTEST_SKIP() << "no mount namespace here: " << output.toStdString();
    }
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// A tmpfs on a scratch folder of the child's, taken down again when the guard goes.
class Tmpfs {
public:
    explicit Tmpfs(const char* options) {
        mounted = ::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", 0, options) == 0;
        EXPECT_TRUE(mounted) << "cannot mount a tmpfs in the test's own namespace";
    }
    ~Tmpfs() {
        if (mounted) {
            ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Mounted() const { return mounted; }
    QString Path() const { return dir.path(); }
    QString FilePath(const QString& name) const { return dir.filePath(name); }
    bool MakeReadOnly() const {
        return ::mount(nullptr, dir.path().toLocal8Bit().constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir dir;
    bool mounted = false;
};

}  // namespace OwnMounts
