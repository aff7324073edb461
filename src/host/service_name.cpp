#include "host/service_name.h"

#include "host/settings.h"

namespace zldr {

namespace {
constexpr int kMaxName = 63;
const QString kBase = QStringLiteral("ServiceZLDRServer");
}  // namespace

QString ServiceNameFor(const QString& databaseIn, const QString& port) {
    QString database = databaseIn;
    for (QChar c : {QChar('-'), QChar('\\'), QChar(':'), QChar('/'), QChar('+')})
        database.replace(c, QChar('_'));

    if (!database.isEmpty() && !port.isEmpty()) {
        while (!database.isEmpty() &&
               kBase.size() + 1 + database.size() + 1 + port.size() > kMaxName)
            database.chop(1);
    }
    QString name = kBase;
    if (!database.isEmpty()) name += "_" + database.toUpper();
    if (!port.isEmpty()) name += "_" + port.toUpper();
    // A port text too long to fit even without the database part is cut as well.
    return name.left(kMaxName);
}

QString ServiceName() {
    return ServiceNameFor(ReadMainSetting("DATABASE"), ReadMainSetting("PORT"));
}

}  // namespace zldr
