#include "db/name_index.h"

#include <QStringList>

namespace zldr::db {

QString NameIndexQuery(const QString& pattern) {
    QStringList phrases;
    QString run;
    auto flush = [&] {
        // Characters, not UTF-16 units: the trigrams are of code points.
        if (run.toUcs4().size() >= 3) phrases << u'"' + QString(run).replace(u'"', QStringLiteral("\"\"")) + u'"';
        run.clear();
    };
    for (const QChar c : pattern) {
        if (c == u'%' || c == u'_')
            flush();
        else
            run += c;
    }
    flush();
    return phrases.join(QStringLiteral(" AND "));
}

}  // namespace zldr::db
