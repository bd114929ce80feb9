// The program's text is UTF-8 bytes in CString; Qt's is QString. The two
// conversions every window needs, in one place.
#pragma once

#include "platform/windef.h"

#include <QByteArray>
#include <QString>

// UTF-8 bytes as Qt text.
inline QString Utf8Text(const CString& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Qt text as UTF-8 bytes.
inline CString Utf8Bytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CString(bytes.constData(), std::size_t(bytes.size()));
}
