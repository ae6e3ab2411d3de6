/*
 * Reads a PyTorch zip-format state dict by interpreting its data.pkl with a small pickle machine.
 * The machine accepts only the opcodes and globals a state dict uses and refuses anything else
 * before acting on it. torch_bin_tensors opens the archive from memory, finds the single folder
 * holding data.pkl and reads that entry as a stored, size-bounded record. tensors_of runs the
 * Machine through parse_state_dict_pickle, which builds Nodes in nodes_ and keeps a stack of
 * indices into them, with rebuilt tensors held in tensors_. It then reads each storage record
 * data/<key> once, checks its size, and converts every tensor from its offset to float.
 */
#include "tramelo/core/semantic/torch_pickle.hpp"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"
#include "tramelo/core/util/zip_handles.hpp"

namespace tramelo::core::semantic {

namespace fs = std::filesystem;

namespace {

// damaged is for malformed content; refused, below, is for well-formed content outside the subset
// a state dict uses.
[[noreturn]] void damaged(const std::string& why) {
    throw ModelError("pytorch_model.bin está dañado: " + why);
}

// What a state dict never holds is not looked at any further: whatever it would do is not done.
[[noreturn]] void refused(const std::string& what) {
    throw ModelError("pytorch_model.bin " + what +
                     ", que unos pesos no usan; no se lee, porque podría ejecutar código");
}

// The tensor storages a state dict may name. Integer ones (position ids) are checked and passed over.
struct StorageKind {
    const char* name;
    std::optional<FloatType> float_type;
    std::size_t bytes;
};
// LongStorage has no float_type: its tensors are checked in rebuild_tensor like any other, then
// skipped by tensors_of.
constexpr StorageKind STORAGES[] = {
    {"FloatStorage", FloatType::f32, 4},
    {"HalfStorage", FloatType::f16, 2},
    {"BFloat16Storage", FloatType::bf16, 2},
    {"LongStorage", std::nullopt, 8},
};

// Far more objects than any state dict's pickle describes, and a bound on the memory a hostile one can take.
constexpr std::size_t MAX_NODES = std::size_t{1} << 20;

// The three class-like kinds are the only globals push_global accepts. storage nodes come only
// from persistent, and tensor nodes only from rebuild_tensor.
enum class Kind {
    none,
    boolean,
    integer,
    text,
    tuple,
    dict,
    ordered_dict_class,
    rebuild_tensor,
    storage_class,
    storage,
    tensor
};

// Which fields mean something depends on kind. items holds indices into nodes_, so a memoised
// object recalled twice is shared, not copied.
struct Node {
    Kind kind = Kind::none;
    std::int64_t number = 0;         // integer or boolean; a storage's element count; a tensor's index
    std::string text;                // text; a storage's record key
    std::vector<std::size_t> items;  // a tuple's items; a dict's keys and values, alternating
    const StorageKind* storage = nullptr;
};

// A single forward pass over in_ at pos_. nodes_ only grows, so every index stored on the stack,
// in the memo or in items stays valid. Call run once per Machine.
class Machine {
public:
    explicit Machine(std::string_view in) : in_(in) {}

