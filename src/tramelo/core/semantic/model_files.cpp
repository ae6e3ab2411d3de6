/*
 * Finds a sentence model's files on this machine and reads its configuration. model_places lists
 * candidate folders built from environment variables (the hub cache, the sentence-transformers
 * home, the torch home and the user data folder). find_model_files tries them in that order and
 * returns the first one whose files all resolve. read_model_config then parses the JSON files and
 * refuses anything this program does not implement. In a hub-layout folder, refs/main names the
 * snapshot to use, and every file is followed to its real path, which must stay inside the model's
 * folder.
 */
#include "tramelo/core/semantic/model_files.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <system_error>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core::semantic {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only the bytes of a plain name: a model name becomes part of folder names and must not climb out of them.
bool is_name_char(char c) {
    // Only ASCII letters, digits, '.', '_' and '-' pass, so a name can never carry a '/' or '\'
    // path separator.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_plain_component(std::string_view s) {
    // A leading dot refuses ".", ".." and hidden names, so "../x" already fails on its first byte;
    // 128 bytes is the length cap.
    if (s.empty() || s.size() > 128 || s.front() == '.') {
        return false;
    }
    for (char c : s) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

// Builds a new string in which each `from` becomes `to`, which may be longer, e.g. "a/b" with "--"
// gives "a--b".
std::string replace_all(std::string s, char from, std::string_view to) {
    std::string out;
    for (char c : s) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// A variable that is set and not empty. The tools that fill these caches treat an empty value as unset.
std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    // Unset and empty both give nullopt, so an empty variable never makes a relative path.
    if (v == nullptr || *v == '\0') {
        return std::nullopt;
    }
    return fs::path(v);
}

// A leading ~ is the home folder, as the Python tools that read these variables expand it.
std::optional<fs::path> user_path(const char* name, const std::optional<fs::path>& home) {
    auto p = env_path(name);
    if (!p) {
        return p;
    }
    const std::string s = p->string();
    // Only "~" and "~/..." expand, and only when HOME is known: "~/m" becomes HOME/m, while
    // "~user" is kept as written.
    if (home && (s == "~" || s.rfind("~/", 0) == 0)) {
        return *home / s.substr(s == "~" ? 1 : 2);
    }
    return p;
}

std::optional<fs::path> below(const std::optional<fs::path>& base, const fs::path& rel) {
    // Absence carries through, so every place hanging from an unknown root is simply left out.
    if (!base) {
        return std::nullopt;
    }
    return *base / rel;
}

[[noreturn]] void fail(const std::string& reason) {
    throw ModelError(reason);
}

std::string quoted(const fs::path& p) {
    return "«" + p.string() + "»";
}

// `rel` below `folder`, followed through its links to the real file, which must stay inside `boundary`:
// a cache whose links lead elsewhere is not read.
fs::path resolved_file(const fs::path& folder, const fs::path& rel, const fs::path& boundary) {
    const fs::path p = folder / rel;
    std::error_code ec;
    // Checked before canonical so that a plainly missing entry gets its own message instead of an
    // OS error.
    if (!files::entry_exists(p)) {
        fail("falta " + rel.generic_string() + " en " + quoted(folder));
    }
    const fs::path real = fs::canonical(p, ec);
    if (ec) {
        // A link whose blob never arrived: an interrupted download.
        if (ec == std::errc::no_such_file_or_directory) {
            fail("falta " + rel.generic_string() + " en " + quoted(folder) +
                 ": su enlace no lleva a ningún archivo (¿una descarga a medias?)");
        }
        fail("no se puede abrir " + rel.generic_string() + " en " + quoted(folder) + ": " +
             os_error_text(ec));
    }
    // Both sides are canonical, so a snapshot link into the same model folder's blobs is accepted,
    // while one leading out of it is refused.
    if (!path_inside(boundary, real)) {
        fail(rel.generic_string() + " en " + quoted(folder) + " apunta fuera de la carpeta del modelo");
    }
    // An error here makes is_regular_file return false, so an unreadable target is reported as not
    // a file.
    if (!fs::is_regular_file(real, ec)) {
        fail(rel.generic_string() + " en " + quoted(folder) + " no es un archivo");
    }
    return real;
}

json read_json(const fs::path& path, std::string_view label) {
    std::string text;
    try {
        // Read failures are turned into ModelError carrying the file's label.
        text = core::detail::read_file_bytes(path);
    } catch (const Error& e) {
        fail(std::string(label) + ": " + e.what());
    }
    // Parsing without exceptions: bad text gives a discarded value, and valid arrays or scalars
    // are refused too, because callers use find on an object.
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) {
        fail(std::string(label) + " no es un objeto JSON válido");
    }
    return j;
}

