/*
 * Registers each shared-pointer handle and the analysis phase under its fully qualified name, so
 * that queued signal connections can carry them between threads and match them by that spelled-out
 * name.
 */
#include "tramelo/gui/handles.hpp"

namespace tramelo::gui {

void register_worker_types() {
    qRegisterMetaType<AnalysisResultPtr>("tramelo::gui::AnalysisResultPtr");
    qRegisterMetaType<OrganizeResultPtr>("tramelo::gui::OrganizeResultPtr");
    qRegisterMetaType<UndoResultPtr>("tramelo::gui::UndoResultPtr");
    qRegisterMetaType<UndoPlanPtr>("tramelo::gui::UndoPlanPtr");
    qRegisterMetaType<ModelDownloadResultPtr>("tramelo::gui::ModelDownloadResultPtr");
    qRegisterMetaType<core::Phase>("tramelo::core::Phase");
    qRegisterMetaType<ComparisonPagePtr>("tramelo::gui::ComparisonPagePtr");
}

}  // namespace tramelo::gui
