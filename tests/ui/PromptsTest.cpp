// The file choosers, offscreen: what they keep, where they open, and the folders of the
// system they stay out of.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <semaphore>
#include <thread>

#include "tests/ScopedEnv.h"
#include "ui/CPlainIconProvider.h"
#include "ui/CQtPrompts.h"
#include "ui/CSystemFolderFilter.h"

namespace {

class PromptsTest : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString home;
    QString documents;
    std::unique_ptr<ScopedEnv> homeVariable;
    std::unique_ptr<ScopedEnv> configVariable;

    // Opens the chooser asked for in folder; act does what the operator does with it and
    // must close it. Message boxes that follow are answered with OK.
    QString Choose(CQtPrompts& prompts, const QString& folder,
                   const std::function<void(QFileDialog&)>& act, bool save = false) {
        QTimer::singleShot(0, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(chooser != nullptr);
            act(*chooser);
        });
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->accept();
            }
        });
        boxes.start(10);
        const CPrompts::FileChoice choice{
            "Load LOG File", folder, "*.log", {"LOG Files (*.log)"}, {}};
        return save ? prompts.ChooseSaveFile(choice) : prompts.ChooseOpenFile(choice);
    }

    static QStringList Listed(QFileDialog& chooser) {
        auto* view = chooser.findChild<QAbstractItemView*>("listView");
        QStringList names;
        for (int r = 0; view && r < view->model()->rowCount(view->rootIndex()); ++r) {
            names << view->model()->index(r, 0, view->rootIndex()).data().toString();
        }
        return names;
    }

