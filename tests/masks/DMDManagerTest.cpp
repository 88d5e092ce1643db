#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <thread>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "masks/CDMDManager.h"
#include "masks/CMaskFile.h"

namespace {

// Keeps the messages in the order they were shown, so a test can compare both their text and their
// number.
class FakeOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override { messages.append(text); }

    CControlTexts texts;
    QStringList messages;
};

// A one-bit BMP of w x h pixels, all off, as a paint program writes it.
QByteArray MonoBmp(int w, int h) {
    // BMP rows are padded to a multiple of four bytes: 1920 pixels give (1920 + 31) / 32 * 4 = 240
    // bytes, and a single pixel would still take 4.
    const int row = (w + 31) / 32 * 4;
    // The 62 bytes are 14 of file header, 40 of info header and 8 for two palette entries. A 1920
    // x 1080 picture comes to 62 + 240 * 1080 = 259262 bytes.
    QByteArray b(62 + row * h, '\0');
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(quint32(b.size()), b.data() + 2);
    qToLittleEndian<quint32>(62, b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<qint32>(w, b.data() + 18);
    qToLittleEndian<qint32>(h, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    qToLittleEndian<quint16>(1, b.data() + 28);
    b[58] = b[59] = b[60] = char(0xff);  // colour 1 white
    return b;
}

class DMDManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store.Init(&owner);
    }
    // The file closes when f goes out of scope, so its bytes are on disk before the caller uses
    // the path. An existing file of that name is truncated first. Without bytes the file is empty,
    // which the store still accepts.
    QString MakeFile(const QString& name, const QByteArray& bytes = {}) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    // Declared before the store, which is given its address in SetUp, so the owner is destroyed
    // after the store.
    FakeOwner owner;
    CDMDManager store;
};

TEST_F(DMDManagerTest, SamePathTwiceTakesOneSlotAndIsNotOpenedAgain) {
    const QString path = MakeFile("ring.bmp");
    EXPECT_EQ(store.AddMask(path), 1);
    ASSERT_TRUE(QFile::remove(path));
    // With the file gone, a 1 and no message show that the path was answered from its slot.
    EXPECT_EQ(store.AddMask(path), 1);
    EXPECT_EQ(store.Count(), 1);
    EXPECT_EQ(store.ShowMask(path), 1);
    EXPECT_TRUE(owner.messages.isEmpty());
}

TEST_F(DMDManagerTest, MissingFileShowsItsNameAndLeavesTheSlotFree) {
    // The message holds just the last part of the path. A folder counts as no file, and an empty
    // path gives an empty name.
    const struct {
        QString path;
        QString message;
    } cases[] = {{dir.filePath("name.bmp"), "No File: name.bmp"},
                 {"name.bmp", "No File: name.bmp"},
                 {"", "No File: "},
                 {dir.path(), "No File: " + QDir(dir.path()).dirName()}};
    for (const auto& c : cases) {
        owner.messages.clear();
        EXPECT_EQ(store.AddMask(c.path), 0) << c.path.toStdString();
        EXPECT_EQ(owner.messages, QStringList{c.message});
        EXPECT_EQ(store.Count(), 0);
    }
    EXPECT_EQ(store.AddMask(MakeFile("name.bmp")), 1);
    EXPECT_EQ(store.Count(), 1);
    // An empty path must not match a slot that has nothing in it.
    EXPECT_EQ(store.ShowMask(""), 0);
    EXPECT_EQ(store.ReloadMask(""), 0);
}

TEST_F(DMDManagerTest, FullAfterTheLastSlot) {
    MakeFile("m.bmp");
    // Distinct texts naming the same file fill the store as distinct masks.
    QString first;
    for (int i = 0; i < CDMDManager::MAX_MASKS; ++i) {
        // The pair (i % 50, i / 50) differs for each i, so no text repeats. For i = 0 the tail is
        // "/m.bmp"; for i = 51 it is "//./m.bmp". The system resolves them all to the same file,
        // so one file is enough.
        const QString path =
            dir.path() + QString(i % 50 + 1, u'/') + QString("./").repeated(i / 50) + "m.bmp";
        if (first.isEmpty())
            first = path;
        ASSERT_EQ(store.AddMask(path), 1) << i;
    }
    EXPECT_TRUE(store.IsFull());
    // The file exists, so the 0 comes from the full store. A path already registered still gets 1,
    // because it needs no new slot.
    EXPECT_EQ(store.AddMask(MakeFile("other.bmp")), 0);
    EXPECT_EQ(store.AddMask(first), 1);
    EXPECT_TRUE(owner.messages.isEmpty());
    EXPECT_EQ(store.Count(), CDMDManager::MAX_MASKS);
}

