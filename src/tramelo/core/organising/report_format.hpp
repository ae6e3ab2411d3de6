#pragma once
// The words and shapes that the report, the journal of a run in progress and the undo that reads them all
// share, so a file written by one is always understood by the others. Private to the core.
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core::report_format {

using json = nlohmann::ordered_json;

// Every key of the report, of the journal of a run in progress and of the undo's report: written by the one,
// read by the others, and by tools that people wrote against earlier reports, so none may change.
namespace keys {
// The report of an organisation (and the first line of its journal).
inline constexpr const char* GENERATED = "generado";
inline constexpr const char* MODE = "modo";
inline constexpr const char* BASE_DIR = "carpeta_base";
inline constexpr const char* ORGANISED_DIR = "carpeta_organizada";
inline constexpr const char* DONE_COUNT = "operaciones_ok";
inline constexpr const char* FAILED_COUNT = "operaciones_fallidas";
inline constexpr const char* SKIPPED_COUNT = "omitidas_ya_organizadas";
inline constexpr const char* MOVES = "movimientos";
inline constexpr const char* SKIPPED = "omitidos";
inline constexpr const char* PRUNED_DIRS = "carpetas_vacias_retiradas";
inline constexpr const char* FAILED = "fallidos";
inline constexpr const char* CREATED_DIRS = "carpetas_creadas";
inline constexpr const char* RENAMED = "nombres_adaptados";
inline constexpr const char* OWNER_NOT_KEPT = "sin_su_propietario";
inline constexpr const char* STOPPED = "interrumpida";
// What the user decided against the proposal: the documents left where they are, by themselves or with
// their whole group; those taken out of their group and organised as loose; the group folders named
// otherwise. Each entry says the group by the folder it was proposed under.
inline constexpr const char* LEFT_OUT = "excluidos";
inline constexpr const char* LEFT_OUT_BY = "por";
inline constexpr const char* BY_DOCUMENT = "documento";
inline constexpr const char* BY_GROUP = "grupo";
inline constexpr const char* TAKEN_OUT = "sacados_de_su_grupo";
inline constexpr const char* CHOSEN_FOLDERS = "carpetas_elegidas";
inline constexpr const char* PROPOSED = "propuesta";
inline constexpr const char* CHOSEN = "elegida";
// One document's entry: a move done, skipped, failed or renamed.
inline constexpr const char* SOURCE = "origen";
inline constexpr const char* DEST = "destino";
inline constexpr const char* GROUP = "grupo";
inline constexpr const char* ERROR = "error";
inline constexpr const char* ALREADY_THERE = "ya_existia";
inline constexpr const char* PLANNED = "previsto";
inline constexpr const char* BYTES = "bytes";
inline constexpr const char* SHA256 = "sha256";
inline constexpr const char* MTIME_NS = "modificado_ns";
inline constexpr const char* LINK = "enlace";
inline constexpr const char* LINK_UID = "enlace_uid";
inline constexpr const char* LINK_GID = "enlace_gid";
// Where a document went inside its group's folder laid out final first (absent otherwise), and how the
// report's group folders were laid out.
inline constexpr const char* PLACE = "lugar";
inline constexpr const char* PLACE_FINAL = "final";
inline constexpr const char* PLACE_EARLIER = "anterior";
inline constexpr const char* PLACE_COPY = "copia";
inline constexpr const char* LAYOUT = "disposicion";
// The journal's lines: each says its kind; a transfer's also the hidden names it may leave.
inline constexpr const char* KIND = "tipo";
inline constexpr const char* PATH = "ruta";
inline constexpr const char* PART = "parte";
inline constexpr const char* ASIDE = "saliendo";
inline constexpr const char* KIND_START = "inicio";
inline constexpr const char* KIND_UNDO_START = "inicio_deshacer";
inline constexpr const char* KIND_FOLDER_CREATED = "carpeta_creada";
inline constexpr const char* KIND_TRANSFER = "operacion";
inline constexpr const char* KIND_PUT_BACK = "devolucion";
inline constexpr const char* KIND_FOLDER_REMOVED = "carpeta_retirada";
// The report of an undo.
inline constexpr const char* UNDONE_RECORD = "organizacion";
inline constexpr const char* FROM = "desde";
inline constexpr const char* TO = "hasta";
inline constexpr const char* FILE = "archivo";
inline constexpr const char* TRASH_ENTRY = "papelera";
inline constexpr const char* REASON = "motivo";
inline constexpr const char* PUT_BACK = "devueltos";
inline constexpr const char* TRASHED = "a_la_papelera";
inline constexpr const char* LEFT = "se_quedan";
inline constexpr const char* RECREATED_DIRS = "carpetas_recreadas";
inline constexpr const char* REMOVED_DIRS = "carpetas_retiradas";
inline constexpr const char* UNDO_STOPPED = "detenido";
inline constexpr const char* UNTRIED = "sin_deshacer";
}  // namespace keys

// Local time as the report writes it ("2026-12-14T10:05:00") and as file names carry it
// ("2026-12-14_10-05-00", without characters that some file systems refuse).
inline constexpr const char* TIME_FORMAT = "%Y-%m-%dT%H:%M:%S";
inline constexpr const char* NAME_TIME_FORMAT = "%Y-%m-%d_%H-%M-%S";
std::string local_time_text(std::time_t when, const char* format);

// Paths are written as UTF-8 text.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_text(const std::string& text);

// A name the file system holds is any bytes, and one that is not valid UTF-8 (a name written under another
// encoding) reads as replacement characters in JSON text, which name nothing on disk. Such a path keeps its
// readable text under `key` and its exact bytes, in base64, under `key` + BYTES_SUFFIX; a path that is valid
// UTF-8 gets no second key, so ordinary records read as they always did.
inline constexpr std::string_view BYTES_SUFFIX = "_b64";
void put_bytes(json& object, const std::string& key, const std::string& bytes);
inline void put_path(json& object, const std::string& key, const std::filesystem::path& p) {
    put_bytes(object, key, p.native());
}
// A list of paths: the readable texts under `key` and, when one of them is not valid UTF-8, a list of the
// same length under `key` + BYTES_SUFFIX holding the exact bytes of those (null for the others).
void put_path_list(json& object, const std::string& key, const std::vector<std::filesystem::path>& paths);

// The bytes recorded under `key`, exactly: from `key` + BYTES_SUFFIX when the writer left it, else from the
// text. Nothing when the key is missing or is not text; throws std::invalid_argument when the exact bytes
// are not valid base64.
std::optional<std::string> bytes_member(const json& object, const std::string& key);
// The paths of a list written by put_path_list (nothing when `key` is not a list; entries that are not
// text are passed over). Throws std::invalid_argument as bytes_member does.
std::optional<std::vector<std::filesystem::path>> path_list_member(const json& object, const std::string& key);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The report keeps the words earlier reports used, so tools that read them keep working.
std::string mode_word(TransferMode mode);
std::optional<TransferMode> mode_from_word(std::string_view word);

// The report's word for a place; null for a document without one.
const char* place_word(MovePlace place);

// One carried-out move: where from, where to, its group, what it held, and what a moved link said.
json done_entry(const Move& move);

// Serialised without failing on a file name that is not valid UTF-8 (replacement characters instead).
std::string dump(const json& j, int indent);

}  // namespace tramelo::core::report_format
