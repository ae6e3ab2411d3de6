#pragma once
// What crosses from a background thread to the interface thread: each operation's outcome travels as a
// queued signal argument, and a shared handle copies cheaply and leaves the interface thread as the only
// user once it has arrived.
#include <QMetaType>
#include <memory>

#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/semantic/model_download.hpp"

namespace tramelo::gui {

struct ComparisonPage;
using ComparisonPagePtr = std::shared_ptr<ComparisonPage>;
using AnalysisResultPtr = std::shared_ptr<core::AnalysisResult>;
using OrganizeResultPtr = std::shared_ptr<core::OrganizeResult>;
using UndoPlanPtr = std::shared_ptr<core::UndoPlan>;
using UndoResultPtr = std::shared_ptr<core::UndoResult>;
using ModelDownloadResultPtr = std::shared_ptr<core::semantic::DownloadResult>;

// Makes the handles and the analysis step known to the meta-type system; harmless when called again.
void register_worker_types();

}  // namespace tramelo::gui

Q_DECLARE_METATYPE(tramelo::gui::AnalysisResultPtr)
Q_DECLARE_METATYPE(tramelo::gui::OrganizeResultPtr)
Q_DECLARE_METATYPE(tramelo::gui::UndoResultPtr)
Q_DECLARE_METATYPE(tramelo::gui::UndoPlanPtr)
Q_DECLARE_METATYPE(tramelo::gui::ModelDownloadResultPtr)
Q_DECLARE_METATYPE(tramelo::core::Phase)
Q_DECLARE_METATYPE(tramelo::gui::ComparisonPagePtr)
