#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// What the window does for the remote side: LOAD changes the action list, which is the
// window thread's alone, so a remote LOAD is posted to the window and answered from there.
class CRemoteWindow {
public:
    struct Loaded {
        bool ok = false;
        QString why;  // when not ok, in the operator's words
        int rows = 0;
        // Not ok because the text itself breaks LOAD's limits (a field or the row count):
        // the client's input is at fault, not the bench.
        bool overLimit = false;
    };
    virtual ~CRemoteWindow() = default;
    // Any thread: the list becomes the rows of text, the bytes of the file at path (path
    // "" for text a client sent); done hears the outcome on the window thread.
    virtual void LoadSequence(const QByteArray& text, const QString& path,
                              std::function<void(const Loaded&)> done) = 0;
    // Any thread: the remote state the window shows changed.
    virtual void RemoteStatusChanged() = 0;
};
