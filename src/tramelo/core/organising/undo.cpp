#include "tramelo/core/organising/undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>
#include <sstream>

#include "tramelo/core/organising/journal.hpp"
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
namespace keys = report_format::keys;

namespace {

using report_format::json;

// A record is read and parsed whole, which takes several times its size in memory, so a file larger than
// any organisation writes is refused before it is read. A move takes about 330 bytes of report (1.5 million
// moves made a 492 MB one: keys, indentation, a 64-digit SHA-256, size, time, two paths and a group), and a
// journal line less, being unindented. Allowing 2 million documents at 384 bytes each, room for longer
// paths, gives 768 MB.
constexpr std::uintmax_t MAX_RECORD_MOVES = 2'000'000;
constexpr std::uintmax_t MAX_RECORD_BYTES_PER_MOVE = 384;
constexpr std::uintmax_t MAX_RECORD_BYTES = MAX_RECORD_MOVES * MAX_RECORD_BYTES_PER_MOVE;

[[noreturn]] void fail_foreign(const fs::path& file, const std::string& why) {
    throw InvalidValueError("El archivo " + file.string() + " no es un reporte de organización de Tramelo (" +
                            why + "); no se ha tocado nada.");
}

// What a record lacks, in the user's words rather than the file's keys.
std::string missing_text(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
        {keys::MODE, "el modo (copiar o mover)"},
        {keys::BASE_DIR, "la carpeta de salida"},
        {keys::ORGANISED_DIR, "la carpeta organizada"},
        {keys::MOVES, "la lista de lo que se hizo"},
        {keys::SOURCE, "de dónde vino un documento"},
        {keys::DEST, "adónde fue un documento"},
        {keys::PATH, "la ruta de una carpeta creada"},
    };
    for (const auto& [name, words] : WORDS) {
        if (name == key) {
            return "le falta " + std::string(words);
        }
    }
    return "le faltan datos que todo reporte lleva";
}

