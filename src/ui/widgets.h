#pragma once
// Small helpers for building the window's controls.

#include <QLineEdit>

namespace zldr::ui {

// A text field named like its setting ("eHOST"), so it can be found by that name.
inline QLineEdit* NamedLineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

}  // namespace zldr::ui
