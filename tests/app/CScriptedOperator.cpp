/*
 * Drives the program from a test in another process: command lines come in on standard input, and
 * what happened or what a control shows goes out as lines on standard output. A notifier hands
 * arriving bytes to ReadCommands, which queues each whole line for Execute; that finds its widget
 * through Control and acts on it as a user would. Separately, an event filter on the application
 * reports windows as they appear and dismisses plain message boxes. It must be created after the
 * QApplication and before the main window is shown, or "ready" is missed.
 */
#include "tests/app/CScriptedOperator.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Keeps a reply on one line, since the reader splits at line ends: a two-line box text arrives
// with a backslash and an n where it broke.
QByteArray OneLine(const QString& text) {
    return text.toUtf8().replace('\n', "\\n");
}

}  // namespace

CScriptedOperator::CScriptedOperator(QObject* parent) : QObject(parent) {
    input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input, &QSocketNotifier::activated, this, &CScriptedOperator::ReadCommands);
    qApp->installEventFilter(this);
}

void CScriptedOperator::Say(const QByteArray& line) {
    const QByteArray out = line + '\n';
    // Straight to the descriptor, with no buffer between, so a test waiting for this line gets it
    // without a flush.
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, out.constData(), out.size());
}

void CScriptedOperator::ReadCommands() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input the descriptor stays readable, so a notifier left enabled would fire
        // again and again.
        input->setEnabled(false);  // the test closed its end
        return;
    }
    // A read may end in the middle of a line. After "click 10\nsho" the first command is queued
    // and "sho" stays in pending until its rest arrives.
    pending.append(buffer, n);
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        // Each from the event loop, so that a command that opens a modal box (a close
        // that asks) leaves the next command, its answer, free to run inside that box.
        QMetaObject::invokeMethod(
            this, [this, line] { Execute(line); }, Qt::QueuedConnection);
    }
}

QWidget* CScriptedOperator::Window() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("CZELK_LiteDlg")) {
            return w;
        }
    }
    return nullptr;
}

QWidget* CScriptedOperator::Control(int id) const {
    // A dialog open over the window (the projector's) takes the operator's hands first;
    // its controls carry their numbers as their names.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && !modal->inherits("CZELK_LiteDlg")) {
        // A number the modal dialog does not have falls through to the main window.
        if (auto* own = modal->findChild<QWidget*>(QString::number(id))) {
            return own;
        }
    }
    QWidget* control = nullptr;
    if (QWidget* window = Window()) {
        // Called by name through the meta-object, so the window's Control must be invokable. The
        // direct connection makes the result available on return; if the call fails, control stays
        // null.
        QMetaObject::invokeMethod(window, "Control", Qt::DirectConnection,
                                  Q_RETURN_ARG(QWidget*, control), Q_ARG(int, id));
    }
    return control;
}

// A missing or unreadable number becomes 0, and an action whose control is absent or of another
// kind does nothing and sends no reply.
void CScriptedOperator::Execute(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    const QByteArray verb = words.value(0);
    const int id = words.value(1).toInt();
    if (verb == "click") {
        if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
            button->click();
        }
    } else if (verb == "type") {
        if (auto* field = qobject_cast<QLineEdit*>(Control(id))) {
            field->setFocus();
            field->selectAll();
            // The search starts at 5, past "type ", and so finds the space after the number: in
            // "type 12 a b" it is at 7, and "a b" is typed, inner spaces kept. The selection made
            // before lets it replace the old text.
            QTest::keyClicks(field, QString::fromUtf8(line.mid(line.indexOf(' ', 5) + 1)));
        }
    } else if (verb == "select") {
        if (auto* list = qobject_cast<QComboBox*>(Control(id))) {
            list->setCurrentIndex(words.value(2).toInt());
        } else if (auto* rows = qobject_cast<QListWidget*>(Control(id))) {
            rows->setCurrentRow(words.value(2).toInt());
        }
    } else if (verb == "key" && words.value(1) == "Escape") {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Window();
        if (target != nullptr) {
            QTest::keyClick(target, Qt::Key_Escape);
        }
    } else if (verb == "closebox") {
        // As the window manager sends it: to the window, which hands it to the dialog.
        if (QWidget* window = Window(); window && window->windowHandle()) {
            QCloseEvent close;
            QCoreApplication::sendEvent(window->windowHandle(), &close);
        }
    } else if (verb == "menu") {
        if (QWidget* control = Control(id)) {
            const QPoint middle = control->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Mouse, middle, control->mapToGlobal(middle));
            QApplication::sendEvent(control, &menu);
        }
    } else if (verb == "show") {
        // What the control shows, and its tooltip.
        QWidget* control = Control(id);
        QString text;
        if (auto* group = qobject_cast<QGroupBox*>(control)) {
            text = group->title();
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            text = button->text();
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            text = label->text();
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            text = field->text();
        }
        // Replies even when the control is missing, with both parts empty, so the test is not left
        // waiting.
        Say("shown " + words.value(1) + ' ' + OneLine(text) + " | " +
            OneLine(control != nullptr ? control->toolTip() : QString()));
    } else if (verb == "color") {
        // Away from a caption's text, inside any frame the style draws.
        QWidget* control = Control(id);
        const QImage picture = control != nullptr ? control->grab().toImage() : QImage();
        // An 80 by 24 picture is sampled at (76, 12). Without a control the picture is empty, the
        // point falls outside it, and the reply is "none".
        const QPoint at(picture.width() - 4, picture.height() / 2);
        Say("color " + words.value(1) + ' ' +
            (picture.valid(at) ? picture.pixelColor(at).name().toLatin1() : QByteArray("none")));
    } else if (verb == "answer") {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Any word but "yes" presses No.
            box->button(words.value(1) == "yes" ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    } else {
        Say("unknown " + line);
    }
}

// Returns false on every path: it only watches, and the widget still gets its show event.
bool CScriptedOperator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) {
        return false;
    }
    if (static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        Say("popup " + QByteArray(watched->metaObject()->className()));
        return false;
    }
    // Tested before QDialog, because a message box is one too and would be reported as a plain
    // dialog.
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        // A Yes button marks a question, which stays open until an "answer" command; other boxes
        // close by themselves.
        if (box->button(QMessageBox::Yes) != nullptr) {
            const bool yesDefault = static_cast<QAbstractButton*>(box->defaultButton()) ==
                                    box->button(QMessageBox::Yes);
            Say("question " + QByteArray(yesDefault ? "Yes " : "No ") + OneLine(box->text()));
        } else {
            Say("message " + OneLine(box->text()));
            // Once its own event loop runs.
            QTimer::singleShot(0, box, [box] { box->accept(); });
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(watched);
               dialog != nullptr && dialog->isModal() && !dialog->inherits("CZELK_LiteDlg")) {
        Say("dialog " + OneLine(dialog->windowTitle()));
    } else if (!saidReady && watched->inherits("CZELK_LiteDlg")) {
        // Said once, so hiding and showing the window again does not repeat it.
        saidReady = true;
        Say("ready");
    }
    return false;
}
