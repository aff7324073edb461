#include "host/log_settings.h"

#include "host/connection_params.h"
#include "host/paths.h"
#include "host/settings.h"

#include <QFileInfo>

#include <limits>

namespace zldr {

namespace {

constexpr qint64 kMB = 1024 * 1024;

// The value of key, or fallback when it is missing; a value that is not a whole number
// from 0 to most is refused with a line in the log and fallback taken.
qint64 numberSetting(LogWriter& log, const char* key, qint64 fallback, qint64 most) {
    const QString text = ReadMainSetting(key).trimmed();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (ok && v >= 0 && v <= most) return v;
    log.write(QStringLiteral("Настройка %1=%2 не принята (нужно целое число от 0 до %3): взято %4")
                  .arg(QLatin1String(key), text)
                  .arg(most)
                  .arg(fallback));
    return fallback;
}

}  // namespace

QString DatabaseFileSystemPath() {
    const auto info = CurrentConnection();
    if (!info) return {};
    if (info->engine == db::Engine::Sqlite && !info->sqliteFile.isEmpty())
        return QFileInfo(info->sqliteFile).absolutePath();
    return LogFolder();
}

void ConfigureLogFromSettings(LogWriter& log) {
    constexpr qint64 kMostMb = qint64(1) << 30;
    log.setLineLimit(int(numberSetting(log, kLogLineMaxKey, LogWriter::kDefaultLineLimit,
                                       std::numeric_limits<int>::max())));
    log.setFolderLimit(numberSetting(log, kLogMaxMbKey, LogWriter::kDefaultFolderLimit / kMB, kMostMb) * kMB);
    FreeSpaceFloor floor;
    floor.bytes = numberSetting(log, kLogMinFreeMbKey, kDefaultLogMinFreeMb, kMostMb) * kMB;
    floor.where = DatabaseFileSystemPath;
    log.setFreeSpaceFloor(std::move(floor));
    log.pruneFolder();
}

}  // namespace zldr
