#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
class QWidget;

// The operator's hands for tests of the real program: loaded into zelk-lite as a Qt input
// plugin (QT_QPA_GENERIC_PLUGINS=zelkoperator), it takes one command a line on the
// program's stdin and says what the window showed on its stdout, so that a test can press
// buttons, answer questions and watch the program end, with nothing of the program
// changed for it.
//
// Commands, control numbers as in the control table:
//   click ID            a button's click
//   type ID TEXT        TEXT typed into a field, over what it held
//   select ID INDEX     a drop-down list's choice
//   key Escape          Esc in the window
//   closebox            the window manager's close box
//   menu ID             the control's context menu, as a right click on it opens it
//   answer yes|no       the open question's Yes or No
//   show ID             what the control shows, and its tooltip
//   color ID            the colour the control is drawn in, 4 px in from its right edge
// It says, one line each:
//   ready                         the main window is open
//   message TEXT                  an OK-only box, which it then closes with OK
//   question DEFAULT TEXT         a Yes/No box, DEFAULT "Yes" or "No"; it waits for answer
//   dialog TITLE                  any other modal dialog (a file chooser, the port settings)
//   popup CLASS                   a popup (a context menu, a drop-down list), by class name
//   shown ID TEXT | TIP           for show
//   color ID #RRGGBB              for color
// with every line break in TEXT written as "\n".
class CScriptedOperator : public QObject {
    Q_OBJECT
public:
    explicit CScriptedOperator(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadCommands();
    void Execute(const QByteArray& line);
    QWidget* Window() const;
    QWidget* Control(int id) const;
    static void Say(const QByteArray& line);

    QSocketNotifier* input = nullptr;
    QByteArray pending;
    bool saidReady = false;
};
