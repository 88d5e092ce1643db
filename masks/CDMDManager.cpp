/*
 * Keeps a fixed table of mask paths, with a hash from path to slot for quick lookup. Adding checks
 * the file with the mutex released, then locks again and enters the path, so whatever was true
 * before the check is tested anew after it. A reload that fails moves the path from the table to
 * letGo, and FileBack accepts only paths found there. The registered handler is called after the
 * lock is dropped.
 */
#include "masks/CDMDManager.h"

#include <QMutexLocker>

#include "controls/CDriverOwner.h"
#include "controls/PathText.h"
#include "masks/CMaskFile.h"

void CDMDManager::Init(CDriverOwner* newOwner) {
    QMutexLocker lock(&mutex);
    owner = newOwner;
    ready = 1;
    count = 0;
    full = 0;
    for (MaskSlot& slot : maskSlots) {
        slot.path.clear();
    }
    index.clear();
    letGo.clear();
}

int CDMDManager::FindMask(const QString& path) const {
    if (path.isEmpty()) {
        return -1;
    }
    return index.value(path, -1);
}

// A path already in the store also yields 1, so the handler is told of it again.
int CDMDManager::AddMask(const QString& path) {
    const int added = Add(path);
    if (added == 1) {
        Tell(path);
    }
    return added;
}

int CDMDManager::Add(const QString& path) {
    {
        QMutexLocker lock(&mutex);
        if (FindMask(path) >= 0) {
            return 1;
        }
        // A full table answers before the file is read, so no message box comes up.
        if (full == 1) {
            return 0;
        }
    }
    if (CheckMaskFile(path) != 1) {
        return 0;
    }
    QMutexLocker lock(&mutex);
    return Take(path);
}

int CDMDManager::Take(const QString& path) {
    if (FindMask(path) >= 0) {
        return 1;
    }
    if (full == 1 || ready == 0) {
        return 0;
    }
    // Slots are used in order and not reused: the 2048th path lands in slot 2047 and sets full,
    // even if earlier slots were emptied.
    maskSlots[count].path = path;
    index.insert(path, count);
    ++count;
    if (count >= MAX_MASKS) {
        full = 1;
    }
    letGo.remove(path);
    return 1;
}

int CDMDManager::FileBack(const QString& path) {
    {
        QMutexLocker lock(&mutex);
        if (!letGo.contains(path)) {
            return 0;
        }
    }
    // Checked directly, since CheckMaskFile would show the owner a message on failure.
    if (CMaskFile::Check(path).Outcome() != CMaskFile::Verdict::Whole) {
        return 0;
    }
    {
        QMutexLocker lock(&mutex);
        // ADD MASK or LOAD may have taken it back meanwhile.
        if (!letGo.contains(path) || Take(path) != 1) {
            return 0;
        }
    }
    Tell(path);
    return 1;
}

void CDMDManager::Tell(const QString& path) {
    Registered handler;
    {
        QMutexLocker lock(&mutex);
        // Copied under the lock and called outside it, so a slow handler does not hold up
        // ShowMask.
        handler = registered;
    }
    if (handler) {
        handler(path);
    }
}

int CDMDManager::ReloadMask(const QString& path) {
    int slot = -1;
    {
        QMutexLocker lock(&mutex);
        slot = FindMask(path);
        if (slot < 0) {
            return 0;
        }
    }
    if (CheckMaskFile(path) == 1) {
        Tell(path);
        return 1;
    }
    QMutexLocker lock(&mutex);
    // The slot stays taken but unnamed: adding the path again takes a new slot.
    if (maskSlots[slot].path == path) {
        maskSlots[slot].path.clear();
        index.remove(path);
        letGo.insert(path);
    }
    return 0;
}

int CDMDManager::ShowMask(const QString& path) const {
    QMutexLocker lock(&mutex);
    return FindMask(path) >= 0 && ready == 1 ? 1 : 0;
}

int CDMDManager::CheckMaskFile(const QString& path) {
    CDriverOwner* shownTo = nullptr;
    {
        QMutexLocker lock(&mutex);
        if (ready == 0) {
            return 0;
        }
        shownTo = owner;
    }
    const CMaskFile file = CMaskFile::Check(path);
    if (file.Outcome() == CMaskFile::Verdict::Whole) {
        return 1;
    }
    if (shownTo != nullptr) {
        shownTo->ShowMessage(file.Refused()
                                 ? file.RefusalText()
                                 : QStringLiteral("No File: ") + PathText::FileNameOf(path));
    }
    return 0;
}

// Counts slots used, emptied ones included: after three adds and one failed reload this is 3,
// while Paths gives two.
int CDMDManager::Count() const {
    QMutexLocker lock(&mutex);
    return count;
}

bool CDMDManager::IsFull() const {
    QMutexLocker lock(&mutex);
    return full == 1;
}

QStringList CDMDManager::Paths() const {
    QMutexLocker lock(&mutex);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        if (!maskSlots[i].path.isEmpty()) {
            paths.append(maskSlots[i].path);
        }
    }
    return paths;
}

void CDMDManager::OnRegistered(Registered handler) {
    QMutexLocker lock(&mutex);
    registered = std::move(handler);
}