std::size_t size_field(const json& j, const char* key, std::string_view label, std::size_t lo,
                       std::size_t hi) {
    const auto it = j.find(key);
    // Missing, non-integer and out-of-range values all fail alike; e.g. hidden_size 384 within
    // 1..8192 passes, 0 does not.
    if (it == j.end() || !it->is_number_integer() || it->get<long long>() < static_cast<long long>(lo) ||
        it->get<long long>() > static_cast<long long>(hi)) {
        fail(std::string(label) + ": «" + key + "» falta o no es un número entero entre " +
             std::to_string(lo) + " y " + std::to_string(hi));
    }
    return static_cast<std::size_t>(it->get<long long>());
}

// A text field that, when present, must have the one value this program implements.
void require_text(const json& j, const char* key, std::string_view label, std::string_view want,
                  std::string_view meaning) {
    const auto it = j.find(key);
    // An absent field is accepted; a present one must be a string equal to `want`, and otherwise
    // its JSON text is quoted in the error.
    if (it == j.end()) {
        return;
    }
    if (!it->is_string() || it->get<std::string>() != want) {
        fail(std::string(label) + ": «" + key + "» es " + it->dump() + "; este programa solo admite " +
             std::string(meaning));
    }
}

}  // namespace

namespace detail {

// A bare name gets the sentence-transformers owner: "all-MiniLM-L6-v2" becomes
// "sentence-transformers/all-MiniLM-L6-v2". With a slash, both halves must be plain, so a second
// slash fails.
std::string repository_of(std::string_view model_name) {
    const auto slash = model_name.find('/');
    if (slash == std::string_view::npos) {
        if (!is_plain_component(model_name)) {
            fail("el nombre de modelo «" + std::string(model_name) + "» no es válido");
        }
        return "sentence-transformers/" + std::string(model_name);
    }
    if (!is_plain_component(model_name.substr(0, slash)) ||
        !is_plain_component(model_name.substr(slash + 1))) {
        fail("el nombre de modelo «" + std::string(model_name) + "» no es válido");
    }
    return std::string(model_name);
}

ModelFiles files_in(const ModelPlace& place) {
    fs::path folder = place.folder;
    // Hub layout: refs/main holds a revision, and the files are read from snapshots/<revision>; a
    // flat folder is read as it is.
    if (place.layout == CacheLayout::hub) {
        std::string rev;
        try {
            rev = core::detail::read_file_bytes(place.folder / "refs" / "main");
        } catch (const Error& e) {
            fail("no se puede leer refs/main en " + quoted(place.folder) + ": " + e.what());
        }
        // Trailing newlines, carriage returns and spaces are trimmed; the plain-name check then
        // keeps the revision from leaving snapshots/.
        while (!rev.empty() && (rev.back() == '\n' || rev.back() == '\r' || rev.back() == ' ')) {
            rev.pop_back();
        }
        if (!is_plain_component(rev)) {
            fail("refs/main en " + quoted(place.folder) + " no nombra una versión válida del modelo");
        }
        folder = place.folder / "snapshots" / rev;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            fail("falta la versión " + rev + " que nombra refs/main en " + quoted(place.folder));
        }
    }
    std::error_code ec;
    // The boundary is the place folder, not the snapshot, so snapshot links into that folder's
    // blobs stay inside it.
    const fs::path boundary = fs::canonical(place.folder, ec);
    if (ec) {
        fail("no se puede abrir " + quoted(place.folder) + ": " + os_error_text(ec));
    }
    ModelFiles files;
    files.folder = folder;
    files.config = resolved_file(folder, "config.json", boundary);
    files.sentence_config = resolved_file(folder, "sentence_bert_config.json", boundary);
    files.tokenizer_config = resolved_file(folder, "tokenizer_config.json", boundary);
    files.pooling_config = resolved_file(folder, fs::path("1_Pooling") / "config.json", boundary);
    files.vocab = resolved_file(folder, "vocab.txt", boundary);
    // The newer format first: it is checked as a whole before anything is read from it.
    if (files::entry_exists(folder / "model.safetensors")) {
        files.weights = resolved_file(folder, "model.safetensors", boundary);
        files.format = WeightsFormat::safetensors;
    } else if (files::entry_exists(folder / "pytorch_model.bin")) {
        files.weights = resolved_file(folder, "pytorch_model.bin", boundary);
        files.format = WeightsFormat::pytorch_bin;
    } else {
        fail("faltan los pesos (model.safetensors o pytorch_model.bin) en " + quoted(folder));
    }
    return files;
}

}  // namespace detail

