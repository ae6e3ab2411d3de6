/*
 * Chooses the embedder for an analysis. SemanticEmbedder's constructor always throws, so asking
 * for the semantic engine records the exception's message in the process-wide last_fallback_reason
 * list. The caller then gets a TfidfEmbedder, just as it does without that preference.
 */
#include "tramelo/core/embed.hpp"

#include <exception>
#include <utility>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/tfidf.hpp"

namespace tramelo::core {

SemanticEmbedder::SemanticEmbedder(std::string model) : model_name(std::move(model)) {
    // No sentence-embedding runtime is built into this program; the message is what the fallback records.
    throw Error("el motor semántico no está disponible en esta compilación (modelo " + model_name + ")");
}

Vectors SemanticEmbedder::embed(const std::vector<std::string>&) {
    throw Error("el motor semántico no está disponible en esta compilación");
}

// Reasons build up across calls; nothing here clears them, and access is not synchronised.
std::vector<std::string>& last_fallback_reason() {
    static std::vector<std::string> reasons;
    return reasons;
}

std::unique_ptr<Embedder> get_embedder(bool prefer_semantic) {
    if (prefer_semantic) {
        try {
            return std::make_unique<SemanticEmbedder>();
        } catch (const std::exception& e) {
            last_fallback_reason().emplace_back(e.what());
        } catch (...) {
            last_fallback_reason().emplace_back("error desconocido al cargar el motor semántico");
        }
    }
    return std::make_unique<TfidfEmbedder>();
}

}  // namespace tramelo::core
