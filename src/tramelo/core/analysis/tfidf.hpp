#pragma once
// The local similarity engine: TF-IDF weights over character n-grams.
#include <string>
#include <utility>
#include <vector>

#include "tramelo/core/analysis/embed.hpp"

namespace tramelo::core {

// TF-IDF over character n-grams taken inside word boundaries. Each call learns its vocabulary and weights
// from exactly the texts it is given.
class TfidfEmbedder : public Embedder {
public:
    explicit TfidfEmbedder(std::pair<int, int> range = {3, 5}) : ngram_range(range) {}
    std::string name() const override { return "TF-IDF local (n-gramas de caracteres)"; }
    Vectors embed(std::vector<std::string> texts) override;

    std::pair<int, int> ngram_range;
};

}  // namespace tramelo::core
