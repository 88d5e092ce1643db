#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "controls/CPiMutex.h"

class CDriverOwner;

// The register of mask image files that MASK rows may project. Each path is entered once,
// after a check that its file opens; the runner asks it whether a row's mask is there.
// Paths are compared exactly: letter case matters, as it does to the file system.
//
// The window thread adds and reloads; the runner's ShowMask comes from the bench thread.
// One mutex guards the table, and it is never held while the file is opened or the
// "No File: " box is up, so a step of a running sequence never waits for the operator.
class CDMDManager {
public:
    static constexpr int MAX_MASKS = 2048;

    void Init(CDriverOwner* newOwner);
    // 1 when the mask with that full path is (or now is) in the store, else 0. A path
    // already there is not checked again; once MAX_MASKS paths are in, new ones are
    // refused without a message.
    int AddMask(const QString& path);
    // Checks a registered mask's file again; when it no longer opens, the slot forgets the
    // path. 1 when the file opens, 0 otherwise or when the path is not registered.
    int ReloadMask(const QString& path);
    // 1 when the mask is in the store. Any thread; shows nothing.
    int ShowMask(const QString& path) const;
    // The file at path was written, moved in or made readable again. A mask that
    // ReloadMask let go of because its file was gone is taken back (in a new slot, as
    // ADD MASK would) once the file holds the whole picture, so a run held on it goes on:
    // 1 then, else 0. Quiet, since nobody asked: a file still being copied in is taken at
    // its next change. Any thread but the bench's (the file is read).
    int FileBack(const QString& path);
    // 1 when the file opens for reading and holds the whole picture its header declares,
    // of at most CMaskFile::kMaxPixels; otherwise "No File: " and the file name, or why
    // the file is refused, then 0.
    int CheckMaskFile(const QString& path);

    int Count() const;
    bool IsFull() const;
    // The registered paths, in the order they were added.
    QStringList Paths() const;

    // Told of every path that AddMask or ReloadMask has just found in order, on their
    // thread and with no lock held, so that the projector can prepare that mask's picture
    // (again, if the file has changed) before a step asks for it. Set before the first add.
    using Registered = std::function<void(const QString& path)>;
    void OnRegistered(Registered handler);

private:
    struct MaskSlot {
        QString path;  // empty: none
    };

    // Under the lock.
    int FindMask(const QString& path) const;
    // AddMask without telling anyone.
    int Add(const QString& path);
    // Under the lock: path into the next slot, once checked. 1 when it is in the store.
    int Take(const QString& path);
    void Tell(const QString& path);

    mutable CPiMutex mutex;  // shared with the bench thread
    CDriverOwner* owner = nullptr;
    int ready = 0;
    std::array<MaskSlot, MAX_MASKS> maskSlots;  // "slots" is taken by Qt
    int count = 0;
    int full = 0;
    // path -> slot, so that loading a long sequence does not scan the table per row.
    QHash<QString, int> index;
    // The paths ReloadMask let go of, until they are in the store again.
    QSet<QString> letGo;
    Registered registered;
};
