#pragma once
// Application-wide helpers that must exist at most once: each lives as a direct child of its owner.
#include <QObject>
#include <QString>

namespace tramelo::gui {

// The owner's direct child of type T, made on first use with `owner` as its parent, so it lives exactly as
// long as the owner. T must declare Q_OBJECT, or the search would take any child for one.
template <class T>
T* owned_once(QObject* owner) {
    if (auto* found = owner->findChild<T*>(QString(), Qt::FindDirectChildrenOnly)) {
        return found;
    }
    return new T(owner);
}

}  // namespace tramelo::gui
