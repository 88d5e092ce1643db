#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/DeviceAccess.h"

namespace {

// A group other than root's, to give a device file to.
gid_t SomeGroup() {
    if (::getegid() != 0) {
        return ::getegid();
    }
    ::setgrent();
    gid_t found = 0;
    while (const group* g = ::getgrent()) {
        if (g->gr_gid != 0) {
            found = g->gr_gid;
            break;
        }
    }
    ::endgrent();
    return found;
}

// The hint names the group that gives access to the device itself, where it has one:
// the usual group of such devices is only a guess.
TEST(DeviceAccess, NamesTheGroupThatOwnsTheDevice) {
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB0");
    QFile(device).open(QIODevice::WriteOnly);
    const gid_t gid = SomeGroup();
    ASSERT_NE(gid, 0u);
    ASSERT_EQ(::chown(device.toLocal8Bit().constData(), -1, gid), 0);
    const QString name = QString::fromLocal8Bit(::getgrgid(gid)->gr_name);
    const struct {
        QString path;
        mode_t mode;
        QString group;
    } cases[] = {
        {device, 0660, name},
        {device, 0620, "dialout"},  // the group may not read it: not the one to join
        {dir.filePath("ttyUSB1"), 0, "dialout"},
    };
    for (const auto& c : cases) {
        ::chmod(device.toLocal8Bit().constData(), c.mode);
        EXPECT_EQ(DeviceAccess::GroupFor(c.path, "dialout"), c.group) << c.mode;
    }
}

}  // namespace
