// The one QApplication of a Qt test program (headless: CTest sets
// QT_QPA_PLATFORM=offscreen), and helpers to drive widgets without QtTest.
#pragma once

#include "app/plugin/sitefolders.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

// The settings of the program's runs in this test program (its window's
// size, its last save folder, its sort) go to a scratch folder of its own,
// never to the user's; tests may point XDG_CONFIG_HOME elsewhere meanwhile.
inline const testsupport::TempDir& TestConfigHome() {
    static const testsupport::TempDir home;
    return home;
}

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "talvore-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static const bool isolated = ::setenv("XDG_CONFIG_HOME", TestConfigHome().path().c_str(), 1) == 0;
    (void)isolated;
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

// While it lives, the program's settings are those of a fresh scratch folder.
class ScopedConfigHome {
public:
    ScopedConfigHome() {
        TestApp();  // which would otherwise point at the program's own folder when first called
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    ~ScopedConfigHome() { ::setenv("XDG_CONFIG_HOME", TestConfigHome().path().c_str(), 1); }
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

    // Where the settings file lies while it lives.
    std::filesystem::path SettingsFile() const { return m_dir.path() / "talvore" / "talvore.conf"; }

private:
    testsupport::TempDir m_dir;
};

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
