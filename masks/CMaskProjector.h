#pragma once

#include <QString>

// Where a MASK row's mask goes once the store has it: the bench side of the projector
// that puts masks on the micromirror device. Both calls come on the bench thread, inside
// a step, and return at once: the picture was prepared beforehand, and the window thread
// puts it on the screen, so a step never waits for a decoder or for the window.
class CMaskProjector {
public:
    virtual ~CMaskProjector() = default;

    // The mask of the row now starting, registered in the store under path.
    virtual void ShowMask(const QString& path) = 0;
    // The run has stopped: the device goes dark, so no pattern stays on the sample.
    virtual void Blank() = 0;
};
