#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "platform/CPpdevPort.h"
#include "tests/ScopedEnv.h"

namespace {

TEST(PpdevPort, ADeviceThatIsMissingOrNoParallelPortFailsCleanly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file where the device should be, as a mistyped ZELK_LPT1 could name.
    const QString plain = dir.filePath("notaport");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Nothing by the first name exists, so ENOENT. The plain file opens but rejects device
    // requests, so ENOTTY. A directory cannot be opened for writing, so EISDIR.
    const struct {
        QString path;
        int error;
    } cases[] = {{dir.filePath("parport0"), ENOENT}, {plain, ENOTTY}, {dir.path(), EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CPpdevPort port(c.path);
        EXPECT_EQ(port.Open(), c.error);
        // A marker value: a failed read must leave the caller's variable as it was.
        quint8 value = 0x5A;
        EXPECT_EQ(port.Read(CParallelPort::kLpt1Status, value), EBADF);
        EXPECT_EQ(value, 0x5A);
        EXPECT_EQ(port.Write(CParallelPort::kLpt1Data, 0), EBADF);
    }
    EXPECT_EQ(QFile(plain).size(), 0);
}

TEST(PpdevPort, Lpt1ComesFromTheEnvironment) {
    ScopedEnv lpt1("ZELK_LPT1", "parport-under-test");
    EXPECT_EQ(CPpdevPort::Lpt1()->DevicePath(), QString("parport-under-test"));
    lpt1.Unset();
    EXPECT_EQ(CPpdevPort::Lpt1()->DevicePath(), QString("/dev/parport0"));
    // Set but empty: the bench has no foot switch, and no default port is tried.
    lpt1.Set("");
    EXPECT_EQ(CPpdevPort::Lpt1(), nullptr);
}

}  // namespace
