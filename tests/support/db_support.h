#pragma once
// Running one statement on a test connection, for the database layer's own tests.

#include "db/database.h"

#include <QString>

#include <functional>
#include <memory>

namespace dbtest {

inline std::unique_ptr<zldr::db::Connection> connect(const zldr::db::ConnectionInfo& info) {
    auto c = std::make_unique<zldr::db::Connection>(info);
    c->open();
    return c;
}

// Rows changed.
inline int exec(zldr::db::Connection& c, const QString& sql) {
    zldr::db::Statement s(c);
    s.setText(sql);
    return s.execute();
}

// The first column of the first row, "<none>" when there is no row.
inline QString scalar(zldr::db::Connection& c, const QString& sql,
                      const std::function<void(zldr::db::Statement&)>& bind = {}) {
    zldr::db::Statement s(c);
    s.setText(sql);
    if (bind) bind(s);
    s.open();
    const QString v = s.atEnd() ? QStringLiteral("<none>") : s.field(0).asText();
    s.close();
    return v;
}

}  // namespace dbtest
