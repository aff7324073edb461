#pragma once
// Widgets are reached as a person names them: by their object name under a page.

#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>

namespace zldr::test {

// The one object of type T called name under root; throws (the test fails) when there is
// none or more than one, so a name taken twice on a page is caught as well.
template <class T>
T* NamedChild(const QObject* root, const QString& name) {
    const QList<T*> found = root->findChildren<T*>(name);
    if (found.size() != 1)
        throw std::runtime_error(QStringLiteral("%1 objects named %2 under %3")
                                     .arg(found.size())
                                     .arg(name, root->objectName())
                                     .toStdString());
    return found.first();
}

}  // namespace zldr::test
