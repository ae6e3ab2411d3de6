/*
 * Checks a safetensors file held in memory and turns its floating-point tensors into float.
 * parse_safetensors reads the 8-byte little-endian header length, parses the JSON header without
 * exceptions, and has parse_entry check each tensor against the size of the data area. It then
 * sorts the byte ranges to refuse overlaps. safetensors_tensors trusts that checked header and
 * converts each float-typed entry. read_safetensors chains reading, checking and converting, and
 * turns an allocation failure during conversion into a ModelError.
 */
#include "tramelo/core/semantic/safetensors.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core::semantic {

namespace {

using nlohmann::json;

// Every failure in this file ends here, so each message names the file; it never returns.
[[noreturn]] void damaged(const std::string& why) {
    throw ModelError("model.safetensors está dañado: " + why);
}

// The format's element types and their sizes; only the floating-point ones are read.
struct DType {
    const char* name;
    std::size_t bytes;
    std::optional<FloatType> float_type;
};
// Names are matched exactly. Types with no float_type are still accepted in a header and checked,
// but safetensors_tensors skips them, so integer tensors may sit beside the weights.
constexpr DType DTYPES[] = {
    {"BOOL", 1, std::nullopt},    {"U8", 1, std::nullopt},      {"I8", 1, std::nullopt},
    {"F8_E5M2", 1, std::nullopt}, {"F8_E4M3", 1, std::nullopt}, {"I16", 2, std::nullopt},
    {"U16", 2, std::nullopt},     {"F16", 2, FloatType::f16},   {"BF16", 2, FloatType::bf16},
    {"I32", 4, std::nullopt},     {"U32", 4, std::nullopt},     {"F32", 4, FloatType::f32},
    {"F64", 8, std::nullopt},     {"I64", 8, std::nullopt},     {"U64", 8, std::nullopt},
};

const DType* find_dtype(const std::string& name) {
    for (const DType& d : DTYPES) {
        if (name == d.name) {
            return &d;
        }
    }
    return nullptr;
}

// A JSON value that is a whole number from 0 to SIZE_MAX.
std::optional<std::size_t> as_size(const json& v) {
    // A JSON whole number may be stored as unsigned or signed, so both are tried. A negative
    // integer, a fraction or a non-number gives nullopt; for example -1 is an integer but fails
    // the >= 0 test.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= SIZE_MAX) {
            return static_cast<std::size_t>(u);
        }
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::size_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
}

// Checks happen in order: object, three keys, known dtype, every dimension, a two-number offset
// pair, range inside the data, then size. For example F32 with shape [2, 3] must span exactly
// 2*3*4 = 24 bytes.
SafetensorsEntry parse_entry(const std::string& name, const json& v, std::size_t data_size) {
    const std::string where = "el tensor «" + name + "» ";
    if (!v.is_object()) {
        damaged(where + "no se describe con un objeto");
    }
    const auto dtype = v.find("dtype");
    const auto shape = v.find("shape");
    const auto offsets = v.find("data_offsets");
    if (dtype == v.end() || shape == v.end() || offsets == v.end()) {
        damaged(where + "no dice su tipo, su forma y dónde están sus datos");
    }
    if (!dtype->is_string() || find_dtype(dtype->get<std::string>()) == nullptr) {
        damaged(where + "tiene un tipo desconocido");
    }
    // Cannot be null here, since the check above already found this name.
    const DType& d = *find_dtype(dtype->get<std::string>());
    SafetensorsEntry e{d.name, d.float_type, {}, 0, 0};
    if (!shape->is_array()) {
        damaged(where + "tiene una forma que no es una lista");
    }
    for (const json& dim : *shape) {
        const auto n = as_size(dim);
        if (!n) {
            damaged(where + "tiene una dimensión que no es un número entero no negativo");
        }
        e.shape.push_back(*n);
    }
    if (!offsets->is_array() || offsets->size() != 2 || !as_size((*offsets)[0]) || !as_size((*offsets)[1])) {
        damaged(where + "no da sus datos como un par de posiciones");
    }
    e.begin = *as_size((*offsets)[0]);
    e.end = *as_size((*offsets)[1]);
    // Offsets count from data_start, not from the file's start; begin <= end <= data_size keeps
    // every byte read inside the file.
    if (e.begin > e.end || e.end > data_size) {
        damaged(where + "tiene sus datos fuera del archivo");
    }
    // An absent count is refused like a size mismatch, so the later division in
    // safetensors_tensors is exact.
    const auto bytes = checked_count(e.shape, d.bytes);
    if (!bytes || *bytes != e.end - e.begin) {
        damaged(where + "no ocupa lo que su forma y su tipo piden");
    }
    return e;
}

}  // namespace

