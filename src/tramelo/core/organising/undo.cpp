#include "tramelo/core/organising/undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report_format.hpp"
#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/organising/trash.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

using report_format::json;
using report_format::path_from_text;
using report_format::path_text;

// A record is read whole; no report of even a million documents comes near this.
constexpr std::uintmax_t MAX_RECORD_BYTES = 1ULL << 30;

[[noreturn]] void fail_foreign(const fs::path& file, const std::string& why) {
    throw InvalidValueError("El archivo " + file.string() + " no es un reporte de organización de Tramelo (" +
                            why + "); no se ha tocado nada.");
}

bool has_dot_dot(const fs::path& p) {
    return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// The record comes from a file anyone could have written: it may only send files out of the output folder
// it lies in, back to places outside that folder, so no record can make the undo move or trash anything
// else.
void check_paths(const OrganizationRecord& record) {
    const fs::path folder = record.file.parent_path().empty() ? fs::path(".") : record.file.parent_path();
    if (!record.base_dir.is_absolute() || has_dot_dot(record.base_dir) || !is_within(record.base_dir, folder) ||
        !is_within(folder, record.base_dir)) {
        fail_foreign(record.file, "su carpeta de salida no es la carpeta donde está");
    }
    auto inside_base = [&](const fs::path& p) {
        return p.is_absolute() && !has_dot_dot(p) && p != record.base_dir && path_inside(record.base_dir, p);
    };
    for (const Move& m : record.done) {
        if (!inside_base(m.dest)) {
            fail_foreign(record.file, "un destino está fuera de la carpeta de salida: " + m.dest.string());
        }
        if (!m.source.is_absolute() || has_dot_dot(m.source) || path_inside(record.base_dir, m.source)) {
            fail_foreign(record.file, "un origen no es válido: " + m.source.string());
        }
    }
    for (const fs::path& dir : record.created_dirs) {
        if (!inside_base(dir)) {
            fail_foreign(record.file, "una carpeta está fuera de la carpeta de salida: " + dir.string());
        }
    }
}

std::string text_member(const json& j, const char* key, const fs::path& file) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        fail_foreign(file, std::string("falta \"") + key + "\"");
    }
    return it->get<std::string>();
}

Move move_from(const json& entry, const fs::path& file) {
    if (!entry.is_object()) {
        fail_foreign(file, "un movimiento no es un objeto");
    }
    Move m{path_from_text(text_member(entry, "origen", file)), path_from_text(text_member(entry, "destino", file))};
    if (const auto g = entry.find("grupo"); g != entry.end() && g->is_string()) {
        m.group_label = g->get<std::string>();
    }
    const auto sha = entry.find("sha256");
    const auto bytes = entry.find("bytes");
    const auto mtime = entry.find("modificado_ns");
    if (sha != entry.end() && sha->is_string() && bytes != entry.end() && bytes->is_number_unsigned()) {
        m.content = ContentPrint{bytes->get<std::uint64_t>(), sha->get<std::string>(),
                                 mtime != entry.end() && mtime->is_number_integer() ? mtime->get<std::int64_t>() : 0};
    }
    return m;
}

void read_header(OrganizationRecord& record, const json& j) {
    const auto mode = report_format::mode_from_word(text_member(j, "modo", record.file));
    if (!mode) {
        fail_foreign(record.file, "modo desconocido");
    }
    record.mode = *mode;
    record.base_dir = path_from_text(text_member(j, "carpeta_base", record.file));
}

OrganizationRecord from_report(const fs::path& file, const json& j) {
    OrganizationRecord record{file};
    if (!j.is_object()) {
        fail_foreign(file, "no es un objeto JSON");
    }
    read_header(record, j);
    const auto moves = j.find("movimientos");
    if (moves == j.end() || !moves->is_array()) {
        fail_foreign(file, "falta \"movimientos\"");
    }
    for (const json& entry : *moves) {
        record.done.push_back(move_from(entry, file));
    }
    if (const auto created = j.find("carpetas_creadas"); created != j.end() && created->is_array()) {
        for (const json& dir : *created) {
            if (dir.is_string()) {
                record.created_dirs.push_back(path_from_text(dir.get<std::string>()));
            }
        }
    }
    return record;
}