    std::map<std::string, PickledTensor> run() {
        // execute returns whatever STOP popped; the pickle's final object must be a dict.
        const Node& result = nodes_[execute()];
        if (result.kind != Kind::dict) {
            damaged("no guarda un diccionario de tensores");
        }
        std::map<std::string, PickledTensor> out;
        // Items alternate key and value. Pairs whose key is not text or whose value is not a
        // tensor are skipped, and a repeated key keeps its last value.
        for (std::size_t i = 0; i + 1 < result.items.size(); i += 2) {
            const Node& key = nodes_[result.items[i]];
            const Node& value = nodes_[result.items[i + 1]];
            if (key.kind == Kind::text && value.kind == Kind::tensor) {
                out[key.text] = tensors_[static_cast<std::size_t>(value.number)];
            }
        }
        return out;
    }

private:
    std::size_t execute() {
        for (;;) {
            const std::uint8_t op = byte();
            switch (op) {
                case 0x80:  // PROTO
                    // Protocols up to 5 are read; the pickle's version byte is otherwise unused.
                    if (byte() > 5) {
                        damaged("usa una versión de pickle desconocida");
                    }
                    break;
                case 0x95:  // FRAME: only a hint for buffering
                    // The 8-byte frame length is consumed and ignored, since the whole pickle is
                    // already in memory.
                    little_endian(8);
                    break;
                case '.':  // STOP
                    return pop();
                case '(':  // MARK
                    // A mark is a stack depth; top() and pop_mark() refuse to reach below it.
                    marks_.push_back(stack_.size());
                    break;
                case '}':  // EMPTY_DICT
                    push({Kind::dict});
                    break;
                case ')':  // EMPTY_TUPLE
                    push({Kind::tuple});
                    break;
                case 't':  // TUPLE
                    push({Kind::tuple, 0, {}, pop_mark()});
                    break;
                case 0x85:  // TUPLE1
                case 0x86:  // TUPLE2
                case 0x87:  // TUPLE3
                    // op - 0x84 gives 1, 2 or 3 for TUPLE1, TUPLE2 and TUPLE3.
                    push_last_as_tuple(op - 0x84u);
                    break;
                case 'X':  // BINUNICODE
                    push_text(static_cast<std::size_t>(little_endian(4)));
                    break;
                case 0x8c:  // SHORT_BINUNICODE
                    push_text(byte());
                    break;
                case 'q':  // BINPUT
                    // BINPUT takes a one-byte key and LONG_BINPUT a four-byte key; MEMOIZE uses
                    // the memo's current size as its key.
                    remember(byte());
                    break;
                case 'r':  // LONG_BINPUT
                    remember(little_endian(4));
                    break;
                case 0x94:  // MEMOIZE
                    remember(memo_.size());
                    break;
                case 'h':  // BINGET
                    push_index(recall(byte()));
                    break;
                case 'j':  // LONG_BINGET
                    push_index(recall(little_endian(4)));
                    break;
                case 'c': {  // GLOBAL
                    // Each line is read up to '\n' and capped at 256 characters; its UTF-8 is not
                    // checked here.
                    std::string module = line();
                    std::string name = line();
                    push_global(module, name);
                    break;
                }
                case 0x93: {  // STACK_GLOBAL
                    // The name was pushed last, so it is popped first.
                    const std::size_t name = pop();
                    const std::size_t module = pop();
                    if (nodes_[name].kind != Kind::text || nodes_[module].kind != Kind::text) {
                        damaged("nombra una clase con algo que no es un texto");
                    }
                    push_global(nodes_[module].text, nodes_[name].text);
                    break;
                }
                case 'J':  // BININT
                    // The four bytes are read as signed 32-bit, so ff ff ff ff becomes -1.
                    push_integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(little_endian(4))));
                    break;
                case 'K':  // BININT1
                    // BININT1 gives 0 to 255 and BININT2 gives 0 to 65535; neither is negative.
                    push_integer(byte());
                    break;
                case 'M':  // BININT2
                    push_integer(static_cast<std::int64_t>(little_endian(2)));
                    break;
                case 0x8a:  // LONG1
                    push_long1();
                    break;
                case 0x88:  // NEWTRUE
                case 0x89:  // NEWFALSE
                    push({Kind::boolean, op == 0x88 ? 1 : 0});
                    break;
                case 'N':  // NONE
                    push({Kind::none});
                    break;
                case 'R': {  // REDUCE
                    // Nothing is called: reduce only recognises the two known callables and builds
                    // nodes from their arguments.
                    const std::size_t args = pop();
                    const std::size_t callable = pop();
                    reduce(callable, args);
                    break;
                }
                case 'Q':  // BINPERSID
                    // The persistent id tuple is replaced on the stack by a storage node.
                    persistent(pop());
                    break;
                case 's': {  // SETITEM
                    const std::size_t value = pop();
                    const std::size_t key = pop();
                    add_items(std::vector<std::size_t>{key, value});
                    break;
                }
                case 'u':  // SETITEMS
                    add_items(pop_mark());
                    break;
                case 'b': {  // BUILD: a state dict's own attributes (its _metadata); nothing of it is needed
                    // The popped state is discarded unread; only the object beneath it is checked.
                    pop();
                    if (nodes_[top()].kind != Kind::dict) {
                        refused("pide construir un objeto que no es un diccionario");
                    }
                    break;
                }
                default: {
                    // Any other opcode, including every one that could import or call something
                    // else, stops reading here.
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02x", op);
                    refused(std::string("contiene la instrucción de pickle ") + hex);
                }
            }
        }
    }