TEST_F(DMDManagerTest, ReloadAfterDeletionForgetsThePath) {
    const QString path = MakeFile("a.bmp");
    EXPECT_EQ(store.AddMask(path), 1);
    EXPECT_EQ(store.ReloadMask(path), 1);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(store.ShowMask(path), 1);
    // The failed reload speaks once and drops the path. The second reload below finds nothing
    // registered and returns 0 silently, so the message count stays at 1.
    EXPECT_EQ(store.ReloadMask(path), 0);
    EXPECT_EQ(owner.messages, QStringList{"No File: a.bmp"});
    EXPECT_EQ(store.ShowMask(path), 0);
    EXPECT_EQ(store.ReloadMask(path), 0);
    EXPECT_EQ(owner.messages.size(), 1);
    // Back again, it takes a new slot.
    MakeFile("a.bmp");
    EXPECT_EQ(store.AddMask(path), 1);
    // The forgotten slot is still counted and is not used again, which makes this 2 rather than 1.
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.ReloadMask(dir.filePath("unknown.bmp")), 0);
}

// A mask that Reload MASK let go of, its file gone, is taken back when the file is there
// whole again, without a word, in a slot of its own; any other path is left alone.
TEST_F(DMDManagerTest, AFileBackIsTakenAgainOnlyWhereReloadLetItGo) {
    const QByteArray whole = MonoBmp(64, 64);
    const struct {
        const char* name;
        bool added;
        bool letGo;
        std::vector<QByteArray> writes;  // the file as each notice finds it; empty: none
        bool addedAgainByHand;
        int back;  // FileBack at the last notice
        int shown;
        int count;
    } cases[] = {
        {"back whole", true, true, {whole}, false, 1, 1, 2},
        {"a copy under way, then whole", true, true, {whole.first(100), whole}, false, 1, 1, 2},
        {"still cut off", true, true, {whole.first(100)}, false, 0, 0, 1},
        {"not back", true, true, {{}}, false, 0, 0, 1},
        {"ADD MASK took it back first", true, true, {whole}, true, 0, 1, 2},
        {"never let go", true, false, {whole}, false, 0, 1, 1},
        {"never added", false, false, {whole}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDMDManager store;
        FakeOwner owner;
        store.Init(&owner);
        QStringList told;
        store.OnRegistered([&told](const QString& path) { told << path; });
        const QString path = MakeFile(QString(c.name) + ".bmp", whole);
        if (c.added) {
            ASSERT_EQ(store.AddMask(path), 1);
        }
        if (c.letGo) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_EQ(store.ReloadMask(path), 0);
        }
        if (c.addedAgainByHand) {
            MakeFile(QString(c.name) + ".bmp", whole);
            ASSERT_EQ(store.AddMask(path), 1);
        }
        owner.messages.clear();
        told.clear();
        int back = -1;
        for (const QByteArray& bytes : c.writes) {
            if (!bytes.isEmpty()) {
                MakeFile(QString(c.name) + ".bmp", bytes);
            }
            back = store.FileBack(path);
        }
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(store.ShowMask(path), c.shown);
        EXPECT_EQ(store.Count(), c.count);
        EXPECT_EQ(told, c.back == 1 ? QStringList{path} : QStringList{});
        EXPECT_TRUE(owner.messages.isEmpty()) << owner.messages.join('\n').toStdString();
        // Taken once: a later notice of the same file changes nothing.
        EXPECT_EQ(store.FileBack(path), 0);
        QFile::remove(path);
    }
}

