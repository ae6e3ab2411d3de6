#pragma once
// The names of what an organisation leaves in the analysed folder. Discovery skips the output folder by
// these names and organising creates it, so both read them here.
#include <array>
#include <string_view>

namespace tramelo::core {

inline constexpr std::string_view ORGANIZED_FOLDER_NAME = "Tramelo - Organizado";
// The current name and the one used by earlier releases; discovery skips both.
inline constexpr std::array<std::string_view, 2> ORGANIZED_FOLDER_NAMES = {"Tramelo - Organizado",
                                                                           "Quenzo - Organizado"};
// Where readable documents without a group go.
inline constexpr std::string_view SINGLETONS_FOLDER_NAME = "Únicos";
// Where documents whose text could not be read go.
inline constexpr std::string_view UNREADABLE_FOLDER_NAME = "No legibles";
// The two sub-folders of a group folder laid out final first, beside its final version. A document never
// takes either name at the top of that folder, in any letter case, so they can always be made.
inline constexpr std::string_view EARLIER_VERSIONS_FOLDER_NAME = "Versiones anteriores";
inline constexpr std::string_view IDENTICAL_COPIES_FOLDER_NAME = "Copias idénticas";
// The JSON record of an execution, in the output folder.
inline constexpr std::string_view REPORT_FILE_NAME = "tramelo-reporte.json";
// The journal a run keeps while it goes on, "tramelo-diario-{date and time}.jsonl" in the output folder:
// removed once the report holds everything it said, left behind by a run that was killed.
inline constexpr std::string_view JOURNAL_NAME_PREFIX = "tramelo-diario-";
inline constexpr std::string_view JOURNAL_NAME_SUFFIX = ".jsonl";
// The journal an undo keeps while it puts documents back, "tramelo-deshacer-diario-{date and time}.jsonl":
// only what a killed undo had half done, for the next run to settle; removed once that is settled.
inline constexpr std::string_view UNDO_JOURNAL_NAME_PREFIX = "tramelo-deshacer-diario-";

}  // namespace tramelo::core