    // Every read of input goes through here, so each multi-byte read stops at the end of the
    // pickle instead of running past it.
    std::uint8_t byte() {
        if (pos_ >= in_.size()) {
            damaged("su pickle se corta antes de terminar");
        }
        return static_cast<std::uint8_t>(in_[pos_++]);
    }

    std::uint64_t little_endian(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        return v;
    }

    std::string line() {
        std::string s;
        for (char c = static_cast<char>(byte()); c != '\n'; c = static_cast<char>(byte())) {
            if (s.size() >= 256) {
                damaged("nombra una clase demasiado larga");
            }
            s += c;
        }
        return s;
    }

    // Returns the new node's index, which is also pushed onto the stack.
    std::size_t push(Node n) {
        if (nodes_.size() >= MAX_NODES) {
            damaged("su pickle describe demasiados objetos");
        }
        nodes_.push_back(std::move(n));
        push_index(nodes_.size() - 1);
        return nodes_.size() - 1;
    }

    // Every tuple item and dict entry was pushed once, so counting pushes bounds them all.
    void push_index(std::size_t i) {
        // The limit, four times MAX_NODES, also counts BINGET re-pushes of nodes that already
        // exist.
        if (++pushes_ > 4 * MAX_NODES) {
            damaged("su pickle describe demasiados objetos");
        }
        stack_.push_back(i);
    }

    void remember(std::uint64_t key) {
        // Stores the top index without popping it. Overwriting an existing key is still allowed at
        // the limit, since it does not grow the memo.
        const std::size_t value = top();
        if (memo_.size() >= MAX_NODES && memo_.count(key) == 0) {
            damaged("su pickle describe demasiados objetos");
        }
        memo_[key] = value;
    }

    std::size_t top() const {
        // Fails both on an empty stack and when nothing was pushed since the latest MARK, so an
        // opcode can never consume a marked group's items.
        if (stack_.empty() || (!marks_.empty() && marks_.back() == stack_.size())) {
            damaged("su pickle usa un objeto que no existe");
        }
        return stack_.back();
    }

    std::size_t pop() {
        const std::size_t i = top();
        stack_.pop_back();
        return i;
    }