// A file whose rows end before its header says they do would show rows it never held.
TEST_F(DMDManagerTest, RefusesACutOffOrTooLargeMask) {
    const QByteArray whole = MonoBmp(1920, 1080);
    // The cut file keeps a header that promises 259262 bytes but holds 257262. The large one needs
    // just its first 200 bytes, since its declared size of 81 megapixels is enough to refuse it.
    const struct {
        const char* name;
        QByteArray bytes;
        int result;
    } cases[] = {
        {"whole.bmp", whole, 1},
        {"cut.bmp", whole.first(whole.size() - 2000), 0},
        {"header.bmp", whole.first(40), 0},
        {"large.bmp", MonoBmp(9000, 9000).first(200), 0},
    };
    for (const auto& c : cases) {
        owner.messages.clear();
        const QString path = MakeFile(c.name, c.bytes);
        EXPECT_EQ(store.AddMask(path), c.result) << c.name;
        EXPECT_EQ(store.ShowMask(path), c.result) << c.name;
        // The expected text comes from the same check on the same file, so this test does not
        // depend on the wording. value(0) gives an empty string when no message was shown.
        const CMaskFile file = CMaskFile::Check(path);
        EXPECT_EQ(owner.messages, c.result == 1 ? QStringList{} : QStringList{file.RefusalText()})
            << c.name;
        EXPECT_TRUE(c.result == 1 || owner.messages.value(0).contains(c.name)) << c.name;
    }
    EXPECT_EQ(store.Count(), 1);

    // Cut off after it was added: Reload says so, and the slot forgets it.
    owner.messages.clear();
    const QString path = dir.filePath("whole.bmp");
    // Rewriting under the same name leaves the header whole and the rows short, so the reload has
    // to read the file again to notice.
    MakeFile("whole.bmp", whole.first(1000));
    EXPECT_EQ(store.ReloadMask(path), 0);
    EXPECT_EQ(owner.messages, QStringList{CMaskFile::Check(path).RefusalText()});
    EXPECT_EQ(store.ShowMask(path), 0);
}

TEST_F(DMDManagerTest, LetterCaseMakesADifferentMask) {
    const QString lower = MakeFile("a.bmp");
    const QString upper = MakeFile("A.bmp");
    EXPECT_EQ(store.AddMask(lower), 1);
    // The lookup compares the path text exactly, so the upper-case name stays unknown until it is
    // added itself.
    EXPECT_EQ(store.ShowMask(upper), 0);
    EXPECT_EQ(store.AddMask(upper), 1);
    EXPECT_EQ(store.Count(), 2);
}

// The projector prepares a mask's picture whenever the store has just found its file:
// a new path, the same path again (LOAD, ADD MASK, Replace; its file may have been
// rewritten) and a reload that finds it. A failure tells no one.
TEST_F(DMDManagerTest, TellsOfEveryPathItHasJustFound) {
    QStringList told;
    // The callback holds a reference to a local list while the store belongs to the fixture, so
    // nothing may register a mask after this body ends.
    store.OnRegistered([&](const QString& path) { told.append(path); });
    const QString a = MakeFile("a.bmp");
    const QString b = MakeFile("b.bmp");
    EXPECT_EQ(store.AddMask(a), 1);
    EXPECT_EQ(store.AddMask(b), 1);
    EXPECT_EQ(store.AddMask(a), 1);
    EXPECT_EQ(store.ReloadMask(b), 1);
    EXPECT_EQ(store.AddMask(dir.filePath("missing.bmp")), 0);
    ASSERT_TRUE(QFile::remove(b));
    EXPECT_EQ(store.ReloadMask(b), 0);
    EXPECT_EQ(store.ReloadMask(dir.filePath("unknown.bmp")), 0);
    // The four entries are the two first adds, the repeated add of a and the reload of b. The
    // missing file, the failed reload and the unknown path add none.
    EXPECT_EQ(told, (QStringList{a, b, a, b}));
    // A path whose reload failed is no longer among the registered ones.
    EXPECT_EQ(store.Paths(), QStringList{a});
}

TEST(DMDManager, NothingBeforeInit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bmp");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    CDMDManager store;
    // The file exists, so the 0 can only come from the store not having been initialised.
    EXPECT_EQ(store.AddMask(path), 0);
    EXPECT_EQ(store.ShowMask(path), 0);
}

// The runner looks masks up from the bench thread while the window adds and reloads.
TEST_F(DMDManagerTest, LookUpsFromAnotherThreadWhileAdding) {
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        paths.append(MakeFile(QString("m%1.bmp").arg(i)));
    }
    std::atomic<bool> stop = false;
    std::atomic<int> seen = 0;
    // The list of paths is complete before this thread starts, so the two threads contend for the
    // store alone.
    std::thread bench([&] {
        while (!stop) {
            for (const QString& p : paths) {
                // The sum depends on timing and is not checked; the test is about the lookups
                // running during the changes.
                seen += store.ShowMask(p);
            }
        }
    });
    for (const QString& p : paths) {
        // EXPECT rather than ASSERT: an early return would destroy a thread that has not been
        // joined, which ends the process.
        EXPECT_EQ(store.AddMask(p), 1);
        EXPECT_EQ(store.ReloadMask(p), 1);
    }
    stop = true;
    bench.join();
    for (const QString& p : paths) {
        EXPECT_EQ(store.ShowMask(p), 1);
    }
}

}  // namespace
