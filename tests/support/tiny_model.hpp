#pragma once
// The tiny random BERT committed under tests/data/tiny-model (made by scripts/make-tiny-model), and copies
// of it laid out as the model caches are.
#include <filesystem>

#include "support/env_guard.hpp"
#include <string>
#include <vector>

#include "tramelo/core/semantic/model_download.hpp"

namespace tramelo::testing {

// tests/data/tiny-model in the source tree.
std::filesystem::path tiny_model_root();
// The committed hub cache's model folder, models--sentence-transformers--all-MiniLM-L6-v2.
std::filesystem::path tiny_hub_model();
// The folder of the snapshot that refs/main names in that cache.
std::filesystem::path tiny_snapshot();

// Copies the hub model folder into `cache` (a hub cache folder), links kept as links; returns the copy.
std::filesystem::path copy_hub_model(const std::filesystem::path& cache);
// Writes the model's files, links followed, into the flat folder `folder`.
void copy_flat_model(const std::filesystem::path& folder);

// Clears every variable that moves a model cache and sets HOME to `home` (created if missing), so that
// nothing on the machine running the tests is found.
void hide_model_caches(EnvGuard& env, const std::filesystem::path& home);

// The pinned manifest made to fetch the tiny model: its revision, its weights' own size and digest, and its
// small files' own blob ids.
core::semantic::ModelManifest tiny_manifest();
// Lays the tiny model's files out below `root` as the hub serves `manifest`'s revision, for a local server.
void serve_tiny_model(const std::filesystem::path& root, const core::semantic::ModelManifest& manifest);

// The token-id sequences of reference.json and, for one precision ("f32", "f16", "bf16"), their vectors.
std::vector<std::vector<int>> tiny_reference_sequences();
std::vector<std::vector<double>> tiny_reference_vectors(const std::string& precision);

}  // namespace tramelo::testing
