#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "tests/projector/VirtualScreens.h"

namespace VirtualScreens {

// A QtTest main for Test on the operator's monitor and a 640 x 400 device beside it.
template <typename Test>
int RunBesideADevice(int argc, char** argv) {
    QTemporaryDir config;
    Use(config, {{"Bench", 0, 1200, 1100}, {"DMD", 1200, 640, 400}});
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace VirtualScreens