OrganizationRecord from_journal(const fs::path& file, const std::string& text) {
    OrganizationRecord record{file};
    record.from_journal = true;
    std::istringstream lines(text);
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (j.is_discarded()) {
            // The last line of a killed run may be cut short: that step had not begun.
            if (!first && lines.peek() == std::char_traits<char>::eof()) {
                break;
            }
            fail_foreign(file, "no es JSON válido");
        }
        const auto kind = j.is_object() && j.contains("tipo") && j["tipo"].is_string() ? j["tipo"].get<std::string>()
                                                                                       : std::string();
        if (first) {
            if (kind != "inicio") {
                fail_foreign(file, "no empieza como un diario de organización");
            }
            read_header(record, j);
            first = false;
        } else if (kind == "operacion") {
            record.done.push_back(move_from(j, file));
        } else if (kind == "carpeta_creada") {
            record.created_dirs.push_back(path_from_text(text_member(j, "ruta", file)));
        }
    }
    if (first) {
        fail_foreign(file, "está vacío");
    }
    return record;
}

// The identity of the file at `p` when it holds exactly the recorded content (a regular file, not a link,
// of the recorded size and SHA-256); absent otherwise.
std::optional<FileIdentity> holding(const fs::path& p, const ContentPrint& print) {
    // Non-blocking, so that a pipe put at the name cannot hold the undo waiting for a writer.
    files::Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != print.size || sha256_hex_of_file(fd.get()) != print.sha256) {
        return std::nullopt;
    }
    return identity_of(st);
}

bool holds(const fs::path& p, const ContentPrint& print) { return holding(p, print).has_value(); }

UndoStep step_for(const Move& m, TransferMode mode) {
    const bool present = files::entry_exists(m.dest);
    if (!m.content) {
        return present ? UndoStep::unverifiable : UndoStep::missing;
    }
    if (!present) {
        if (mode == TransferMode::copy || holds(m.source, *m.content)) {
            return UndoStep::already_undone;
        }
        return UndoStep::missing;
    }
    if (!holds(m.dest, *m.content)) {
        return UndoStep::changed;
    }
    if (mode == TransferMode::copy) {
        return UndoStep::trash;
    }
    return files::entry_exists(m.source) ? UndoStep::origin_taken : UndoStep::put_back;
}

std::string write_undo_report(const UndoPlan& plan, const UndoResult& result, fs::path& target) {
    json j;
    j["generado"] = report_format::local_time_text(std::time(nullptr), report_format::TIME_FORMAT);
    j["organizacion"] = path_text(plan.record.file);
    j["modo"] = report_format::mode_word(plan.record.mode);
    j["carpeta_base"] = path_text(plan.record.base_dir);
    json back = json::array();
    for (const Move& m : result.put_back) {
        back.push_back(json{{"desde", path_text(m.source)}, {"hasta", path_text(m.dest)}});
    }
    json trashed = json::array();
    for (const auto& [file, entry] : result.trashed) {
        trashed.push_back(json{{"archivo", path_text(file)}, {"papelera", path_text(entry)}});
    }
    json left = json::array();
    for (const auto& [file, why] : result.left) {
        left.push_back(json{{"archivo", path_text(file)}, {"motivo", why}});
    }
    json recreated = json::array();
    for (const fs::path& p : result.recreated_dirs) {
        recreated.push_back(path_text(p));
    }
    json removed = json::array();
    for (const fs::path& p : result.removed_dirs) {
        removed.push_back(path_text(p));
    }
    j["devueltos"] = std::move(back);
    j["a_la_papelera"] = std::move(trashed);
    j["se_quedan"] = std::move(left);
    j["carpetas_recreadas"] = std::move(recreated);
    j["carpetas_retiradas"] = std::move(removed);
    // A stopped undo says so, and how many files it did not reach: undoing the organisation again
    // finishes them.
    j["detenido"] = result.stopped;
    j["sin_deshacer"] = result.untried;
    const std::string text = report_format::dump(j, 2);

    const std::string stamp = report_format::local_time_text(std::time(nullptr), report_format::NAME_TIME_FORMAT);
    target = detail::unique_destination(plan.record.base_dir / ("tramelo-deshacer-" + stamp + ".json"));
    // Whole or not at all, and a file that took the name meanwhile is never written over.
    if (const int err = files::write_beside_then_link(target, text, /*durable=*/true); err != 0) {
        return "no se pudo escribir el informe " + target.string() + ": " + os_error_text(err);
    }
    return {};
}

}  // namespace

