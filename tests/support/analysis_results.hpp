#pragma once
// Analysis results built by hand, so that a test of what a result shows controls every field.
#include <optional>
#include <string>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::testing {

struct DocFields {
    std::string name;
    std::optional<double> similarity = std::nullopt;
    std::optional<std::string> clone_of = std::nullopt;
    std::optional<core::LocalDateTime> saved_at = std::nullopt;
    std::optional<std::string> error = std::nullopt;
};

// A document "/carpeta/{name}" with the given fields; it has text unless it carries an error.
core::DocumentPtr doc(const DocFields& fields);

// A group of `n` readable documents named "{prefix}{i}.txt", with `clones` of them marked as clones.
core::Group group_of(const std::string& prefix, int n, int clones = 0);

// A result of folder "/carpeta" with the groups, `singletons` unpaired documents "suelto{i}.md" and
// `unreadable` damaged ones "roto{i}.pdf"; `similarities` keeps what re-grouping needs, as an analysis does until
// its result is organised.
core::AnalysisResult result_with(std::vector<core::Group> groups, int singletons, int unreadable, bool similarities,
                                 std::string backend = "TF-IDF local (n-gramas de caracteres)");

// `result` with `n` files "/carpeta/grande{i}.txt" passed over by the search for being too large.
core::AnalysisResult skipping_files(core::AnalysisResult result, int n);

}  // namespace tramelo::testing