namespace {

struct CacheRoots {
    std::optional<fs::path> home;
    std::optional<fs::path> xdg_cache;
    std::optional<fs::path> xdg_data;
};

CacheRoots cache_roots() {
    CacheRoots r;
    r.home = env_path("HOME");
    // A relative HOME is dropped, and with it every place derived from HOME.
    if (r.home && !r.home->is_absolute()) {
        r.home.reset();
    }
    // XDG_CACHE_HOME through xdg_base_folder, else HOME/.cache when HOME is known.
    r.xdg_cache = xdg_base_folder("XDG_CACHE_HOME") ? xdg_base_folder("XDG_CACHE_HOME") : below(r.home, ".cache");
    r.xdg_data = user_data_folder();
    return r;
}

std::string hub_name_of(const std::string& repo) {
    // "sentence-transformers/all-MiniLM-L6-v2" becomes
    // "models--sentence-transformers--all-MiniLM-L6-v2".
    return "models--" + replace_all(repo, '/', "--");
}

// The hub cache is the one folder the downloader itself would use: the first of its variables that is set
// decides, exactly as when the model was fetched.
std::optional<fs::path> hub_cache(const CacheRoots& r) {
    // Order of precedence: HF_HUB_CACHE, then HUGGINGFACE_HUB_CACHE, then HF_HOME/hub, then the
    // cache root's huggingface/hub.
    std::optional<fs::path> hub = user_path("HF_HUB_CACHE", r.home);
    if (!hub) {
        hub = user_path("HUGGINGFACE_HUB_CACHE", r.home);
    }
    if (!hub) {
        hub = below(user_path("HF_HOME", r.home), "hub");
    }
    if (!hub) {
        hub = below(r.xdg_cache, fs::path("huggingface") / "hub");
    }
    return hub;
}

}  // namespace

// repository_of throws ModelError for an invalid name before any folder is considered; nullopt
// means no hub root is known.
std::optional<ModelPlace> hub_place(std::string_view model_name) {
    const std::string repo = detail::repository_of(model_name);
    const auto hub = hub_cache(cache_roots());
    if (!hub) {
        return std::nullopt;
    }
    return ModelPlace{*hub / hub_name_of(repo), CacheLayout::hub};
}

std::vector<ModelPlace> model_places(std::string_view model_name) {
    const std::string repo = detail::repository_of(model_name);
    const std::string hub_name = hub_name_of(repo);
    // For the default repository: flat_name is "sentence-transformers_all-MiniLM-L6-v2" and
    // short_name is "all-MiniLM-L6-v2"; the repository always contains a slash.
    const std::string flat_name = replace_all(repo, '/', "_");
    const std::string short_name = repo.substr(repo.find('/') + 1);
    const CacheRoots roots = cache_roots();

    // The order of pushes is the search order in find_model_files.
    std::vector<ModelPlace> places;
    if (const auto hub = hub_cache(roots)) {
        places.push_back({*hub / hub_name, CacheLayout::hub});
    }
    if (const auto st = user_path("SENTENCE_TRANSFORMERS_HOME", roots.home)) {
        places.push_back({*st / hub_name, CacheLayout::hub});
    }
    // TORCH_HOME when set, else the cache root's torch folder.
    std::optional<fs::path> torch = user_path("TORCH_HOME", roots.home);
    if (!torch) {
        torch = below(roots.xdg_cache, "torch");
    }
    if (torch) {
        places.push_back({*torch / "sentence_transformers" / flat_name, CacheLayout::flat});
    }
    if (roots.xdg_data) {
        places.push_back({*roots.xdg_data / "tramelo" / "models" / short_name, CacheLayout::flat});
    }
    return places;
}

ModelFiles find_model_files(std::string_view model_name) {
    const std::vector<ModelPlace> places = model_places(model_name);
    std::optional<std::string> first_reason;
    std::vector<std::string> searched;
    for (const ModelPlace& place : places) {
        // Every place is recorded, even missing ones, so the not-found message lists all that were
        // tried.
        searched.push_back(place.folder.string());
        // Absent folders are skipped silently; only present ones can yield an error.
        if (!files::entry_exists(place.folder)) {
            continue;
        }
        try {
            return detail::files_in(place);
        } catch (const ModelError& e) {
            // Only the first broken place's reason is kept, and the search goes on, so a later
            // complete copy still wins.
            if (!first_reason) {
                first_reason = e.what();
            }
        }
    }
    const std::string head = "el modelo semántico " + std::string(model_name) + " no se puede usar: ";
    // A place that exists but is damaged is reported in preference to "not found".
    if (first_reason) {
        throw ModelError(head + *first_reason);
    }
    // Empty only when model_places found no root at all.
    if (searched.empty()) {
        // Every place hangs from HOME or a variable, and none is set to an absolute path.
        throw ModelNotFoundError(head +
                         "no está en este equipo (no se sabe cuál es la carpeta personal: HOME no da "
                         "una ruta absoluta)");
    }
    throw ModelNotFoundError(head + "no está en este equipo (se buscó en " + join(searched, ", ") + ")");
}