    std::vector<std::size_t> pop_mark() {
        if (marks_.empty()) {
            damaged("su pickle cierra un grupo que no abrió");
        }
        const std::size_t from = marks_.back();
        marks_.pop_back();
        // Items come back in push order, and the stack is cut back to the mark's depth.
        std::vector<std::size_t> items(stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
        stack_.resize(from);
        return items;
    }

    void push_last_as_tuple(std::size_t n) {
        std::vector<std::size_t> items(n);
        // Filled back to front so the tuple keeps push order: for TUPLE2, items[1] is the last
        // push.
        for (std::size_t i = n; i-- > 0;) {
            items[i] = pop();
        }
        push({Kind::tuple, 0, {}, std::move(items)});
    }

    void push_text(std::size_t n) {
        // Compared against the bytes left instead of pos_ + n, so a huge length cannot overflow.
        if (n > in_.size() - pos_) {
            damaged("su pickle se corta antes de terminar");
        }
        const std::string_view s = in_.substr(pos_, n);
        pos_ += n;
        if (!utf8::is_valid(s)) {
            damaged("su pickle tiene un texto que no es UTF-8");
        }
        push({Kind::text, 0, std::string(s)});
    }

    void push_integer(std::int64_t v) { push({Kind::integer, v}); }

    void push_long1() {
        // The length byte is checked before reading, so a long value is never assembled from more
        // than 8 bytes.
        const std::size_t n = byte();
        if (n > 8) {
            damaged("su pickle tiene un número demasiado grande");
        }
        std::uint64_t v = little_endian(static_cast<int>(n));
        // Two's complement of n bytes, sign-extended.
        if (n > 0 && n < 8 && (v >> (8 * n - 1)) != 0) {
            v |= ~std::uint64_t{0} << (8 * n);
        }
        push_integer(static_cast<std::int64_t>(v));
    }

    std::size_t recall(std::uint64_t key) const {
        const auto it = memo_.find(key);
        if (it == memo_.end()) {
            damaged("su pickle recupera un objeto que no guardó");
        }
        return it->second;
    }

    void push_global(const std::string& module, const std::string& name) {
        // Only three kinds of global are accepted, and a storage class must be in STORAGES under
        // module torch.
        if (module == "collections" && name == "OrderedDict") {
            push({Kind::ordered_dict_class});
            return;
        }
        if (module == "torch._utils" && name == "_rebuild_tensor_v2") {
            push({Kind::rebuild_tensor});
            return;
        }
        if (module == "torch") {
            for (const StorageKind& s : STORAGES) {
                if (name == s.name) {
                    push({Kind::storage_class, 0, {}, {}, &s});
                    return;
                }
            }
        }
        // The name is passed through utf8::repair because GLOBAL lines are not UTF-8 checked when
        // read.
        refused("pide «" + utf8::repair(module + "." + name) + "»");
    }

    std::optional<std::size_t> size_value(std::size_t i) const {
        const Node& n = nodes_[i];
        // Only integer nodes count; a boolean or a negative number is not a size.
        if (n.kind != Kind::integer || n.number < 0) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(n.number);
    }

    std::vector<std::size_t> sizes(std::size_t i, const char* what) const {
        const Node& n = nodes_[i];
        // Used for both shape and stride, which must be tuples of non-negative integers.
        if (n.kind != Kind::tuple) {
            damaged(std::string("un tensor da ") + what + " que no son una lista");
        }
        std::vector<std::size_t> out;
        for (std::size_t item : n.items) {
            const auto v = size_value(item);
            if (!v) {
                damaged(std::string("un tensor da ") + what + " que no son números enteros no negativos");
            }
            out.push_back(*v);
        }
        return out;
    }

    // A storage record named by the archive: ("storage", class, key, location, element count).
    void persistent(std::size_t id) {
        // The key names the record data/<key> in the archive, and the count is in elements. The
        // location text is checked but never used.
        const Node& t = nodes_[id];
        if (t.kind != Kind::tuple || t.items.size() != 5 || nodes_[t.items[0]].kind != Kind::text ||
            nodes_[t.items[0]].text != "storage" || nodes_[t.items[1]].kind != Kind::storage_class ||
            nodes_[t.items[2]].kind != Kind::text || nodes_[t.items[3]].kind != Kind::text ||
            !size_value(t.items[4])) {
            damaged("nombra los datos de un tensor de una forma desconocida");
        }
        Node storage{Kind::storage, static_cast<std::int64_t>(*size_value(t.items[4])),
                     nodes_[t.items[2]].text};
        storage.storage = nodes_[t.items[1]].storage;
        push(std::move(storage));
    }

    void reduce(std::size_t callable, std::size_t args_index) {
        // Arguments must be a tuple; only an OrderedDict() with no arguments or a tensor rebuild
        // is produced.
        const Node& args = nodes_[args_index];
        if (args.kind != Kind::tuple) {
            damaged("llama a una función sin una lista de argumentos");
        }
        switch (nodes_[callable].kind) {
            case Kind::ordered_dict_class:
                if (!args.items.empty()) {
                    refused("crea un diccionario a partir de otros objetos");
                }
                push({Kind::dict});
                return;
            case Kind::rebuild_tensor:
                rebuild_tensor(args.items);
                return;
            default:
                refused("llama a algo que no es una función conocida");
        }
    }

    // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, backward_hooks[, metadata])
    void rebuild_tensor(const std::vector<std::size_t>& a) {
        // The 7th argument, when present, is the tensor metadata.
        if (a.size() != 6 && a.size() != 7) {
            damaged("reconstruye un tensor con un número de argumentos inesperado");
        }
        const Node& storage = nodes_[a[0]];
        const auto offset = size_value(a[1]);
        // requires_grad, the hooks and the metadata are type-checked only; their values are not
        // used.
        if (storage.kind != Kind::storage || !offset || nodes_[a[4]].kind != Kind::boolean ||
            nodes_[a[5]].kind != Kind::dict ||
            (a.size() == 7 && nodes_[a[6]].kind != Kind::none && nodes_[a[6]].kind != Kind::dict)) {
            damaged("reconstruye un tensor con argumentos de tipos inesperados");
        }
        PickledTensor t;
        t.storage = storage.text;
        t.float_type = storage.storage->float_type;
        t.element_bytes = storage.storage->bytes;
        t.storage_size = static_cast<std::size_t>(storage.number);
        t.offset = *offset;
        t.shape = sizes(a[2], "dimensiones");
        const std::vector<std::size_t> stride = sizes(a[3], "pasos");
        if (stride.size() != t.shape.size()) {
            damaged("un tensor da tantos pasos como dimensiones");
        }
        const auto count = checked_count(t.shape);
        if (!count) {
            damaged("un tensor tiene demasiados elementos");
        }
        // Weights are saved contiguous, row by row; any other layout is not what a state dict holds. A
        // dimension of one element may carry any step, since it is never taken.
        std::size_t expected = 1;
        // From the last dimension inward, each step must equal the product of the dimensions after
        // it. Shape [2, 3] needs stride [3, 1]: dimension 1 expects 1, then dimension 0 expects 3.
        // An empty tensor skips the check.
        for (std::size_t d = t.shape.size(); d-- > 0;) {
            if (*count != 0 && t.shape[d] != 1 && stride[d] != expected) {
                damaged("un tensor no está guardado de forma contigua");
            }
            expected *= t.shape[d];
        }
        // Both sides are in elements; the subtraction runs only after offset <= storage_size is
        // known. With storage 10 and offset 4, a count of 6 fits and 7 does not.
        if (t.offset > t.storage_size || *count > t.storage_size - t.offset) {
            damaged("un tensor sale de sus datos");
        }
        tensors_.push_back(std::move(t));
        // A tensor node's number is its index in tensors_, which run uses to fetch the
        // PickledTensor.
        push({Kind::tensor, static_cast<std::int64_t>(tensors_.size() - 1)});
    }

    void add_items(const std::vector<std::size_t>& items) {
        // SETITEM passes exactly two items; SETITEMS may pass any count but must pair them.
        if (items.size() % 2 != 0) {
            damaged("su pickle da una clave sin valor");
        }
        // The target dict lies beneath the items already popped. Repeated keys are appended here
        // and resolved later in run.
        const std::size_t dict = top();
        if (nodes_[dict].kind != Kind::dict) {
            refused("añade elementos a algo que no es un diccionario");
        }
        nodes_[dict].items.insert(nodes_[dict].items.end(), items.begin(), items.end());
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Node> nodes_;
    std::vector<PickledTensor> tensors_;
    std::vector<std::size_t> stack_;
    std::vector<std::size_t> marks_;
    std::unordered_map<std::uint64_t, std::size_t> memo_;
    std::size_t pushes_ = 0;
};

// An archive entry read whole. torch.save stores every record uncompressed, so a compressed entry is no file
// of its making, and refusing it keeps a small archive from unpacking into gigabytes.
std::string read_entry(zip_t* za, zip_int64_t index, const std::string& name, std::size_t max_bytes) {
    // st.size is the uncompressed size; with ZIP_CM_STORE required it is also what is stored, so
    // max_bytes bounds the memory taken.
    zip_stat_t st;
    zip_stat_init(&st);
    const auto idx = static_cast<zip_uint64_t>(index);
    if (zip_stat_index(za, idx, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        (st.valid & ZIP_STAT_COMP_METHOD) == 0) {
        damaged("no se puede leer " + name);
    }
    if (st.comp_method != ZIP_CM_STORE) {
        damaged(name + " está comprimido, y PyTorch nunca comprime sus pesos");
    }
    if (st.size > max_bytes) {
        damaged(name + " es demasiado grande");
    }
    ZipFileHandle file(zip_fopen_index(za, idx, 0));
    if (!file) {
        damaged("no se puede abrir " + name);
    }
    std::string data(static_cast<std::size_t>(st.size), '\0');
    // A short read is refused, so the returned string always has exactly st.size bytes.
    if (zip_fread(file.get(), data.data(), data.size()) != static_cast<zip_int64_t>(data.size())) {
        damaged("no se puede leer " + name + " entero");
    }
    return data;
}

TensorMap tensors_of(zip_t* za, const std::string& prefix, const std::string& pickle,
                     std::size_t archive_size) {
    // records caches each storage's bytes by key, so tensors sharing a storage read it once.
    const std::map<std::string, PickledTensor> tensors = parse_state_dict_pickle(pickle);
    std::map<std::string, std::string> records;
    TensorMap out;
    for (const auto& [name, t] : tensors) {
        if (!t.float_type) {
            continue;
        }
        // The storage's byte size must fit in the whole archive before anything is read, and it is
        // also the cap passed to read_entry.
        const auto bytes = checked_count({t.storage_size}, t.element_bytes);
        if (!bytes || *bytes > archive_size) {
            damaged("el tensor «" + name + "» dice tener más datos de los que caben en el archivo");
        }
        auto it = records.find(t.storage);
        if (it == records.end()) {
            const std::string entry = prefix + "data/" + t.storage;
            const zip_int64_t index = zip_name_locate(za, entry.c_str(), 0);
            if (index < 0) {
                damaged("faltan los datos del tensor «" + name + "»");
            }
            it = records.emplace(t.storage, read_entry(za, index, entry, *bytes)).first;
        }
        // Tensors that share a record must agree on its size: each is read within what the record holds.
        if (it->second.size() != *bytes) {
            damaged("los datos del tensor «" + name + "» no tienen el tamaño que dice el archivo");
        }
        Tensor tensor;
        tensor.shape = t.shape;
        // Cannot be absent: rebuild_tensor refused any shape whose count was absent. It also
        // ensured offset + count fits the storage, and the record size equals the storage in
        // bytes, so this read stays inside the record.
        tensor.values.resize(*checked_count(t.shape));
        to_floats(*t.float_type,
                  reinterpret_cast<const unsigned char*>(it->second.data()) + t.offset * t.element_bytes,
                  tensor.values.size(), tensor.values.data());
        out.emplace(name, std::move(tensor));
    }
    return out;
}

}  // namespace

std::map<std::string, PickledTensor> parse_state_dict_pickle(std::string_view pickle) {
    // Throws ModelError for damaged or refused pickles; integer tensors are returned too, with no
    // float_type.
    return Machine(pickle).run();
}

TensorMap read_torch_bin(const fs::path& path) {
    const std::string file = detail::read_weights_bytes(path, "pytorch_model.bin");
    return torch_bin_tensors(file);
}

TensorMap torch_bin_tensors(std::string_view bytes) {
    // Before version 1.6, torch.save wrote the pickle itself, starting with its protocol and a magic number.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80) {
        // Checked before opening the archive, since such a file is a bare pickle and not a zip.
        throw ModelError(
            "pytorch_model.bin está en el formato antiguo de PyTorch, que no se lee; "
            "el modelo se puede usar guardado como model.safetensors");
    }
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip does not take over the buffer, so bytes must outlive the archive; this
    // function keeps it alive until it returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw ModelError("no hay memoria suficiente para leer pytorch_model.bin");
    }
    ZipArchiveHandle za(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!za) {
        // When opening fails, the source still belongs to the caller and is freed here.
        zip_source_free(source);
        damaged("no es un archivo ZIP válido");
    }
    // The archive holds one folder, named as torch.save saw fit, with data.pkl and data/ inside.
    std::string prefix;
    zip_int64_t pickle_index = -1;
    const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
    // Only a name with data.pkl right after its first slash matches: "archive/data.pkl" gives
    // prefix "archive/", while "a/b/data.pkl" and a name with no slash do not match.
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0);
        const std::string_view n = name != nullptr ? name : "";
        const auto slash = n.find('/');
        if (slash != std::string_view::npos && n.substr(slash) == "/data.pkl") {
            // Two candidate pickles would leave it unclear which folder's data/ records to use.
            if (pickle_index >= 0) {
                damaged("tiene más de un data.pkl");
            }
            pickle_index = i;
            prefix = std::string(n.substr(0, slash + 1));
        }
    }
    if (pickle_index < 0) {
        damaged("no contiene data.pkl");
    }
    try {
        // An allocation failure while reading the pickle, running the machine or converting
        // tensors becomes a ModelError.
        const std::string pickle = read_entry(za.get(), pickle_index, prefix + "data.pkl", MAX_PICKLE_BYTES);
        return tensors_of(za.get(), prefix, pickle, bytes.size());
    } catch (const std::bad_alloc&) {
        throw ModelError("no hay memoria suficiente para cargar pytorch_model.bin");
    }
}

}  // namespace tramelo::core::semantic