OrganizationRecord read_organization_record(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            throw MissingFileError("No existe el archivo " + file.string());
        }
        throw FileSystemError("no se pudo leer " + file.string() + ": " + os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        fail_foreign(file, "no es un archivo");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_RECORD_BYTES) {
        fail_foreign(file, "es demasiado grande");
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw FileSystemError("no se pudo leer " + file.string());
    }
    OrganizationRecord record;
    const json whole = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!whole.is_discarded()) {
        record = from_report(file, whole);
    } else {
        record = from_journal(file, text);
    }
    check_paths(record);
    return record;
}

std::size_t UndoPlan::count(UndoStep step) const {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const UndoItem& i) { return i.step == step; }));
}

bool UndoPlan::has_work() const { return count(UndoStep::put_back) + count(UndoStep::trash) > 0; }

UndoPlan plan_undo(OrganizationRecord record, const WorkWatch& watch) {
    UndoPlan plan{std::move(record)};
    const std::size_t total = plan.record.done.size();
    plan.items.reserve(total);
    for (std::size_t index = 0; index < total; ++index) {
        watch.check();
        watch.report(index, total);
        const Move& m = plan.record.done[index];
        const UndoStep step = step_for(m, plan.record.mode);
        if (step == UndoStep::trash) {
            // A copy is trashed only once it was found to hold its recorded print, size included.
            plan.trash_bytes += m.content->size;
        }
        plan.items.push_back(UndoItem{m, step});
    }
    watch.report(total, total);
    return plan;
}

std::string undo_step_reason(UndoStep step) {
    switch (step) {
        case UndoStep::changed:
            return "cambió desde que se organizó; se deja donde está";
        case UndoStep::origin_taken:
            return "su lugar de origen está ocupado por otro archivo; se deja donde está";
        case UndoStep::missing:
            return "ya no está donde lo dejó la organización";
        case UndoStep::unverifiable:
            return "el reporte no guarda su huella, así que no se puede comprobar que no cambió; se deja "
                   "donde está";
        case UndoStep::already_undone:
            return "ya estaba deshecho";
        case UndoStep::put_back:
        case UndoStep::trash:
            break;
    }
    return {};
}

UndoResult execute_undo(const UndoPlan& plan, const WorkWatch& watch) {
    UndoResult result;
    const OrganizationRecord& record = plan.record;
    const files::Fd lock = lock_output_folder(record.base_dir, /*create=*/false);
    if (!plan.has_work()) {
        result.nothing_to_do = true;
    }
    // Counted in files to put back or trash: those are what take the time, and what a stop leaves.
    const std::size_t total = plan.count(UndoStep::put_back) + plan.count(UndoStep::trash);
    std::size_t handled = 0;
    for (const UndoItem& item : plan.items) {
        const Move& m = item.move;
        if (item.step == UndoStep::already_undone) {
            continue;
        }
        if (item.step != UndoStep::put_back && item.step != UndoStep::trash) {
            result.left.emplace_back(m.dest, undo_step_reason(item.step));
            continue;
        }
        if (result.stopped) {
            continue;
        }
        watch.report(handled, total);
        if (watch.stop.stop_requested()) {
            // The files already handled are whole; the rest wait, as they are, for the next undo. What
            // stays for a reason of its own is still listed with it.
            result.stopped = true;
            result.untried = total - handled;
            continue;
        }
        ++handled;
        try {
            // Checked again now: the confirmation may have taken a while.
            const std::optional<FileIdentity> expected = holding(m.dest, *m.content);
            if (!expected) {
                result.left.emplace_back(m.dest, undo_step_reason(UndoStep::changed));
                continue;
            }
            if (item.step == UndoStep::trash) {
                result.trashed.emplace_back(m.dest, move_to_trash(m.dest));
                continue;
            }
            create_folders(fs::path("/"), m.source.parent_path(), result.recreated_dirs);
            move_noreplace(m.dest, m.source, &*expected);
            result.put_back.push_back(Move{m.dest, m.source, m.group_label});
        } catch (const std::exception&) {
            result.left.emplace_back(m.dest, failure_text(std::current_exception()));
        }
    }
    if (!result.stopped) {
        watch.report(total, total);
    }
    if (result.nothing_to_do) {
        return result;
    }
    // The group folders the organisation made, deepest first, and only those now empty.
    std::vector<fs::path> dirs = record.created_dirs;
    std::sort(dirs.begin(), dirs.end(), deeper_first);
    for (const fs::path& dir : dirs) {
        // Half-written copies of a run that was killed are ours and incomplete: they do not keep a folder.
        remove_leftover_parts(dir);
        if (::rmdir(dir.c_str()) == 0) {
            result.removed_dirs.push_back(dir);
        }
    }
    fs::path target;
    if (std::string error = write_undo_report(plan, result, target); error.empty()) {
        result.report_path = target;
    } else {
        result.report_error = std::move(error);
    }
    return result;
}