private slots:
    void init() {
        home = root.filePath("home");
        documents = home + "/Documents";
        QVERIFY(QDir().mkpath(documents));
        QVERIFY(QDir().mkpath(home + "/.config"));
        homeVariable = std::make_unique<ScopedEnv>("HOME", QFile::encodeName(home));
        configVariable =
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    }
    void cleanup() {
        configVariable.reset();
        homeVariable.reset();
        QDir(home).removeRecursively();
    }

    // A chooser reads nothing of the user's Qt settings and writes nothing back: the
    // folder an earlier program left there is not where it opens, nor in its history.
    void keepsNoStateInTheUsersSettings() {
        const QString conf = home + "/.config/QtProject.conf";
        const QByteArray earlier =
            "[FileDialog]\nhistory=file:///proc\nlastVisited=file:///proc\nviewMode=Detail\n";
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        const QString folder = root.filePath("sequences");
        QVERIFY(QDir().mkpath(folder));
        QFile(folder + "/a.log").open(QIODevice::WriteOnly);

        CQtPrompts prompts(nullptr);
        QString opened;
        QStringList history;
        const QString chosen = Choose(prompts, folder, [&](QFileDialog& chooser) {
            opened = chooser.directory().absolutePath();
            history = chooser.history();
            chooser.selectFile(folder + "/a.log");
            static_cast<QDialog&>(chooser).accept();
        });
        QCOMPARE(chosen, folder + "/a.log");
        QCOMPARE(opened, folder);
        QVERIFY2(history.filter("/proc").isEmpty(), qPrintable(history.join(' ')));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
        QCOMPARE(QDir(home + "/.config").entryList(QDir::Files), QStringList{"QtProject.conf"});
    }

    void opensAtTheLastFileChosenElseDocuments_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a folder of the operator's") << root.filePath("sequences") << true;
        QTest::newRow("none") << QString() << false;
        QTest::newRow("the program's own") << QCoreApplication::applicationDirPath() << false;
        QTest::newRow("missing") << root.filePath("gone") << false;
        QTest::newRow("inside /proc") << QString("/proc/self") << false;
        QTest::newRow("a file, not a folder") << root.filePath("sequences/a.log") << false;
    }
    void opensAtTheLastFileChosenElseDocuments() {
        QFETCH(QString, folder);
        QFETCH(bool, kept);
        QVERIFY(QDir().mkpath(root.filePath("sequences")));
        QFile(root.filePath("sequences/a.log")).open(QIODevice::WriteOnly);
        CQtPrompts prompts(nullptr);
        QCOMPARE(prompts.FirstFolder(folder), kept ? folder : documents);

        // Once a file is chosen somewhere, that folder takes the place of documents.
        const QString masks = root.filePath("masks");
        QVERIFY(QDir().mkpath(masks));
        QFile(masks + "/ring.bmp").open(QIODevice::WriteOnly);
        QString opened;
        Choose(prompts, QString(), [&](QFileDialog& chooser) {
            opened = chooser.directory().absolutePath();
            chooser.selectFile(masks + "/ring.bmp");
            static_cast<QDialog&>(chooser).accept();
        });
        QCOMPARE(opened, documents);
        QCOMPARE(prompts.FirstFolder(folder), kept ? folder : masks);
    }

    void neverEntersTheSystemsFolders() {
        CQtPrompts prompts(nullptr);
        QStringList listed;
        QString afterEntering;
        const QString chosen = Choose(prompts, "/", [&](QFileDialog& chooser) {
            QTRY_VERIFY(Listed(chooser).contains("tmp"));
            listed = Listed(chooser);
            // Sent there as a path typed in full: nothing of it shows, and it goes back.
            chooser.setDirectory("/proc");
            QTRY_COMPARE(chooser.directory().absolutePath(), QString("/"));
            afterEntering = chooser.directory().absolutePath();
            // Typed in full, a file there is refused with a message.
            chooser.findChild<QLineEdit*>("fileNameEdit")->setText("/proc/self/status");
            static_cast<QDialog&>(chooser).accept();
        });
        for (const char* system : {"proc", "sys", "dev"}) {
            QVERIFY2(!listed.contains(system), qPrintable(listed.join(' ')));
        }
        QCOMPARE(afterEntering, QString("/"));
        QCOMPARE(chosen, QString());
    }

    // Shown with Qt's own icons, /proc holds up the window for good: they read /proc/kmsg.
    void theFilterShowsNothingInsideThem() {
        CPlainIconProvider icons;
        QFileSystemModel files;
        files.setIconProvider(&icons);
        CSystemFolderFilter filter;
        filter.setSourceModel(&files);
        const QModelIndex proc = files.setRootPath("/proc");
        QTRY_VERIFY(files.rowCount(proc) > 0);
        QVERIFY(!filter.mapFromSource(proc).isValid());
        for (int r = 0; r < files.rowCount(proc); ++r) {
            QVERIFY(!filter.mapFromSource(files.index(r, 0, proc)).isValid());
        }
        const QModelIndex tmp = files.setRootPath(root.path());
        QTRY_VERIFY(files.rowCount(tmp) > 0);
        QCOMPARE(filter.rowCount(filter.mapFromSource(tmp)), files.rowCount(tmp));
    }

    void systemPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("system");
        QTest::newRow("/proc") << "/proc" << true;
        QTest::newRow("a file in /proc") << "/proc/kmsg" << true;
        QTest::newRow("/sys below") << "/sys/class" << true;
        QTest::newRow("/dev") << "/dev/" << true;
        QTest::newRow("dotted into /dev") << "/tmp/../dev/null" << true;
        QTest::newRow("a name that begins alike") << "/devices" << false;
        QTest::newRow("/tmp") << "/tmp" << false;
        QTest::newRow("empty") << "" << false;
    }
    void systemPaths() {
        QFETCH(QString, path);
        QFETCH(bool, system);
        QCOMPARE(CSystemFolderFilter::IsSystemPath(path), system);
    }

    void aLinkIntoTheSystemsFoldersCountsAsThem() {
        const QString link = root.filePath("kernel");
        QVERIFY(QFile::link("/proc", link));
        QVERIFY(CSystemFolderFilter::IsSystemPath(link));
        QVERIFY(CSystemFolderFilter::IsSystemPath(link + "/self"));
        CQtPrompts prompts(nullptr);
        QCOMPARE(prompts.FirstFolder(link), documents);
        QStringList listed;
        Choose(prompts, root.path(), [&](QFileDialog& chooser) {
            QTRY_VERIFY(Listed(chooser).contains("home"));
            listed = Listed(chooser);
            chooser.reject();
        });
        QVERIFY2(!listed.contains("kernel"), qPrintable(listed.join(' ')));
    }

    // The work of a LOAD, a SAVE or a mask's turn runs beside the window thread, which
    // meanwhile goes on taking its events: here the one that lets the work finish.
    void busyWorkRunsBesideTheWindowWhileItTakesItsEvents() {
        CQtPrompts prompts(nullptr);
        QObject window;
        std::binary_semaphore release{0};
        std::thread::id worker;
        bool released = false;
        prompts.Busy([&] {
            worker = std::this_thread::get_id();
            QMetaObject::invokeMethod(
                &window, [&] { release.release(); }, Qt::QueuedConnection);
            // A guard, not a measurement: a window that stopped taking events fails here
            // instead of hanging.
            released = release.try_acquire_for(std::chrono::seconds(60));
        });
        QVERIFY(worker != std::this_thread::get_id());
        QVERIFY(released);
    }
};

}  // namespace

QTEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
