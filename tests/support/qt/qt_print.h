/*
 * Lets GoogleTest print QString and QStringList readably, declared in Qt's namespace so argument
 * lookup finds them.
 */
#pragma once
// GoogleTest prints Qt texts readably.

#include <QString>
#include <QStringList>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(", ").toStdString() << '}';
}
QT_END_NAMESPACE
