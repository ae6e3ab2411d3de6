#pragma once
// Normalises text so that comparison sees words rather than layout, case, punctuation or Unicode variants.
#include <string>
#include <string_view>

namespace tramelo::core {

struct NormalizeOptions {
    bool drop_accents = false;
};

// UTF-8 in, UTF-8 out. Never throws on content.
std::string normalize_text(std::string_view text, NormalizeOptions options = {});

}  // namespace tramelo::core
