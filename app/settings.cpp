#include "app/settings.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <filesystem>
#include <system_error>

namespace {

const char* const kWindowSize = "window/size";
const char* const kSaveDir = "save/folder";
const char* const kSortColumn = "results/sortColumn";
const char* const kSortDir = "results/sortDirection";

constexpr int kColumnCount = 3;
// Larger than any screen: a size past it is a damaged value.
constexpr int kMaxWindowSide = 100000;

// An integer that the file holds as such, or `fallback`.
int IntValue(const QSettings& settings, const char* key, int fallback) {
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}

QSize WindowSizeValue(const QSettings& settings) {
    const QVariant value = settings.value(kWindowSize);
    if (!value.canConvert<QSize>()) return QSize();
    const QSize size = value.toSize();
    const bool sound = size.width() > 0 && size.height() > 0 && size.width() <= kMaxWindowSide &&
                       size.height() <= kMaxWindowSide;
    return sound ? size : QSize();
}

// Kept as bytes, so that a folder whose name is not UTF-8 comes back as it was.
CString SaveDirValue(const QSettings& settings) {
    const QByteArray bytes = settings.value(kSaveDir).toByteArray();
    const CString directory(bytes.constData(), std::size_t(bytes.size()));
    std::error_code error;
    const bool sound = directory.size() > 1 && directory.front() == '/' && directory.back() == '/' &&
                       directory.find('\0') == CString::npos && std::filesystem::is_directory(directory, error);
    return sound ? directory : CString();
}

template <typename Write>
void Store(Write write) {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    // A damaged file gives nothing back: it is written afresh rather than
    // patched, so that the next start reads at least this value.
    if (settings.status() == QSettings::FormatError) settings.clear();
    write(settings);
    settings.sync();
}

}  // namespace

QString SettingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/talvore/talvore.conf");
}

CTalvoreSettings LoadSettings() {
    CTalvoreSettings kept;
    const QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return kept;

    kept.windowSize = WindowSizeValue(settings);
    kept.saveDir = SaveDirValue(settings);
    const int column = IntValue(settings, kSortColumn, kept.sortColumn);
    const int direction = IntValue(settings, kSortDir, kept.sortDir);
    if (column >= 0 && column < kColumnCount) kept.sortColumn = column;
    if (direction == 1 || direction == -1) kept.sortDir = direction;
    return kept;
}

QSize ClampedWindowSize(QSize kept, QSize minimum, QRect available) {
    if (!kept.isValid() || available.isEmpty()) return kept;
    return kept.boundedTo(available.size()).expandedTo(minimum);
}

void StoreWindowSize(const QSize& size) {
    Store([&](QSettings& settings) { settings.setValue(kWindowSize, size); });
}

void StoreSaveDir(const CString& directory) {
    Store([&](QSettings& settings) {
        settings.setValue(kSaveDir, QByteArray(directory.data(), qsizetype(directory.size())));
    });
}

void StoreSort(int column, int direction) {
    Store([&](QSettings& settings) {
        settings.setValue(kSortColumn, column);
        settings.setValue(kSortDir, direction);
    });
}
