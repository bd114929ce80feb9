// The one QApplication of a Qt test program (headless: CTest sets
// QT_QPA_PLATFORM=offscreen), and helpers to drive widgets without QtTest.
#pragma once

#include "app/plugin/sitefolders.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "talvore-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: at exit Qt's own statics may already be gone, and the
    // application's destructor would touch them.
    static QApplication* app = new QApplication(argc, argv);
    // No site of the build's plug-in folder searches behind a test's back:
    // a test that wants the search at the sites names its own folder.
    static const bool noSiteSearch = [] {
        SetSitePluginFolders(std::vector<CString>{});
        return true;
    }();
    (void)noSiteSearch;
    return *app;
}

inline void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

inline void Click(QWidget* target, const QPoint& at) {
    const QPointF local(at), global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// What a list shows, row by row, its columns joined with " | ".
inline std::vector<std::string> ShownRows(const QAbstractItemModel& model) {
    std::vector<std::string> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c) cells << model.index(r, c).data().toString();
        rows.push_back(cells.join(" | ").toStdString());
    }
    return rows;
}
