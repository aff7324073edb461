// The settings reader on any file: the keys the server reads at start, and a value
// written into the file is the value read back.

#include "fuzz_input.h"

#include "host/settings.h"

#include <QFile>
#include <QTemporaryDir>

using namespace zldr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("zldrserver.ini"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzz::Fail("cannot write the settings file");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    for (const char* key : {"PORT", "USER", "PASSWORD", "DATABASE", "HOST", "chAutoOpenPort", "DRIVER", "MAX_EXCHANGES"})
        ReadSetting(file, QStringLiteral("fmMain"), QString::fromLatin1(key), QStringLiteral("default"));
    if (!WriteSetting(file, QStringLiteral("fmMain"), QStringLiteral("PORT"), QStringLiteral("6002")))
        fuzz::Fail("cannot write a setting");
    const QString back = ReadSetting(file, QStringLiteral("fmMain"), QStringLiteral("PORT"));
    if (back != QLatin1String("6002")) fuzz::Fail("the value written is not the value read", back);
    return 0;
}