bool has_dot_dot(const fs::path& p) {
    return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// The record comes from a file anyone could have written: it may only send files out of the output folder
// it lies in, back to places inside the folder that holds that output folder, so no record can make the
// undo move or trash anything else, nor place a file anywhere else.
void check_paths(OrganizationRecord& record) {
    const fs::path folder = record.file.parent_path().empty() ? fs::path(".") : record.file.parent_path();
    if (!record.base_dir.is_absolute() || has_dot_dot(record.base_dir) || !is_within(record.base_dir, folder) ||
        !is_within(folder, record.base_dir)) {
        fail_foreign(record.file, "su carpeta de salida no es la carpeta donde está");
    }
    assert_output_folder_not_a_link(record.base_dir);
    const fs::path holder = record.base_dir.parent_path();
    if (record.organised_dir.empty()) {
        record.organised_dir = holder;
    }
    const std::optional<fs::path> output_below = files::relative_below(record.organised_dir, record.base_dir);
    if (!record.organised_dir.is_absolute() || has_dot_dot(record.organised_dir) || !output_below ||
        std::distance(output_below->begin(), output_below->end()) != 1) {
        fail_foreign(record.file, "su carpeta de salida no está en la carpeta organizada");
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
        const std::optional<fs::path> below = files::relative_below(record.organised_dir, m.source);
        if (!below || below->empty()) {
            fail_foreign(record.file, std::string("un origen está fuera de la carpeta organizada ")
                                          .append(record.organised_dir.string())
                                          .append(": ")
                                          .append(m.source.string()));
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
        fail_foreign(file, missing_text(key));
    }
    return it->get<std::string>();
}

// A recorded name or path, by its exact bytes when the record kept them (a name that is not valid UTF-8).
std::optional<std::string> optional_bytes_member(const json& j, const char* key, const fs::path& file) {
    try {
        return report_format::bytes_member(j, key);
    } catch (const std::invalid_argument& e) {
        fail_foreign(file, e.what());
    }
}

std::optional<fs::path> optional_path_member(const json& j, const char* key, const fs::path& file) {
    std::optional<std::string> bytes = optional_bytes_member(j, key, file);
    return bytes ? std::optional<fs::path>(std::move(*bytes)) : std::nullopt;
}

fs::path path_member(const json& j, const char* key, const fs::path& file) {
    std::optional<fs::path> p = optional_path_member(j, key, file);
    if (!p) {
        fail_foreign(file, missing_text(key));
    }
    return std::move(*p);
}

Move move_from(const json& entry, const fs::path& file) {
    if (!entry.is_object()) {
        fail_foreign(file, "un movimiento no es un objeto");
    }
    Move m{path_member(entry, keys::SOURCE, file), path_member(entry, keys::DEST, file)};
    if (const auto g = entry.find(keys::GROUP); g != entry.end() && g->is_string()) {
        m.group_label = g->get<std::string>();
    }
    const auto sha = entry.find(keys::SHA256);
    const auto bytes = entry.find(keys::BYTES);
    const auto mtime = entry.find(keys::MTIME_NS);
    m.link_target = optional_bytes_member(entry, keys::LINK, file);
    const auto uid = entry.find(keys::LINK_UID);
    const auto gid = entry.find(keys::LINK_GID);
    if (m.link_target && uid != entry.end() && gid != entry.end() && uid->is_number_unsigned() &&
        gid->is_number_unsigned() && uid->get<std::uint64_t>() <= UINT32_MAX && gid->get<std::uint64_t>() <= UINT32_MAX) {
        m.link_owner = Move::Owner{uid->get<std::uint32_t>(), gid->get<std::uint32_t>()};
    }
    if (sha != entry.end() && sha->is_string() && bytes != entry.end() && bytes->is_number_unsigned()) {
        m.content = ContentPrint{bytes->get<std::uint64_t>(), sha->get<std::string>(),
                                 mtime != entry.end() && mtime->is_number_integer() ? mtime->get<std::int64_t>() : 0};
    }
    return m;
}

void read_header(OrganizationRecord& record, const json& j) {
    const auto mode = report_format::mode_from_word(text_member(j, keys::MODE, record.file));
    if (!mode) {
        fail_foreign(record.file, "modo desconocido");
    }
    record.mode = *mode;
    record.base_dir = path_member(j, keys::BASE_DIR, record.file);
    if (std::optional<fs::path> organised = optional_path_member(j, keys::ORGANISED_DIR, record.file)) {
        record.organised_dir = std::move(*organised);
    }
}

OrganizationRecord from_report(const fs::path& file, const json& j) {
    OrganizationRecord record{file};
    if (!j.is_object()) {
        fail_foreign(file, "no es un objeto JSON");
    }
    read_header(record, j);
    const auto moves = j.find(keys::MOVES);
    if (moves == j.end() || !moves->is_array()) {
        fail_foreign(file, missing_text(keys::MOVES));
    }
    for (const json& entry : *moves) {
        record.done.push_back(move_from(entry, file));
    }
    try {
        if (auto created = report_format::path_list_member(j, keys::CREATED_DIRS)) {
            record.created_dirs = std::move(*created);
        }
    } catch (const std::invalid_argument& e) {
        fail_foreign(file, e.what());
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
        const auto kind = j.is_object() && j.contains(keys::KIND) && j[keys::KIND].is_string() ? j[keys::KIND].get<std::string>()
                                                                                       : std::string();
        if (first) {
            if (kind != keys::KIND_START) {
                fail_foreign(file, "no empieza como un diario de organización");
            }
            read_header(record, j);
            first = false;
        } else if (kind == keys::KIND_TRANSFER) {
            record.done.push_back(move_from(j, file));
        } else if (kind == keys::KIND_FOLDER_CREATED) {
            record.created_dirs.push_back(path_member(j, keys::PATH, file));
        }
    }
    if (first) {
        fail_foreign(file, "está vacío");
    }
    return record;
}

// The two folders the undo works from: the organised folder, as the user chose it, and its output folder,
// opened from it without following a link. Everything the undo reads, moves or removes is reached from
// one of them, one component at a time, never through a link.
struct Places {
    files::Fd organised{-1};
    files::Fd output{-1};
};

Places open_places(const OrganizationRecord& record) {
    Places places;
    places.organised = files::Fd(::open(record.organised_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (places.organised.ok()) {
        places.output = files::open_beneath(places.organised.get(), record.base_dir.filename(), O_RDONLY | O_DIRECTORY);
    }
    return places;
}

// Where a recorded path lies, looked at from the folder it belongs to (`root`, open as `root_fd`).
struct Spot {
    // The folder that holds it, when it could be reached without following a link.
    files::Fd folder{-1};
    std::string name;
    // A link is on the way to it: the folder was not opened.
    bool link_on_way = false;
    // Something that is not a folder stands where one of its folders should be.
    bool blocked = false;
    // What is at the name, when anything is.
    std::optional<struct stat> entry;

    bool is_link() const { return entry && S_ISLNK(entry->st_mode); }
};

Spot look(int root_fd, const fs::path& root, const fs::path& p) {
    Spot spot;
    spot.name = p.filename().string();
    const std::optional<fs::path> rel = files::relative_below(root, p.parent_path());
    if (root_fd < 0 || !rel) {
        return spot;
    }
    spot.folder = files::open_beneath(root_fd, *rel, O_RDONLY | O_DIRECTORY);
    if (!spot.folder.ok()) {
        spot.link_on_way = errno == ELOOP;
        spot.blocked = errno == ENOTDIR;
        return spot;
    }
    struct stat st {};
    if (::fstatat(spot.folder.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        spot.entry = st;
    }
    return spot;
}

// The identity of the entry `name` of the folder open as `folder_fd` when it holds exactly the recorded
// content (a regular file, not a link, of the recorded size and SHA-256); absent otherwise.
std::optional<FileIdentity> holding_at(int folder_fd, const std::string& name, const ContentPrint& print) {
    // Non-blocking, so that a pipe put at the name cannot hold the undo waiting for a writer.
    files::Fd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != print.size || sha256_hex_of_file(fd.get()) != print.sha256) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::optional<FileIdentity> holding(const Spot& spot, const ContentPrint& print) {
    if (!spot.folder.ok() || !spot.entry) {
        return std::nullopt;
    }
    return holding_at(spot.folder.get(), spot.name, print);
}

Spot look_at_copy(const Places& places, const OrganizationRecord& record, const Move& m) {
    return look(places.output.get(), record.base_dir, m.dest);
}

Spot look_at_origin(const Places& places, const OrganizationRecord& record, const Move& m) {
    return look(places.organised.get(), record.organised_dir, m.source);
}

UndoStep step_for(const Move& m, const OrganizationRecord& record, const Places& places) {
    const Spot dest = look_at_copy(places, record, m);
    if (dest.link_on_way || dest.is_link()) {
        return UndoStep::behind_link;
    }
    const bool present = dest.entry.has_value();
    if (!m.content) {
        return present ? UndoStep::unverifiable : UndoStep::missing;
    }
    if (!present) {
        if (record.mode == TransferMode::copy) {
            return UndoStep::already_undone;
        }
        const Spot origin = look_at_origin(places, record, m);
        // A moved link is back when the link itself is: what it leads to was never taken.
        const bool back =
            m.link_target
                ? origin.folder.ok() && files::read_link_at(origin.folder.get(), origin.name) == m.link_target
                : holding(origin, *m.content).has_value();
        return back ? UndoStep::already_undone : UndoStep::missing;
    }
    if (!holding(dest, *m.content)) {
        return UndoStep::changed;
    }
    if (record.mode == TransferMode::copy) {
        return UndoStep::trash;
    }
    const Spot origin = look_at_origin(places, record, m);
    if (origin.link_on_way) {
        return UndoStep::origin_behind_link;
    }
    // The same bytes at both ends are the same document, not another file in its place: a transfer across
    // disks that was killed between publishing its copy and retiring its source leaves exactly that.
    if (origin.entry && !m.link_target && holding(origin, *m.content)) {
        return UndoStep::extra_copy;
    }
    return origin.entry || origin.blocked ? UndoStep::origin_taken : UndoStep::put_back;
}

// A link that the organisation moved as the content it led to: the link is made again at its origin, with
// what it said, and the copy of the content (which still lies where the link leads) goes to the trash. The
// link is only made where nothing is, and taken back if the copy cannot go.
void put_back_link(const Move& m, const Spot& copy, const FileIdentity& expected, int origin_fd) {
    const std::string name = m.source.filename().string();
    if (::symlinkat(m.link_target->c_str(), origin_fd, name.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            throw FileSystemError(undo_step_reason(UndoStep::origin_taken));
        }
        throw FileSystemError(std::string("no se pudo volver a crear el enlace ")
                                  .append(m.source.string())
                                  .append(": ")
                                  .append(os_error_text(err)));
    }
    // Only an administrator may give the link to another owner; anyone else made it as its owner, which is
    // whose it was when they could move it.
    if (m.link_owner && ::geteuid() == 0) {
        (void)::fchownat(origin_fd, name.c_str(), m.link_owner->uid, m.link_owner->gid, AT_SYMLINK_NOFOLLOW);
    }
    try {
        move_to_trash(m.dest, copy.folder.get(), &expected);
    } catch (...) {
        if (files::read_link_at(origin_fd, name) == m.link_target) {
            ::unlinkat(origin_fd, name.c_str(), 0);
        }
        throw;
    }
}

std::string write_undo_report(const UndoPlan& plan, const UndoResult& result, fs::path& target) {
    json j;
    j[keys::GENERATED] = report_format::local_time_text(std::time(nullptr), report_format::TIME_FORMAT);
    report_format::put_path(j, keys::UNDONE_RECORD, plan.record.file);
    j[keys::MODE] = report_format::mode_word(plan.record.mode);
    report_format::put_path(j, keys::BASE_DIR, plan.record.base_dir);
    report_format::put_path(j, keys::ORGANISED_DIR, plan.record.organised_dir);
    json back = json::array();
    for (const Move& m : result.put_back) {
        json entry = json::object();
        report_format::put_path(entry, keys::FROM, m.source);
        report_format::put_path(entry, keys::TO, m.dest);
        back.push_back(std::move(entry));
    }
    json trashed = json::array();
    for (const auto& [file, entry] : result.trashed) {
        json item = json::object();
        report_format::put_path(item, keys::FILE, file);
        report_format::put_path(item, keys::TRASH_ENTRY, entry);
        trashed.push_back(std::move(item));
    }
    json left = json::array();
    for (const auto& [file, why] : result.left) {
        json item = json::object();
        report_format::put_path(item, keys::FILE, file);
        item[keys::REASON] = why;
        left.push_back(std::move(item));
    }
    j[keys::PUT_BACK] = std::move(back);
    j[keys::TRASHED] = std::move(trashed);
    j[keys::LEFT] = std::move(left);
    report_format::put_path_list(j, keys::RECREATED_DIRS, result.recreated_dirs);
    report_format::put_path_list(j, keys::OWNER_NOT_KEPT, result.owner_not_kept);
    report_format::put_path_list(j, keys::REMOVED_DIRS, result.removed_dirs);
    // A stopped undo says so, and how many files it did not reach: undoing the organisation again
    // finishes them.
    j[keys::UNDO_STOPPED] = result.stopped;
    j[keys::UNTRIED] = result.untried;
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
        throw InvalidValueError(std::string("El archivo ")
                                    .append(file.string())
                                    .append(" ocupa ")
                                    .append(size_text(static_cast<std::uint64_t>(st.st_size)))
                                    .append(": más que el reporte de cualquier organización (hasta ")
                                    .append(size_text(MAX_RECORD_BYTES))
                                    .append(", para 2 millones de documentos), así que no es un reporte de "
                                            "Tramelo; no se ha tocado nada."));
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

bool UndoPlan::has_work() const {
    return count(UndoStep::put_back) + count(UndoStep::trash) + count(UndoStep::extra_copy) > 0;
}

UndoPlan plan_undo(OrganizationRecord record, const WorkWatch& watch) {
    UndoPlan plan{std::move(record)};
    // Held while looking, so that an undo or organisation running now is waited for, or named, rather than
    // its half-finished work being judged as files that changed.
    std::optional<files::Fd> lock;
    try {
        lock.emplace(lock_output_folder(plan.record.base_dir, /*create=*/false));
    } catch (const MissingFileError&) {
        // Nothing to wait for: each recorded file is then found missing, and the undo says so.
    }
    if (lock) {
        settle_interrupted_transfers(plan.record.base_dir);
    }
    const Places places = open_places(plan.record);
    const std::size_t total = plan.record.done.size();
    plan.items.reserve(total);
    for (std::size_t index = 0; index < total; ++index) {
        watch.check();
        watch.report(index, total);
        const Move& m = plan.record.done[index];
        const UndoStep step = step_for(m, plan.record, places);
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
        case UndoStep::behind_link:
            return "se llega a él a través de un enlace simbólico, que podría llevar fuera de la carpeta de "
                   "salida; se deja donde está";
        case UndoStep::origin_behind_link:
            return "el camino a su lugar de origen pasa por un enlace simbólico, que podría llevar fuera de la "
                   "carpeta organizada; se deja donde está";
        case UndoStep::put_back:
        case UndoStep::trash:
        case UndoStep::extra_copy:
            break;
    }
    return {};
}

UndoResult execute_undo(const UndoPlan& plan, const WorkWatch& watch) {
    UndoResult result;
    const OrganizationRecord& record = plan.record;
    const files::Fd lock = lock_output_folder(record.base_dir, /*create=*/false);
    const Places places = open_places(record);
    struct stat locked {};
    struct stat opened {};
    if (!places.output.ok() || ::fstat(lock.get(), &locked) != 0 || ::fstat(places.output.get(), &opened) != 0 ||
        locked.st_dev != opened.st_dev || locked.st_ino != opened.st_ino) {
        throw FileSystemError(std::string("La carpeta de salida ")
                                  .append(record.base_dir.string())
                                  .append(" ya no está en ")
                                  .append(record.organised_dir.string())
                                  .append("; no se ha tocado nada."));
    }
    settle_interrupted_transfers(record.base_dir);
    if (!plan.has_work()) {
        result.nothing_to_do = true;
    }
    // Made with the first document put back: it names, before each one goes, the hidden names its move may
    // leave if killed on the way.
    std::optional<Journal> journal;
    // Counted in files to put back or trash: those are what take the time, and what a stop leaves.
    const std::size_t total =
        plan.count(UndoStep::put_back) + plan.count(UndoStep::trash) + plan.count(UndoStep::extra_copy);
    std::size_t handled = 0;
    std::size_t found_undone = 0;
    for (const UndoItem& item : plan.items) {
        const Move& m = item.move;
        if (item.step == UndoStep::already_undone) {
            continue;
        }
        if (item.step != UndoStep::put_back && item.step != UndoStep::trash &&
            item.step != UndoStep::extra_copy) {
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
            const Spot dest = look_at_copy(places, record, m);
            if (dest.link_on_way || dest.is_link()) {
                result.left.emplace_back(m.dest, undo_step_reason(UndoStep::behind_link));
                continue;
            }
            const std::optional<FileIdentity> expected = holding(dest, *m.content);
            if (!expected) {
                // Looked at again as a whole: another undo of the same record may have finished it since the
                // plan was made, and that is no change.
                const UndoStep now = step_for(m, record, places);
                if (now == UndoStep::already_undone) {
                    ++found_undone;
                    continue;
                }
                const bool other_reason =
                    now != UndoStep::put_back && now != UndoStep::trash && now != UndoStep::extra_copy;
                result.left.emplace_back(m.dest, undo_step_reason(other_reason ? now : UndoStep::changed));
                continue;
            }
            if (item.step == UndoStep::extra_copy) {
                // Only while the origin still holds the document: else this copy may be its last one.
                if (!holding(look_at_origin(places, record, m), *m.content)) {
                    const UndoStep now = step_for(m, record, places);
                    result.left.emplace_back(
                        m.dest, undo_step_reason(now == UndoStep::put_back ? UndoStep::changed : now));
                    continue;
                }
            }
            if (item.step == UndoStep::trash || item.step == UndoStep::extra_copy) {
                if (const auto& hook = detail::execute_hooks().before_trash) {
                    hook(m.dest);
                }
                // Only the very file that was found to hold the copy: an editor may save over its name in
                // between, and its version is not ours to take away.
                result.trashed.emplace_back(m.dest, move_to_trash(m.dest, dest.folder.get(), &*expected));
                continue;
            }
            // Back below the organised folder only, its missing folders made again, never through a link.
            const files::Fd origin = create_folders(places.organised.get(), record.organised_dir,
                                                    m.source.parent_path(), result.recreated_dirs);
            if (m.link_target) {
                put_back_link(m, dest, *expected, origin.get());
                result.put_back.push_back(Move{m.dest, m.source, m.group_label});
                continue;
            }
            const TransferTemps temps = fresh_transfer_temps();
            if (!journal) {
                journal.emplace(Journal::for_undo(record.base_dir));
            }
            journal->putting_back(Move{m.dest, m.source, m.group_label, {}, m.content}, temps);
            if (const auto& hook = detail::execute_hooks().before_write) {
                hook(m.source);
            }
            if (!move_noreplace_at(dest.folder.get(), m.dest, origin.get(), m.source, &*expected, &temps)) {
                result.owner_not_kept.push_back(m.source);
            }
            result.put_back.push_back(Move{m.dest, m.source, m.group_label});
        } catch (const ChangedBeforeTrashError& e) {
            result.left.emplace_back(m.dest, e.what());
        } catch (const std::exception&) {
            result.left.emplace_back(m.dest, failure_text(std::current_exception()));
        }
    }
    if (journal) {
        // Every document put back is whole where it went: nothing is half done for the journal to tell.
        journal->retire();
    }
    if (!result.stopped) {
        watch.report(total, total);
    }
    if (total > 0 && found_undone == total) {
        result.nothing_to_do = true;
    }
    if (result.nothing_to_do) {
        return result;
    }
    // The group folders the organisation made, deepest first, and only those now empty.
    std::vector<fs::path> dirs = record.created_dirs;
    std::sort(dirs.begin(), dirs.end(), deeper_first);
    for (const fs::path& dir : dirs) {
        const Spot spot = look(places.output.get(), record.base_dir, dir);
        const files::Fd folder = spot.folder.ok()
                                     ? files::open_beneath(spot.folder.get(), spot.name, O_RDONLY | O_DIRECTORY)
                                     : files::Fd(-1);
        if (!folder.ok()) {
            continue;
        }
        // Half-written copies of a run that was killed are ours and incomplete: they do not keep a folder.
        remove_leftover_parts(folder.get());
        if (::unlinkat(spot.folder.get(), spot.name.c_str(), AT_REMOVEDIR) == 0) {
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

namespace {

// Where the documents put back go: the organised folder, and how many folders below it.
std::string destination_text(const UndoPlan& plan, std::size_t documents) {
    std::set<fs::path> below;
    for (const UndoItem& item : plan.items) {
        if (item.step != UndoStep::put_back) {
            continue;
        }
        if (const auto rel = files::relative_below(plan.record.organised_dir, item.move.source.parent_path());
            rel && !rel->empty()) {
            below.insert(*rel);
        }
    }
    std::string text = documents == 1 ? "El documento vuelve a " : "Los documentos vuelven a ";
    text += plan.record.organised_dir.string();
    if (!below.empty()) {
        text += " y ";
        text += counted(below.size(), "subcarpeta", "subcarpetas");
    }
    text += ".";
    return text;
}

}  // namespace

namespace {

// The regular files of `folder` named "{prefix}…{suffix}", in name order: records are named by when they
// were written, so that is their order.
std::vector<fs::path> records_named(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix) && entry.is_regular_file(ec)) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::optional<fs::path> earlier_record_with_work(const fs::path& record_file) {
    // The dated reports a later run kept ("tramelo-reporte-{date}.json"), newest first.
    const std::string report(REPORT_FILE_NAME);
    const std::string prefix = report.substr(0, report.size() - std::string_view(".json").size()) + "-";
    std::vector<fs::path> dated = records_named(record_file.parent_path(), prefix, ".json");
    std::reverse(dated.begin(), dated.end());
    for (const fs::path& candidate : dated) {
        if (candidate == record_file) {
            continue;
        }
        try {
            if (plan_undo(read_organization_record(candidate)).has_work()) {
                return candidate;
            }
        } catch (const Error&) {
            // Not one to point to; the next may be.
        }
    }
    return std::nullopt;
}

namespace {

bool is_regular_at(int folder_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The copy of `m` is published and holds what the journal recorded, and the source, still under its name,
// holds the same bytes: the source is set aside under the journal's name and removed once it is shown to be
// those bytes still; anything else leaves it where it is.
bool finish_published_move(int from_fd, int to_fd, const Move& m, const std::string& aside) {
    const std::string name = m.source.filename().string();
    // The source first: after a move that ended, it is gone, and the copy need not be read at all.
    if (from_fd < 0 || to_fd < 0 || !holding_at(from_fd, name, *m.content) ||
        !holding_at(to_fd, m.dest.filename().string(), *m.content)) {
        return false;
    }
    if (files::renameat2_noreplace_at(from_fd, name.c_str(), from_fd, aside.c_str()) != 0) {
        return false;
    }
    if (!holding_at(from_fd, aside, *m.content) || ::unlinkat(from_fd, aside.c_str(), 0) != 0) {
        files::renameat2_noreplace_at(from_fd, aside.c_str(), from_fd, name.c_str());
        return false;
    }
    return true;
}

// One transfer a journal line names: `m.source` where the document came from, `m.dest` where it was going.
// Whether nothing of ours that it names is left.
// With `finish_move`, a move killed between publishing its copy and setting its source aside (the same bytes
// at both ends) is finished as it would have been: the source goes, so the document is in one place only.
bool settle_transfer(int organised_fd, const fs::path& organised_dir, const Move& m, const std::string& part,
                     const std::string& aside, bool finish_move, std::vector<Move>& finished) {
    auto folder_of = [&](const fs::path& p) {
        const std::optional<fs::path> rel = files::relative_below(organised_dir, p.parent_path());
        return rel ? files::open_beneath(organised_fd, *rel, O_RDONLY | O_DIRECTORY) : files::Fd(-1);
    };
    bool clear = true;
    if (is_temp_name(part, detail::PART_SUFFIX)) {
        // A copy that was never published: ours alone, and incomplete by definition.
        const files::Fd to = folder_of(m.dest);
        if (to.ok() && is_regular_at(to.get(), part) && ::unlinkat(to.get(), part.c_str(), 0) != 0) {
            clear = false;
        }
    }
    if (!is_temp_name(aside, detail::ASIDE_SUFFIX)) {
        return clear;
    }
    const files::Fd from = folder_of(m.source);
    struct stat st {};
    if (!from.ok()) {
        return clear;
    }
    if (::fstatat(from.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (finish_move && m.content && !m.link_target &&
            finish_published_move(from.get(), folder_of(m.dest).get(), m, aside)) {
            finished.push_back(m);
        }
        return clear;
    }
    // A link that was moved as its content is set aside as the link itself.
    const bool ours = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && m.link_target &&
                                              files::read_link_at(from.get(), aside) == m.link_target);
    if (!ours) {
        return clear;
    }
    // The source was set aside once its copy was verified: the transfer is over if that copy is at its
    // destination, holding what the source held; otherwise the source goes back under its own name.
    const files::Fd to = folder_of(m.dest);
    const bool arrived = m.content && to.ok() &&
                         holding_at(to.get(), m.dest.filename().string(), *m.content) &&
                         (S_ISLNK(st.st_mode) || holding_at(from.get(), aside, *m.content));
    if (arrived) {
        return ::unlinkat(from.get(), aside.c_str(), 0) == 0 && clear;
    }
    const std::string name = m.source.filename().string();
    // Never over a file that took its name meanwhile: then it stays as it is, under our name, and the
    // journal that names it stays too.
    return files::renameat2_noreplace_at(from.get(), aside.c_str(), from.get(), name.c_str()) == 0 && clear;
}

// Every transfer the journal `file` names with its hidden names; whether nothing of ours is left.
// An organisation's journal begins with its mode; an undo's journal puts documents back, and what one of
// its moves leaves twice is settled by the undo itself (the copy in the output folder goes to the trash).
bool settle_journal(int organised_fd, const fs::path& organised_dir, const fs::path& file, bool organisation,
                    std::vector<Move>& finished) {
    std::ifstream in(file, std::ios::binary);
    bool clear = true;
    bool moves = false;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        if (std::exchange(first, false) && organisation) {
            const json start = json::parse(line, nullptr, /*allow_exceptions=*/false);
            moves = start.is_object() && start.contains(keys::MODE) && start[keys::MODE].is_string() &&
                    report_format::mode_from_word(start[keys::MODE].get<std::string>()) == TransferMode::move;
            continue;
        }
        // Lines written before hidden names were recorded, and other kinds of line, have nothing to settle.
        if (line.find(std::string("\"").append(keys::PART).append("\"")) == std::string::npos) {
            continue;
        }
        const json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!j.is_object()) {
            continue;
        }
        const auto part = j.find(keys::PART);
        const auto aside = j.find(keys::ASIDE);
        if (part == j.end() || !part->is_string() || aside == j.end() || !aside->is_string()) {
            continue;
        }
        try {
            const Move m = move_from(j, file);
            clear = settle_transfer(organised_fd, organised_dir, m, part->get<std::string>(),
                                    aside->get<std::string>(), moves, finished) &&
                    clear;
        } catch (const Error&) {
            // A line that names no valid transfer points at nothing to settle.
        }
    }
    return clear;
}

}  // namespace

std::vector<Move> settle_interrupted_transfers(const fs::path& output_dir) {
    std::vector<Move> finished;
    const fs::path organised = output_dir.parent_path();
    const files::Fd organised_fd(::open(organised.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!organised_fd.ok()) {
        return finished;
    }
    for (const fs::path& journal : journals_left(output_dir)) {
        settle_journal(organised_fd.get(), organised, journal, /*organisation=*/true, finished);
    }
    for (const fs::path& journal : records_named(output_dir, UNDO_JOURNAL_NAME_PREFIX, JOURNAL_NAME_SUFFIX)) {
        if (settle_journal(organised_fd.get(), organised, journal, /*organisation=*/false, finished)) {
            ::unlink(journal.c_str());
        }
    }
    return finished;
}

std::vector<fs::path> journals_left(const fs::path& output_dir) {
    return records_named(output_dir, JOURNAL_NAME_PREFIX, JOURNAL_NAME_SUFFIX);
}

std::string undo_plan_text(const UndoPlan& plan) {
    if (!plan.has_work()) {
        std::string text = "Esta organización ya está deshecha: no queda nada por deshacer.";
        const std::size_t stays = plan.items.size() - plan.count(UndoStep::already_undone);
        if (stays > 0) {
            text += "\n" + counted(stays, "archivo se queda donde está porque cambió o su lugar está ocupado",
                                    "archivos se quedan donde están porque cambiaron o su lugar está ocupado") +
                    ".";
        }
        return text;
    }
    std::vector<std::string> lines;
    if (const std::size_t n = plan.count(UndoStep::put_back); n > 0) {
        lines.push_back(verb_and_counted(n, "Se devolverá", "Se devolverán", "documento", "documentos") +
                        " a su lugar de origen.");
        lines.push_back(destination_text(plan, n));
    }
    if (const std::size_t n = plan.count(UndoStep::trash); n > 0) {
        lines.push_back(verb_and_counted(n, "Se enviará", "Se enviarán", "copia", "copias") + " (" +
                        size_text(plan.trash_bytes) + ") a la papelera; los originales no se tocan.");
    }
    if (const std::size_t n = plan.count(UndoStep::extra_copy); n > 0) {
        lines.push_back(counted(n, "documento ya está", "documentos ya están") +
                        " de vuelta en su lugar de origen, idéntico a su copia de la carpeta de salida: " +
                        (n == 1 ? "la copia sobrante irá" : "las copias sobrantes irán") + " a la papelera.");
    }
    for (const UndoStep step : {UndoStep::changed, UndoStep::origin_taken, UndoStep::missing, UndoStep::unverifiable,
                                UndoStep::behind_link, UndoStep::origin_behind_link}) {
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
            text += "\n" + counted(result.left.size(),
                                    "archivo se queda donde está porque cambió o su lugar está ocupado",
                                    "archivos se quedan donde están porque cambiaron o su lugar está ocupado") +
                    ".";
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
    if (!result.owner_not_kept.empty()) {
        text += "\n";
        text += counted(result.owner_not_kept.size(),
                        "documento volvió como archivo nuevo y no conserva su propietario",
                        "documentos volvieron como archivos nuevos y no conservan su propietario");
        text += " (ver reporte).";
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
