#pragma once
// The toolkit's part of the Spanish interface: its dates and numbers, and its own texts.
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTranslator>

class QApplication;

namespace tramelo::gui {

// The locale the interface uses: the system's when it is a Spanish one (its country's dates stay), else
// Spanish as written in Spain.
QLocale spanish_locale(const QLocale& system);

// Qt's own catalogue, with the texts Qt 6 moved to a context the catalogue does not know yet read from the
// context it knows them in. Without it the folder dialog calls every folder "Folder".
class ToolkitTranslator : public QTranslator {
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

// A file system model's sizes and modification dates in the default locale. The model writes them in the
// system's, which is English on a system set up in English, while the rest of the interface is Spanish.
class DefaultLocaleFileDetails : public QIdentityProxyModel {
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // The file system model's columns, in its order.
    enum Column { name_column, size_column, type_column, date_column };

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// A core text ("no se pudo leer la carpeta") as a sentence standing on its own in a box or the status
// line: a capital first and a full stop last.
QString as_sentence(const QString& text);

// Makes the toolkit speak Spanish in `app`: the default locale becomes spanish_locale() of the system's,
// and Qt's own texts (the folder dialog, the standard buttons) are translated when the toolkit's
// translations are installed; without them those few texts stay in English and nothing else changes. Call
// it once, before the first window is built.
void speak_spanish(QApplication& app);

}  // namespace tramelo::gui
