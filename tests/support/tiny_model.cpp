/*
 * Locates the tiny test model under the compile-time test-data folder and lays out copies of it
 * for the tests: a hub-style cache copy, a flat folder, or the tree a local server answers
 * downloads from. tiny_manifest derives a manifest that matches the snapshot's actual files, and
 * serve_tiny_model places those files where that manifest's paths point. Reference token sequences
 * and vectors are read from reference.json anew on each call.
 */
#include "support/tiny_model.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "tramelo/core/util/digest.hpp"

namespace tramelo::testing {

namespace fs = std::filesystem;

namespace {

nlohmann::json reference() {
    std::ifstream in(tiny_model_root() / "reference.json");
    if (!in) {
        throw std::runtime_error("tests/data/tiny-model/reference.json is missing");
    }
    return nlohmann::json::parse(in);
}

}  // namespace

void hide_model_caches(EnvGuard& env, const fs::path& home) {
    for (const char* var : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME",
                            "SENTENCE_TRANSFORMERS_HOME", "TORCH_HOME", "XDG_DATA_HOME"}) {
        env.set(var, std::nullopt);
    }
    fs::create_directories(home);
    env.set("HOME", home.string());
}

fs::path tiny_model_root() {
    return fs::path(TRAMELO_TEST_DATA) / "tiny-model";
}

fs::path tiny_hub_model() {
    return tiny_model_root() / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2";
}

fs::path tiny_snapshot() {
    std::ifstream in(tiny_hub_model() / "refs" / "main");
    std::string rev;
    in >> rev;
    return tiny_hub_model() / "snapshots" / rev;
}

fs::path copy_hub_model(const fs::path& cache) {
    const fs::path dest = cache / tiny_hub_model().filename();
    fs::create_directories(cache);
    fs::copy(tiny_hub_model(), dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return dest;
}

void copy_flat_model(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy(tiny_snapshot(), folder, fs::copy_options::recursive);
}

std::vector<std::vector<int>> tiny_reference_sequences() {
    return reference().at("sequences").get<std::vector<std::vector<int>>>();
}

std::vector<std::vector<double>> tiny_reference_vectors(const std::string& precision) {
    return reference().at("vectors").at(precision).get<std::vector<std::vector<double>>>();
}

core::semantic::ModelManifest tiny_manifest() {
    core::semantic::ModelManifest m = core::semantic::pinned_manifest();
    m.revision = tiny_snapshot().filename().string();
    for (core::semantic::ManifestFile& f : m.files) {
        const std::string bytes = read_file(tiny_snapshot() / f.path);
        // Only the checks the pinned manifest already carries are replaced: a file with a size
        // gets this file's size and SHA-256, and a file with a blob id gets its git blob id.
        if (f.size) {
            f.size = bytes.size();
            f.sha256 = core::sha256_hex(bytes);
        }
        if (f.blob_id) {
            f.blob_id = core::git_blob_id(bytes);
        }
    }
    return m;
}

void serve_tiny_model(const fs::path& root, const core::semantic::ModelManifest& manifest) {
    const fs::path dest =
        root / "sentence-transformers" / manifest.model_name / "resolve" / manifest.revision;
    for (const core::semantic::ManifestFile& f : manifest.files) {
        fs::create_directories((dest / f.path).parent_path());
        // The files are always copied from the snapshot, whatever revision the manifest names;
        // overwriting lets the same root be served twice.
        fs::copy_file(tiny_snapshot() / f.path, dest / f.path, fs::copy_options::overwrite_existing);
    }
}

}  // namespace tramelo::testing
