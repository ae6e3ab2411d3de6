#pragma once
// Lossless conversions between the core's paths and Qt's texts: names that are not valid UTF-8 still
// round-trip through the platform's own file-name encoding.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <filesystem>

namespace tramelo::gui {

inline std::filesystem::path to_path(const QString& text) {
#if defined(_WIN32)
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

inline QString to_qstring(const std::filesystem::path& p) {
#if defined(_WIN32)
    return QString::fromStdWString(p.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

}  // namespace tramelo::gui
