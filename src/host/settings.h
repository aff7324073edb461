#pragma once
// INI files, read and written one value at a time: every call opens the file, does its
// one job and closes it again, so every reader sees the last value written.

#include <QString>

namespace zldr {

QString ReadSetting(const QString& file, const QString& section, const QString& key,
                    const QString& defaultValue = QString());
// Creates the file and the section as needed. Returns false when the file cannot be written.
bool WriteSetting(const QString& file, const QString& section, const QString& key,
                  const QString& value);

// Section "fmMain" of the settings file.
QString ReadMainSetting(const QString& key, const QString& defaultValue = QString());
bool WriteMainSetting(const QString& key, const QString& value);

}  // namespace zldr
