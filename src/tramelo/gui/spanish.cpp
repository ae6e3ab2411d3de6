#include "tramelo/gui/spanish.hpp"

#include <QApplication>
#include <QDateTime>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QString>
#include <cstring>

namespace tramelo::gui {

namespace {

// Contexts Qt 6 introduced for texts an older catalogue holds elsewhere: new context, old context.
struct MovedContext {
    const char* now;
    const char* before;
};
constexpr MovedContext MOVED_CONTEXTS[] = {
    // The names of a folder, a drive and an unknown kind of file, shown in the folder dialog's "Type".
    {"QAbstractFileIconProvider", "QFileDialog"},
};

}  // namespace

QLocale spanish_locale(const QLocale& system) {
    return system.language() == QLocale::Spanish ? system : QLocale(QLocale::Spanish, QLocale::Spain);
}

QString ToolkitTranslator::translate(const char* context, const char* source_text, const char* disambiguation,
                                     int n) const {
    QString found = QTranslator::translate(context, source_text, disambiguation, n);
    if (!found.isEmpty() || context == nullptr) {
        return found;
    }
    for (const MovedContext& moved : MOVED_CONTEXTS) {
        if (std::strcmp(context, moved.now) == 0) {
            // The older entries carry no disambiguation: they had one meaning only.
            found = QTranslator::translate(moved.before, source_text, nullptr, n);
            if (!found.isEmpty()) {
                return found;
            }
        }
    }
    return found;
}

QVariant DefaultLocaleFileDetails::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || !index.isValid()) {
        return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex source = mapToSource(index);
    const QLocale locale;
    switch (index.column()) {
        case size_column:
            if (!files->isDir(source)) {
                return locale.formattedDataSize(files->size(source));
            }
            break;
        case date_column:
            return locale.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
    }
    return QIdentityProxyModel::data(index, role);
}

void speak_spanish(QApplication& app) {
    const QLocale locale = spanish_locale(QLocale::system());
    QLocale::setDefault(locale);
    // The application owns the translator, so it lasts as long as the texts it translates.
    auto* translator = new ToolkitTranslator(&app);
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

QString as_sentence(const QString& text) {
    QString sentence = text.trimmed();
    if (sentence.isEmpty()) {
        return sentence;
    }
    // An opening ¿ or ¡ comes before the letter that takes the capital.
    const qsizetype first = sentence[0] == u'¿' || sentence[0] == u'¡' ? 1 : 0;
    if (first < sentence.size()) {
        sentence[first] = sentence[first].toUpper();
    }
    const QChar last = sentence.back();
    // A bare path at the end takes no stop: it would read as part of the path.
    const bool ends_in_path = sentence.mid(sentence.lastIndexOf(u' ') + 1).contains(u'/');
    if (!ends_in_path && last != u'.' && last != u'?' && last != u'!' && last != u'…' && last != u':') {
        sentence += u'.';
    }
    return sentence;
}

}  // namespace tramelo::gui