std::string undo_plan_text(const UndoPlan& plan) {
    if (!plan.has_work()) {
        std::string text = "Esta organización ya está deshecha: no queda nada por deshacer.";
        const std::size_t stays = plan.items.size() - plan.count(UndoStep::already_undone);
        if (stays > 0) {
            text += "\n" + counted(stays, "archivo se queda donde está", "archivos se quedan donde están") +
                    " porque cambió o su lugar está ocupado.";
        }
        return text;
    }
    std::vector<std::string> lines;
    if (const std::size_t n = plan.count(UndoStep::put_back); n > 0) {
        lines.push_back(verb_and_counted(n, "Se devolverá", "Se devolverán", "documento", "documentos") +
                        " a su lugar de origen.");
    }
    if (const std::size_t n = plan.count(UndoStep::trash); n > 0) {
        lines.push_back(verb_and_counted(n, "Se enviará", "Se enviarán", "copia", "copias") + " (" +
                        size_text(plan.trash_bytes) + ") a la papelera; los originales no se tocan.");
    }
    for (const UndoStep step : {UndoStep::changed, UndoStep::origin_taken, UndoStep::missing, UndoStep::unverifiable}) {
        if (const std::size_t n = plan.count(step); n > 0) {
            lines.push_back(counted(n, "archivo", "archivos") + ": " + undo_step_reason(step) + ".");
        }
    }
    if (plan.record.from_journal) {
        lines.push_back("El registro es de una organización que no terminó: se deshace lo que llegó a hacer.");
    }
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::string undo_completion_text(const UndoResult& result) {
    if (result.nothing_to_do) {
        std::string text = "No había nada por deshacer: esta organización ya estaba deshecha.";
        if (!result.left.empty()) {
            text += "\n" + counted(result.left.size(), "archivo se queda", "archivos se quedan") +
                    " donde está porque cambió o su lugar está ocupado.";
        }
        return text;
    }
    std::string text;
    if (result.stopped) {
        text = "Detenido: " +
               counted(result.untried, "archivo quedó sin deshacer", "archivos quedaron sin deshacer") +
               "; deshacer de nuevo termina el resto.";
    } else {
        text = "Deshecho.";
    }
    if (!result.put_back.empty()) {
        text += "\n" + counted(result.put_back.size(), "documento volvió", "documentos volvieron") +
                " a su lugar de origen.";
    }
    if (!result.trashed.empty()) {
        text += "\n" + counted(result.trashed.size(), "copia enviada", "copias enviadas") + " a la papelera.";
    }
    if (!result.left.empty()) {
        text += "\n" + counted(result.left.size(), "archivo se quedó donde estaba", "archivos se quedaron donde estaban") +
                " (ver reporte).";
    }
    if (!result.removed_dirs.empty()) {
        text += "\n" +
                verb_and_counted(result.removed_dirs.size(), "Se retiró", "Se retiraron", "carpeta vacía",
                                 "carpetas vacías") +
                " que la organización había creado.";
    }
    if (result.report_error) {
        text += "\n\nNo se pudo escribir el reporte: " + *result.report_error;
    }
    if (result.report_path) {
        text += "\n\nReporte: " + result.report_path->string();
    }
    return text;
}

}  // namespace tramelo::core
