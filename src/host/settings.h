#pragma once
// INI files, read and written one value at a time: every call opens the file, does its
// one job and closes it again, so every reader sees the last value written.

#include "base/status.h"

#include <QString>

namespace zldr {

QString ReadSetting(const QString& file, const QString& section, const QString& key,
                    const QString& defaultValue = QString());
// Creates the file and the section as needed. The file is written aside and renamed into
// place, so a reader never sees half of it. Afterwards a file that holds a protected
// secret (a value in the protected form of host/protect.h) is readable by its owner only
// (mode 0600), whatever mode it had; a new file gets 0600 too; any other file keeps its
// mode. Every settings file the program writes goes through here, so none of them leaves
// a protected password readable by others.
[[nodiscard]] Status WriteSetting(const QString& file, const QString& section, const QString& key,
                                  const QString& value);

// Section "fmMain" of the settings file.
QString ReadMainSetting(const QString& key, const QString& defaultValue = QString());
[[nodiscard]] Status WriteMainSetting(const QString& key, const QString& value);

}  // namespace zldr