SafetensorsHeader parse_safetensors(std::string_view file) {
    // Fewer than 8 bytes cannot even hold the length prefix.
    if (file.size() < 8) {
        damaged("es demasiado corto para tener cabecera");
    }
    std::uint64_t length = 0;
    // Walking from byte 7 down to byte 0 makes byte 0 the least significant, as little-endian
    // requires.
    for (int i = 7; i >= 0; --i) {
        length = (length << 8) | static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    }
    if (length > MAX_SAFETENSORS_HEADER) {
        damaged("su cabecera es demasiado grande");
    }
    // Cannot underflow, since the size was checked to be at least 8 above.
    if (length > file.size() - 8) {
        damaged("su cabecera sigue más allá del final del archivo");
    }
    SafetensorsHeader h;
    h.data_start = 8 + static_cast<std::size_t>(length);
    const std::size_t data_size = file.size() - h.data_start;
    // With exceptions turned off, malformed JSON yields a discarded value, so the error below is
    // reported as damage to the file.
    const json j = json::parse(file.substr(8, static_cast<std::size_t>(length)), nullptr,
                               /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) {
        damaged("su cabecera no es un objeto JSON válido");
    }
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& [name, value] : j.items()) {
        // __metadata__ is not a tensor and is not range-checked; it must be an object whose values
        // are all text, and an empty object passes.
        if (name == "__metadata__") {
            if (!value.is_object() ||
                !std::all_of(value.begin(), value.end(), [](const json& x) { return x.is_string(); })) {
                damaged("sus metadatos no son textos");
            }
            continue;
        }
        SafetensorsEntry e = parse_entry(name, value, data_size);
        ranges.emplace_back(e.begin, e.end);
        h.tensors.emplace(name, std::move(e));
    }
    // Two tensors sharing bytes would each be read as the other's data.
    std::sort(ranges.begin(), ranges.end());
    // After sorting by begin, each range must start at or after the previous one's end: [0,8) then
    // [8,16) pass, [0,8) then [4,12) fail. An empty range such as [8,8) passes.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            damaged("los datos de dos tensores se solapan");
        }
    }
    return h;
}

TensorMap safetensors_tensors(std::string_view file, const SafetensorsHeader& header) {
    TensorMap out;
    for (const auto& [name, e] : header.tensors) {
        if (!e.float_type) {
            continue;
        }
        Tensor t;
        t.shape = e.shape;
        // parse_entry made end - begin equal the element count times the element size, so this
        // recovers the count exactly.
        const std::size_t count = (e.end - e.begin) / element_bytes(*e.float_type);
        t.values.resize(count);
        // The data start is added because entry offsets are relative to the data area.
        to_floats(*e.float_type,
                  reinterpret_cast<const unsigned char*>(file.data() + header.data_start + e.begin), count,
                  t.values.data());
        out.emplace(name, std::move(t));
    }
    return out;
}

TensorMap read_safetensors(const std::filesystem::path& path) {
    const std::string file = detail::read_weights_bytes(path, "model.safetensors");
    const SafetensorsHeader header = parse_safetensors(file);
    // Only conversion is wrapped, since it is where the large allocations happen; header errors
    // are already ModelErrors.
    try {
        return safetensors_tensors(file, header);
    } catch (const std::bad_alloc&) {
        throw ModelError("no hay memoria suficiente para cargar model.safetensors");
    }
}

}  // namespace tramelo::core::semantic