ModelConfig read_model_config(const ModelFiles& files) {
    ModelConfig c;
    const json cfg = read_json(files.config, "config.json");
    const char* cfg_label = "config.json";
    // These checks are optional: an absent field passes, a present one must match exactly.
    require_text(cfg, "model_type", cfg_label, "bert", "«bert»");
    require_text(cfg, "hidden_act", cfg_label, "gelu", "«gelu» (la exacta, con erf)");
    require_text(cfg, "position_embedding_type", cfg_label, "absolute", "«absolute»");
    c.hidden_size = size_field(cfg, "hidden_size", cfg_label, 1, 8192);
    c.num_layers = size_field(cfg, "num_hidden_layers", cfg_label, 1, 128);
    c.num_heads = size_field(cfg, "num_attention_heads", cfg_label, 1, 256);
    // The heads must split the width evenly, e.g. 384 / 12 = 32 per head.
    if (c.hidden_size % c.num_heads != 0) {
        fail("config.json: «hidden_size» no es múltiplo de «num_attention_heads»");
    }
    c.intermediate_size = size_field(cfg, "intermediate_size", cfg_label, 1, 65536);
    c.vocab_size = size_field(cfg, "vocab_size", cfg_label, 1, 1000000);
    c.max_positions = size_field(cfg, "max_position_embeddings", cfg_label, 2, 8192);
    c.type_vocab_size = size_field(cfg, "type_vocab_size", cfg_label, 1, 1024);
    // 1e-12 when absent; a present value must lie strictly between 0 and 1.
    c.layer_norm_eps = 1e-12;
    if (const auto it = cfg.find("layer_norm_eps"); it != cfg.end()) {
        if (!it->is_number() || !(it->get<double>() > 0) || !(it->get<double>() < 1)) {
            fail("config.json: «layer_norm_eps» no es un número entre 0 y 1");
        }
        c.layer_norm_eps = it->get<double>();
    }

    const json st = read_json(files.sentence_config, "sentence_bert_config.json");
    // Bounded by the max_positions just read, e.g. 256 passes when max_position_embeddings is 512.
    c.max_seq_length = size_field(st, "max_seq_length", "sentence_bert_config.json", 2, c.max_positions);

    // tokenizer_config.json is the tokenizer's own (wordpiece.hpp); here it must only be a JSON object.
    read_json(files.tokenizer_config, "tokenizer_config.json");

    const char* pool_label = "1_Pooling/config.json";
    const json pool = read_json(files.pooling_config, pool_label);
    // Optional, but when present it must equal hidden_size.
    if (pool.contains("word_embedding_dimension") &&
        size_field(pool, "word_embedding_dimension", pool_label, 1, 8192) != c.hidden_size) {
        fail(std::string(pool_label) +
             ": «word_embedding_dimension» no coincide con «hidden_size» de config.json");
    }
    // Any other way of pooling would give vectors this program has no means to check; such a model is
    // refused.
    std::vector<std::string> other_modes;
    bool mean = false;
    // Every pooling_mode_ key must be a boolean; mean must be true and every other mode false,
    // e.g. mean and cls both true is refused, naming cls.
    for (const auto& [key, value] : pool.items()) {
        if (key.rfind("pooling_mode_", 0) != 0) {
            continue;
        }
        if (!value.is_boolean()) {
            fail(std::string(pool_label) + ": «" + key + "» no es verdadero ni falso");
        }
        if (key == "pooling_mode_mean_tokens") {
            mean = value.get<bool>();
        } else if (value.get<bool>()) {
            other_modes.push_back(key);
        }
    }
    // A missing mean key leaves `mean` false, so the model is refused.
    if (!mean || !other_modes.empty()) {
        fail(std::string(pool_label) + ": el modelo no agrupa sus vectores solo por la media" +
             (other_modes.empty() ? std::string() : " (usa " + join(other_modes, ", ") + ")") +
             ", y este programa solo admite la media");
    }
    return c;
}

}  // namespace tramelo::core::semantic
