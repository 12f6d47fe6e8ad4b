/* The model parser: JSON text to a checked Model, or the first problem with its place
 * (a JSON path) and what is wrong.  Lengths are converted to metres here and a box is
 * expanded to its topology, so the builder only ever sees explicit bodies.  Nothing
 * here touches the kernel.
 *
 * The JSON is read by a reader of its own into a compact document; the JSON library
 * reads only what that reader leaves to it, text that is not JSON above all, and its
 * messages are the ones reported. */
#include "model_file.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>
#include <set>
#include <unordered_map>
#include <utility>
#include "bvkernel/bvkernel.h"

namespace bvproe_model {
namespace {

/* The parsed document's storage, given back all at once when the model has been read:
 * the document is millions of small pieces that die while the model and the kernel's
 * records are being made, and freed one by one they would leave the heap riddled with
 * holes too small for what comes after. */
class DocumentArena {
public:
    DocumentArena() = default;
    DocumentArena(const DocumentArena&) = delete;
    DocumentArena& operator=(const DocumentArena&) = delete;
    ~DocumentArena()
    {
        for (char* chunk : chunks_)
            std::free(chunk);
    }
    void* allocate(size_t bytes)
    {
        bytes = (bytes + alignment - 1) / alignment * alignment;
        if (bytes > left_) {
            size_t size = std::max(bytes, chunk_size);
            chunks_.reserve(chunks_.size() + 1);
            char* chunk = static_cast<char*>(std::malloc(size));
            if (chunk == nullptr)
                throw std::bad_alloc();
            chunks_.push_back(chunk);
            next_ = chunk;
            left_ = size;
        }
        void* block = next_;
        next_ += bytes;
        left_ -= bytes;
        return block;
    }

private:
    static constexpr size_t chunk_size = 1 << 20;
    static constexpr size_t alignment = alignof(std::max_align_t);
    std::vector<char*> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

/* One JSON value of the document.  Numbers keep the JSON library's three kinds (a
 * non-negative integer, a negative one, any other number), which the checks below tell
 * apart; strings and containers point into the arena or, for a string without escapes,
 * into the file's text, which outlives the document. */
enum class Kind : unsigned char { null, boolean, integer, unsigned_integer, floating, string, array, object, instance, box };

struct Member;
struct InstanceText;
struct BoxText;

/* 32 bits, so that a node is 16 bytes rather than 24 (a large assembly's document is
 * millions of them): read_document refuses a text any count could outgrow. */
using Count = std::uint32_t;

struct Node {
    Kind kind;
    Count count; /* bytes of a string, elements of an array, members of an object */
    union {
        bool boolean;
        std::int64_t integer;
        std::uint64_t unsigned_integer;
        double floating;
        const char* text;
        const Node* elements;
        const Member* members;
        const InstanceText* instance;
        const BoxText* box;
    };

    bool is_null() const { return kind == Kind::null; }
    bool is_object() const { return kind == Kind::object; }
    bool is_array() const { return kind == Kind::array; }
    bool is_string() const { return kind == Kind::string; }
    bool is_boolean() const { return kind == Kind::boolean; }
    bool is_number() const { return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating; }
    bool is_number_integer() const { return kind == Kind::integer || kind == Kind::unsigned_integer; }
    bool is_number_unsigned() const { return kind == Kind::unsigned_integer; }
    /* The JSON library's names, which messages print. */
    const char* type_name() const
    {
        switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::string:
            return "string";
        case Kind::array:
            return "array";
        case Kind::object:
        case Kind::instance:
        case Kind::box:
            return "object";
        default:
            return "number";
        }
    }
    /* A number as each kind converts (the caller has checked it is one). */
    double as_double() const
    {
        return kind == Kind::floating ? floating
               : kind == Kind::integer ? static_cast<double>(integer)
                                       : static_cast<double>(unsigned_integer);
    }
    std::int64_t as_int64() const
    {
        return kind == Kind::integer ? integer : static_cast<std::int64_t>(unsigned_integer);
    }
    std::string_view string() const { return std::string_view(text, count); }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const Node& operator[](size_t index) const { return elements[index]; }
    /* Of members with the same key the last counts, as it does for the JSON library. */
    const Node* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Node& operator[](std::string_view key) const;
};

struct Member {
    const char* key;
    size_t key_size;
    Node value;
    std::string_view name() const { return std::string_view(key, key_size); }
};

/* An assembly's instance written as nearly all are, {"name": .., "ref": .., "transform":
 * {"translate": [x, y, z]}} with name and transform optional: one record for what would
 * be three containers and their members, as a large assembly is little else.  Only the
 * fast reader makes one, and only as an element of an assembly's instances, the one
 * place that reads it (describe too).  name is null when absent. */
struct InstanceText {
    Node name;
    Node ref;
    bool has_transform;
    Node translate[3];
};

/* A part's body written as a box usually is, {"box": {"min": [x, y, z], "max": [x, y, z]},
 * "name": ..} with name optional, read the same way as an element of a part's bodies. */
struct BoxText {
    Node min[3];
    Node max[3];
    Node name;
};

/* Keys are short and mostly differ in length or first letter: no call for those. */
bool same_key(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

const Node* Node::find(std::string_view key) const
{
    for (size_t i = count; i-- > 0;)
        if (same_key(members[i].name(), key))
            return &members[i].value;
    return nullptr;
}

const Node null_node{Kind::null, 0, {false}};

const Node& Node::operator[](std::string_view key) const
{
    const Node* value = find(key);
    return value != nullptr ? *value : null_node;
}

/* An object's members once each (the last of a repeated key), sorted by key: the order
 * the JSON library's object gives, which decides which fault of several is reported. */
std::vector<const Member*> members_by_key(const Node& object)
{
    std::vector<const Member*> sorted;
    sorted.reserve(object.count);
    for (size_t i = 0; i < object.count; ++i)
        sorted.push_back(&object.members[i]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Member* a, const Member* b) { return a->name() < b->name(); });
    std::vector<const Member*> unique;
    unique.reserve(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (i + 1 == sorted.size() || sorted[i + 1]->name() != sorted[i]->name())
            unique.push_back(sorted[i]);
    return unique;
}

/* Assembles the document from values in text order: a container's pieces wait on one
 * stack until it closes and are then copied to the arena in one block. */
class DocumentBuilder {
public:
    explicit DocumentBuilder(DocumentArena& arena) : arena_(arena) {}

    void add(const Node& value) { pending_.push_back(Member{key_, key_size_, value}); }
    void add_null() { add(Node{Kind::null, 0, {false}}); }
    void add_boolean(bool value)
    {
        Node node{Kind::boolean, 0, {false}};
        node.boolean = value;
        add(node);
    }
    void add_integer(std::int64_t value)
    {
        Node node{Kind::integer, 0, {false}};
        node.integer = value;
        add(node);
    }
    void add_unsigned(std::uint64_t value)
    {
        Node node{Kind::unsigned_integer, 0, {false}};
        node.unsigned_integer = value;
        add(node);
    }
    void add_floating(double value)
    {
        Node node{Kind::floating, 0, {false}};
        node.floating = value;
        add(node);
    }
    /* text must outlive the document. */
    void add_string(const char* text, size_t size)
    {
        Node node{Kind::string, static_cast<Count>(size), {false}};
        node.text = text;
        add(node);
    }
    void key(const char* text, size_t size)
    {
        key_ = text;
        key_size_ = size;
    }
    void begin(Kind container)
    {
        /* root.assemblies.<id>.instances or root.parts.<id>.bodies, known once here rather
         * than at each element. */
        Holds holds = Holds::anything;
        if (container == Kind::array && frames_.size() == 3 && frames_[2].kind == Kind::object &&
            frames_[1].kind == Kind::object && frames_[0].kind == Kind::object) {
            std::string_view key(key_, key_size_);
            std::string_view group(frames_[1].key, frames_[1].key_size);
            if (same_key(key, "instances") && same_key(group, "assemblies"))
                holds = Holds::instances;
            else if (same_key(key, "bodies") && same_key(group, "parts"))
                holds = Holds::bodies;
        }
        frames_.push_back(Frame{pending_.size(), container, holds, key_, key_size_});
    }
    void end()
    {
        Frame frame = frames_.back();
        frames_.pop_back();
        size_t count = pending_.size() - frame.first;
        Node node{frame.kind, static_cast<Count>(count), {false}};
        if (frame.kind == Kind::array) {
            Node* elements = static_cast<Node*>(arena_.allocate(std::max<size_t>(count, 1) * sizeof(Node)));
            for (size_t i = 0; i < count; ++i)
                elements[i] = pending_[frame.first + i].value;
            node.elements = elements;
        } else {
            Member* members = static_cast<Member*>(arena_.allocate(std::max<size_t>(count, 1) * sizeof(Member)));
            std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(frame.first), pending_.end(), members);
            node.members = members;
        }
        pending_.resize(frame.first);
        key_ = frame.key;
        key_size_ = frame.key_size;
        add(node);
    }
    size_t depth() const { return frames_.size(); }
    /* What the next value is an element of. */
    enum class Holds : unsigned char { anything, instances, bodies };
    Holds holds() const { return frames_.empty() ? Holds::anything : frames_.back().holds; }
    bool in_object() const { return frames_.back().kind == Kind::object; }
    /* A copy of text in the arena, for strings whose text does not outlive the document. */
    const char* keep(const std::string& text)
    {
        char* copy = static_cast<char*>(arena_.allocate(std::max<size_t>(text.size(), 1)));
        std::memcpy(copy, text.data(), text.size());
        return copy;
    }
    DocumentArena& arena() { return arena_; }
    const Node& root() const { return pending_.back().value; }

private:
    struct Frame {
        size_t first;
        Kind kind;
        Holds holds;
        const char* key;
        size_t key_size;
    };
    DocumentArena& arena_;
    std::vector<Member> pending_;
    std::vector<Frame> frames_;
    const char* key_ = nullptr;
    size_t key_size_ = 0;
};

/* The JSON library's reading of the text, into the same document: the reference for
 * what is JSON and what each value is, and the source of the messages for text that is
 * not JSON, which it raises as its own exceptions. */
class LibraryEvents {
public:
    using json = nlohmann::json;
    explicit LibraryEvents(DocumentBuilder& out) : out_(out) {}
    bool null()
    {
        out_.add_null();
        return true;
    }
    bool boolean(bool value)
    {
        out_.add_boolean(value);
        return true;
    }
    bool number_integer(json::number_integer_t value)
    {
        out_.add_integer(value);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        out_.add_unsigned(value);
        return true;
    }
    bool number_float(json::number_float_t value, const json::string_t&)
    {
        out_.add_floating(value);
        return true;
    }
    bool string(json::string_t& value)
    {
        out_.add_string(out_.keep(value), value.size());
        return true;
    }
    bool binary(json::binary_t&) { return false; } /* never in JSON text */
    bool start_object(std::size_t)
    {
        out_.begin(Kind::object);
        return true;
    }
    bool key(json::string_t& value)
    {
        out_.key(out_.keep(value), value.size());
        return true;
    }
    bool end_object()
    {
        out_.end();
        return true;
    }
    bool start_array(std::size_t)
    {
        out_.begin(Kind::array);
        return true;
    }
    bool end_array()
    {
        out_.end();
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) { throw error; }

private:
    DocumentBuilder& out_;
};

/* The value of a hexadecimal digit, -1 for any other character. */
int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* Which bytes the fast reader's inner loops pass over: space between tokens, and bytes a
 * string holds as they are (printable ASCII other than a quote or a backslash).  The NUL
 * is neither, so those loops stop at the NUL that ends a std::string's text without
 * comparing against its end at every byte. */
struct ByteClasses {
    bool space[256];
    bool plain[256];
};

constexpr ByteClasses byte_classes = [] {
    ByteClasses classes{};
    for (char c : {' ', '\n', '\r', '\t'})
        classes.space[static_cast<unsigned char>(c)] = true;
    for (int c = 0x20; c < 0x80; ++c)
        classes.plain[c] = c != '"' && c != '\\';
    return classes;
}();

/* A reader of the plain JSON a model file is, several times faster than the library
 * (a large assembly is mostly instances of a few numbers and short strings).  It reads
 * exactly what the library would, value for value; at anything that is not JSON, or a
 * number the library refuses, it gives up and leaves the text to the library, whose
 * message is the one reported. */
class FastReader {
public:
    /* A std::string, for the NUL after its text that bounds the inner loops. */
    FastReader(const std::string& text, DocumentBuilder& out)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()), out_(out)
    {
        const char* point = std::localeconv()->decimal_point;
        decimal_point_ = point == nullptr ? '.' : *point;
    }

    /* False when the text is left to the library. */
    bool read()
    {
        if (end_ - at_ >= 3 && at_[0] == 0xEF && at_[1] == 0xBB && at_[2] == 0xBF)
            at_ += 3;
        for (;;) {
            Step step = read_value();
            if (step == Step::refused)
                return false;
            if (step == Step::opened)
                continue;
            /* Close what ends here, up to the next value. */
            for (;;) {
                skip_space();
                if (out_.depth() == 0)
                    return at_ == end_ || *at_ == '\0'; /* the library stops at a NUL byte */
                if (at_ == end_)
                    return false;
                unsigned char c = *at_++;
                if (c == ',') {
                    if (out_.in_object() && !read_key())
                        return false;
                    break;
                }
                if (c != (out_.in_object() ? '}' : ']'))
                    return false;
                out_.end();
            }
        }
    }

private:
    void skip_space()
    {
        const unsigned char* scan = at_; /* a local, as in read_string */
        while (byte_classes.space[*scan]) // stops at the text's closing NUL at the latest
            ++scan;
        at_ = scan;
    }

    /* The NUL after the text is no digit, so the end needs no test of its own. */
    static bool is_digit(const unsigned char* at) { return *at >= '0' && *at <= '9'; }

    /* What read_value found: a whole value, a container opened (with its first key when
     * it is an object) whose values come next, or text the library is left to read. */
    enum class Step { value, opened, refused };

    Step read_value()
    {
        skip_space();
        if (at_ == end_)
            return Step::refused;
        switch (*at_) {
        case '{':
            if (out_.holds() == DocumentBuilder::Holds::instances && read_usual<InstanceText>(Kind::instance))
                return Step::value;
            if (out_.holds() == DocumentBuilder::Holds::bodies && read_usual<BoxText>(Kind::box))
                return Step::value;
            if (opens_empty(Kind::object, '}'))
                return Step::value;
            return read_key() ? Step::opened : Step::refused;
        case '[':
            return opens_empty(Kind::array, ']') ? Step::value : Step::opened;
        case '"': {
            const char* text = nullptr;
            size_t size = 0;
            if (!read_string(text, size))
                return Step::refused;
            out_.add_string(text, size);
            return Step::value;
        }
        case 't':
            return read_literal("true") ? (out_.add_boolean(true), Step::value) : Step::refused;
        case 'f':
            return read_literal("false") ? (out_.add_boolean(false), Step::value) : Step::refused;
        case 'n':
            return read_literal("null") ? (out_.add_null(), Step::value) : Step::refused;
        default: {
            Node number{Kind::null, 0, {false}};
            if (!read_integer(number) && !read_number(number))
                return Step::refused;
            out_.add(number);
            return Step::value;
        }
        }
    }

    /* An instance or a box body of the usual shape (InstanceText, BoxText), its opening
     * brace at at_; false, with nothing read, for anything else, which is then read as
     * any other object. */
    template <class Record> bool read_usual(Kind kind)
    {
        const unsigned char* start = at_;
        ++at_;
        Record record{};
        if (!read_members(record)) {
            at_ = start;
            return false;
        }
        Node node{kind, 0, {false}};
        keep(node, new (out_.arena().allocate(sizeof(Record))) Record(record));
        out_.add(node);
        return true;
    }

    static void keep(Node& node, const InstanceText* record) { node.instance = record; }
    static void keep(Node& node, const BoxText* record) { node.box = record; }

    bool read_members(InstanceText& record)
    {
        if (exact_key("name") && (!string_value(record.name) || !punctuation(',')))
            return false;
        if (!exact_key("ref") || !string_value(record.ref))
            return false;
        if (punctuation('}'))
            return true;
        if (!punctuation(',') || !exact_key("transform") || !punctuation('{') || !exact_key("translate") ||
            !point_value(record.translate))
            return false;
        record.has_transform = true;
        return punctuation('}') && punctuation('}');
    }

    bool read_members(BoxText& record)
    {
        if (!exact_key("box") || !punctuation('{') || !exact_key("min") || !point_value(record.min) ||
            !punctuation(',') || !exact_key("max") || !point_value(record.max) || !punctuation('}'))
            return false;
        if (punctuation('}'))
            return true;
        return punctuation(',') && exact_key("name") && string_value(record.name) && punctuation('}');
    }

    /* [x, y, z], three numbers. */
    bool point_value(Node (&point)[3])
    {
        if (!punctuation('['))
            return false;
        for (size_t axis = 0; axis < 3; ++axis) {
            if (axis > 0 && !punctuation(','))
                return false;
            skip_space();
            if (!read_integer(point[axis]) && !read_number(point[axis]))
                return false;
        }
        return punctuation(']');
    }

    /* The character c after any space; the text's closing NUL is never one. */
    bool punctuation(unsigned char c)
    {
        skip_space();
        if (*at_ != c)
            return false;
        ++at_;
        return true;
    }

    /* A key written as it is spelt, with no escapes, and its colon.  Of a literal, so
     * that the comparison is of a known length and unrolled. */
    template <size_t Size> bool exact_key(const char (&key)[Size])
    {
        constexpr size_t length = Size - 1;
        skip_space();
        if (static_cast<size_t>(end_ - at_) < length + 2 || at_[0] != '"' || at_[length + 1] != '"')
            return false;
        for (size_t i = 0; i < length; ++i)
            if (at_[1 + i] != static_cast<unsigned char>(key[i]))
                return false;
        at_ += length + 2;
        return punctuation(':');
    }

    bool string_value(Node& value)
    {
        skip_space();
        if (*at_ != '"')
            return false;
        /* A string of plain bytes ends at its first quote; read_string for any other. */
        const unsigned char* scan = at_ + 1;
        while (byte_classes.plain[*scan])
            ++scan;
        const char* text = reinterpret_cast<const char*>(at_ + 1);
        size_t size = static_cast<size_t>(scan - (at_ + 1));
        if (*scan == '"')
            at_ = scan + 1;
        else if (!read_string(text, size))
            return false;
        value.kind = Kind::string;
        value.count = static_cast<Count>(size);
        value.text = text;
        return true;
    }

    /* Opens the container whose bracket is at at_; true when it closes at once, empty. */
    bool opens_empty(Kind container, unsigned char closing)
    {
        ++at_;
        out_.begin(container);
        skip_space();
        if (at_ == end_ || *at_ != closing)
            return false;
        ++at_;
        out_.end();
        return true;
    }

    bool read_literal(const char* literal)
    {
        size_t size = std::strlen(literal);
        if (static_cast<size_t>(end_ - at_) < size || std::memcmp(at_, literal, size) != 0)
            return false;
        at_ += size;
        return true;
    }

    /* A key and its colon; the next value is the member's. */
    bool read_key()
    {
        skip_space();
        const char* text = nullptr;
        size_t size = 0;
        if (at_ == end_ || *at_ != '"' || !read_string(text, size))
            return false;
        out_.key(text, size);
        skip_space();
        if (at_ == end_ || *at_ != ':')
            return false;
        ++at_;
        return true;
    }

    /* The length of the well-formed UTF-8 sequence at at (lead byte 0x80 or above), 0 if
     * it is not one: the library's own test, byte ranges and all. */
    size_t utf8_length(const unsigned char* at) const
    {
        unsigned char lead = *at;
        unsigned char low = 0x80, high = 0xBF;
        size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return 0;
        }
        if (static_cast<size_t>(end_ - at) < length || at[1] < low || at[1] > high)
            return 0;
        for (size_t i = 2; i < length; ++i)
            if (at[i] < 0x80 || at[i] > 0xBF)
                return 0;
        return length;
    }

    /* Four hex digits after "\u" at at; -1 if they are not. */
    long code_unit(const unsigned char* at) const
    {
        if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u')
            return -1;
        long unit = 0;
        for (int i = 2; i < 6; ++i) {
            int digit = hex_digit(static_cast<char>(at[i]));
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    /* A string, the opening quote at at_.  Without escapes it stays in the text. */
    bool read_string(const char*& text, size_t& size)
    {
        const unsigned char* start = at_ + 1;
        /* Scanned in a local: through at_, each byte read could be the pointer's own,
         * and the pointer would be stored and loaded again at every byte. */
        const unsigned char* scan = start;
        bool escaped = false;
        for (;;) {
            while (byte_classes.plain[*scan]) // stops at the text's closing NUL at the latest
                ++scan;
            unsigned char c = *scan;
            if (c == '"')
                break;
            if (scan == end_ || c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                if (++scan == end_)
                    return false;
                ++scan;
            } else {
                size_t length = utf8_length(scan);
                if (length == 0)
                    return false;
                scan += length;
            }
        }
        const unsigned char* stop = scan;
        at_ = stop + 1;
        if (!escaped) {
            text = reinterpret_cast<const char*>(start);
            size = static_cast<size_t>(stop - start);
            return true;
        }
        /* Never longer decoded than written. */
        char* decoded = static_cast<char*>(out_.arena().allocate(static_cast<size_t>(stop - start)));
        char* put = decoded;
        for (const unsigned char* at = start; at != stop;) {
            if (*at != '\\') {
                *put++ = static_cast<char>(*at++);
                continue;
            }
            static const char simple_from[] = "\"\\/bfnrt";
            static const char simple_to[] = "\"\\/\b\f\n\r\t";
            const char* simple = at[1] != 0 ? std::strchr(simple_from, at[1]) : nullptr;
            if (simple != nullptr) {
                *put++ = simple_to[simple - simple_from];
                at += 2;
                continue;
            }
            long point = code_unit(at);
            if (point < 0 || (point >= 0xDC00 && point <= 0xDFFF))
                return false;
            at += 6;
            if (point >= 0xD800 && point <= 0xDBFF) {
                long low = at < stop ? code_unit(at) : -1;
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                at += 6;
            }
            put = encode_utf8(point, put);
        }
        text = decoded;
        size = static_cast<size_t>(put - decoded);
        return true;
    }

    static char* encode_utf8(long point, char* put)
    {
        if (point < 0x80) {
            *put++ = static_cast<char>(point);
        } else if (point < 0x800) {
            *put++ = static_cast<char>(0xC0 | (point >> 6));
            *put++ = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *put++ = static_cast<char>(0xE0 | (point >> 12));
            *put++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *put++ = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *put++ = static_cast<char>(0xF0 | (point >> 18));
            *put++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *put++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *put++ = static_cast<char>(0x80 | (point & 0x3F));
        }
        return put;
    }

    /* An integer of up to 18 digits, nearly every number of a model, as read_number
     * would read it (either kind holds it as it is), in a few instructions; false, with
     * nothing read, for any other number, which is left to read_number. */
    bool read_integer(Node& number)
    {
        const unsigned char* scan = at_;
        bool negative = *scan == '-';
        if (negative)
            ++scan;
        const unsigned char* digits = scan;
        std::uint64_t magnitude = 0;
        while (is_digit(scan) && scan - digits < 19)
            magnitude = magnitude * 10 + static_cast<unsigned>(*scan++ - '0');
        ptrdiff_t count = scan - digits;
        if (count == 0 || count > 18 || (*digits == '0' && count > 1) || is_digit(scan) || *scan == '.' ||
            *scan == 'e' || *scan == 'E')
            return false;
        at_ = scan;
        if (negative) {
            number.kind = Kind::integer;
            number.integer = -static_cast<std::int64_t>(magnitude);
        } else {
            number.kind = Kind::unsigned_integer;
            number.unsigned_integer = magnitude;
        }
        return true;
    }

    /* A number as the library classes it: an integer without fraction or exponent that
     * fits 64 bits (unsigned unless negative), otherwise a double as strtod reads it. */
    bool read_number(Node& number)
    {
        const unsigned char* start = at_;
        const unsigned char* scan = start; /* a local, as in read_string */
        bool negative = *scan == '-';
        if (negative)
            ++scan;
        if (!is_digit(scan))
            return false;
        const unsigned char* digits = scan;
        if (*scan == '0')
            ++scan;
        else
            while (is_digit(scan))
                ++scan;
        const unsigned char* digits_end = scan;
        const unsigned char* fraction = scan;
        const unsigned char* fraction_end = scan;
        long exponent = 0;
        bool floating = false;
        if (scan != end_ && *scan == '.') {
            fraction = ++scan;
            if (!is_digit(scan))
                return false;
            while (is_digit(scan))
                ++scan;
            fraction_end = scan;
            floating = true;
        }
        if (scan != end_ && (*scan == 'e' || *scan == 'E')) {
            ++scan;
            bool negative_exponent = scan != end_ && *scan == '-';
            if (scan != end_ && (*scan == '+' || *scan == '-'))
                ++scan;
            if (!is_digit(scan))
                return false;
            while (is_digit(scan)) {
                exponent = std::min(exponent * 10 + (*scan - '0'), 100000L);
                ++scan;
            }
            if (negative_exponent)
                exponent = -exponent;
            floating = true;
        }
        at_ = scan;
        /* All the significant digits, while they fit. */
        std::uint64_t mantissa = 0;
        bool exact = true;
        size_t taken = 0; /* digits in mantissa, leading zeros too: any 19 fit 64 bits */
        auto take = [&](const unsigned char* from, const unsigned char* to) {
            taken += static_cast<size_t>(to - from);
            if (exact && taken <= 19) {
                for (const unsigned char* at = from; at != to; ++at)
                    mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
                return;
            }
            for (const unsigned char* at = from; at != to; ++at) {
                unsigned digit = static_cast<unsigned>(*at - '0');
                if (mantissa > (UINT64_MAX - digit) / 10)
                    exact = false;
                else
                    mantissa = mantissa * 10 + digit;
            }
        };
        take(digits, digits_end);
        if (!floating && exact) {
            if (!negative) {
                number.kind = Kind::unsigned_integer;
                number.unsigned_integer = mantissa;
                return true;
            }
            if (mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                number.kind = Kind::integer;
                number.integer = mantissa == static_cast<std::uint64_t>(INT64_MAX) + 1
                                     ? INT64_MIN
                                     : -static_cast<std::int64_t>(mantissa);
                return true;
            }
        }
        take(fraction, fraction_end);
        double value = 0;
        if (exact_double(mantissa, exact, exponent - static_cast<long>(fraction_end - fraction), value))
            value = negative ? -value : value;
        else
            value = library_double(start);
        if (!std::isfinite(value))
            return false;
        number.kind = Kind::floating;
        number.floating = value;
        return true;
    }

    /* mantissa times ten to the power of exponent when both are exact doubles, so that
     * the one rounding of the product or quotient is strtod's correctly rounded result.
     * Not where doubles are computed in wider registers and rounded twice. */
    static bool exact_double(std::uint64_t mantissa, bool exact, long exponent, double& value)
    {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
        static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (!exact || mantissa > (std::uint64_t(1) << 53) || exponent < -22 || exponent > 22)
            return false;
        double base = static_cast<double>(mantissa);
        value = exponent < 0 ? base / powers[-exponent] : base * powers[exponent];
        return true;
#else
        (void)mantissa;
        (void)exact;
        (void)exponent;
        (void)value;
        return false;
#endif
    }

    /* The number as the library reads it: strtod of its text with the locale's decimal
     * point. */
    double library_double(const unsigned char* start) const
    {
        std::string token(reinterpret_cast<const char*>(start), static_cast<size_t>(at_ - start));
        for (char& c : token)
            if (c == '.')
                c = decimal_point_;
        return std::strtod(token.c_str(), nullptr);
    }

    const unsigned char* at_;
    const unsigned char* end_;
    DocumentBuilder& out_;
    char decimal_point_ = '.';
};

const char* const format_name = "velmor-model";
const int format_version = 1;
/* Sub-assemblies nest at most this deep; deeper models are refused rather than risking
 * the stack of a 32-bit host thread while they are checked and built. */
const int max_assembly_depth = 256;

const char* const name_definition = "KRD/TYSA_NAME";
const char* const colour_definition = "KRD/TYSA_COLOUR";
const char* const layer_definition = "ATTRIB_XBEVLAR_LAYER";

/* Thrown inside the parser only; parse_model turns it into a Problem. */
struct Malformed {
    std::string place;
    std::string what;
};

[[noreturn]] void fail(const std::string& place, const std::string& what) { throw Malformed{place, what}; }

/* Places are made for every instance and attribute of a large assembly: each in one piece. */
std::string member_place(const std::string& place, std::string_view key)
{
    std::string joined;
    joined.reserve(place.size() + 1 + key.size());
    joined += place;
    if (!place.empty())
        joined += '.';
    joined += key;
    return joined;
}

std::string index_place(const std::string& place, size_t index)
{
    char digits[24];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    size_t count = static_cast<size_t>(digits + sizeof digits - first);
    std::string indexed;
    indexed.reserve(place.size() + count + 2);
    indexed += place;
    indexed += '[';
    indexed.append(first, count);
    indexed += ']';
    return indexed;
}

/* A place not yet spelt out: its parent's and a member key or an element index, spelt
 * only when a fault there is reported.  At the root, key is the whole place. */
struct Path {
    const Path* parent;
    std::string_view key;
    size_t index; /* of an element; npos for a member */
    static constexpr size_t npos = SIZE_MAX;
};

Path root_path(const std::string& place) { return Path{nullptr, place, Path::npos}; }
Path member_path(const Path& parent, std::string_view key) { return Path{&parent, key, Path::npos}; }
Path index_path(const Path& parent, size_t index) { return Path{&parent, {}, index}; }

std::string spelt(const Path& path)
{
    if (path.parent == nullptr)
        return std::string(path.key);
    std::string parent = spelt(*path.parent);
    return path.index != Path::npos ? index_place(parent, path.index) : member_place(parent, path.key);
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string found(const Node& value) { return std::string(" (found ") + value.type_name() + ")"; }

void expect_object(const Node& value, const std::string& place)
{
    if (!value.is_object())
        fail(place, "must be an object" + found(value));
}

void expect_array(const Node& value, const std::string& place)
{
    if (!value.is_array())
        fail(place, "must be an array" + found(value));
}

/* Refuses members the format does not know, so a misspelt key is reported rather than
 * silently ignored.  "comment" is allowed everywhere.  found, when given, receives the
 * value of each known key in the same walk (the last of a repeated key, as find gives),
 * and keeps what it holds for a key the object lacks. */
void check_members(const Node& object, const Path& place, std::initializer_list<std::string_view> known,
                   const Node** found = nullptr)
{
    /* Of several, the first by key is reported, as the keys of the JSON library's object come. */
    const Member* unknown = nullptr;
    for (size_t i = 0; i < object.count; ++i) {
        std::string_view key = object.members[i].name();
        size_t which = 0;
        for (std::string_view name : known) {
            if (same_key(key, name))
                break;
            ++which;
        }
        if (which < known.size()) {
            if (found != nullptr)
                found[which] = &object.members[i].value;
        } else if (key != "comment" && (unknown == nullptr || key < unknown->name())) {
            unknown = &object.members[i];
        }
    }
    if (unknown == nullptr)
        return;
    std::string expected;
    for (std::string_view name : known) {
        if (!expected.empty())
            expected += ", ";
        expected += name;
    }
    fail(member_place(spelt(place), unknown->name()), "is not a member here (expected " + expected + ")");
}

void check_members(const Node& object, const std::string& place, std::initializer_list<std::string_view> known)
{
    check_members(object, root_path(place), known);
}

/* The fast way to an element that is right, as each reader's slow way would read it; the
 * slow way, with the element's place spelt out, for one that is wrong. */
bool is_index_below(const Node& value, size_t count)
{
    return value.is_number_unsigned() && value.unsigned_integer < count;
}

/* Any integer is finite as a double, so only a floating number is looked at. */
bool is_finite_number(const Node& value)
{
    return value.kind == Kind::floating ? std::isfinite(value.floating) : value.is_number_integer();
}

bool is_int(const Node& value)
{
    if (value.is_number_unsigned())
        return value.unsigned_integer <= static_cast<std::uint64_t>(INT_MAX);
    return value.is_number_integer() && value.integer >= INT_MIN && value.integer <= INT_MAX;
}

int read_int(const Node& value, const std::string& place)
{
    if (value.is_number_unsigned()) {
        if (value.unsigned_integer > static_cast<std::uint64_t>(INT_MAX))
            fail(place, "is out of range for a 32-bit integer");
        return static_cast<int>(value.unsigned_integer);
    }
    if (value.is_number_integer()) {
        std::int64_t number = value.integer;
        if (number < INT_MIN || number > INT_MAX)
            fail(place, "is out of range for a 32-bit integer");
        return static_cast<int>(number);
    }
    fail(place, "must be an integer" + found(value));
}

double read_number(const Node& value, const std::string& place)
{
    if (!value.is_number())
        fail(place, "must be a number" + found(value));
    double number = value.as_double();
    if (!std::isfinite(number))
        fail(place, "is not a finite number");
    return number;
}

std::string read_string(const Node& value, const std::string& place)
{
    if (!value.is_string())
        fail(place, "must be a string" + found(value));
    return std::string(value.string());
}

bool read_bool(const Node& value, const std::string& place)
{
    if (!value.is_boolean())
        fail(place, "must be true or false" + found(value));
    return value.boolean;
}

/* A result code: an integer, or a string of hexadecimal digits after "0x" so that the
 * reader's codes can be written as they are usually spelt. */
int read_result_code(const Node& value, const std::string& place)
{
    if (!value.is_string())
        return read_int(value, place);
    std::string_view text = value.string();
    bool is_hex = text.size() > 2 && text.size() <= 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::uint64_t code = 0;
    for (size_t i = 2; is_hex && i < text.size(); ++i) {
        int digit = hex_digit(text[i]);
        is_hex = digit >= 0;
        code = code * 16 + static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
    }
    if (!is_hex)
        fail(place, "must be an integer or a hexadecimal string such as \"0x1000011\"");
    if (code > static_cast<std::uint64_t>(INT_MAX))
        fail(place, "is out of range for a 32-bit integer");
    return static_cast<int>(code);
}

std::array<double, 3> read_point(const Node& value, const std::string& place, double metres_per_unit)
{
    if (!value.is_array() || value.size() != 3)
        fail(place, "must be an array of three numbers");
    std::array<double, 3> point{};
    for (size_t axis = 0; axis < 3; ++axis) {
        const Node& coordinate = value[axis];
        point[axis] = (is_finite_number(coordinate) ? coordinate.as_double()
                                                    : read_number(coordinate, index_place(place, axis))) *
                      metres_per_unit;
    }
    return point;
}

/* A point given as it should be (three finite numbers), read without spelling out its place. */
bool is_point(const Node& value)
{
    return value.is_array() && value.size() == 3 && is_finite_number(value[0]) && is_finite_number(value[1]) &&
           is_finite_number(value[2]);
}

/* An index into one of the body's lists: "vertex", "face" or "edge". */
int read_index(const Node& value, const std::string& place, size_t count, const std::string& what)
{
    int index = read_int(value, place);
    if (index < 0 || static_cast<size_t>(index) >= count) {
        std::string plural = what == "vertex" ? "vertices" : what + "s";
        fail(place, what + " " + std::to_string(index) + " does not exist (the body has " + std::to_string(count) + " " +
                        (count == 1 ? what : plural) + ")");
    }
    return index;
}

/* Everything read so far that later checks need. */
struct Reading {
    explicit Reading(std::vector<Attribute>& model_attributes) : attributes(model_attributes) {}
    /* The model's list of every owner's attributes. */
    std::vector<Attribute>& attributes;
    double metres_per_unit = 1.0;
    /* Field type of each attribute definition and where it was first given one. */
    std::map<std::string, std::pair<int, std::string>, std::less<>> definitions;
    /* The entries of the name, colour and layer definitions, which nearly every attribute uses. */
    std::pair<int, std::string>* common[3] = {nullptr, nullptr, nullptr};
};

const char* field_kind(int field_type)
{
    return field_type == BM_ATTRIB_field_integer ? "ints" : field_type == BM_ATTRIB_field_double ? "doubles" : "text";
}

std::pair<int, std::string>& definition_entry(Reading& reading, std::string_view definition, int field_type,
                                              const Path& place)
{
    auto known = reading.definitions.find(definition); // found nearly always: no node made to be thrown away
    if (known == reading.definitions.end())
        known = reading.definitions.emplace(std::string(definition), std::make_pair(field_type, spelt(place))).first;
    return known->second;
}

/* A definition has one field kind throughout a model, or the kernel could not hold it.
 * The new attribute is added at the end of attributes, its field left to the caller.
 * common is the name, colour or layer definition's cache (nullptr for any other). */
Attribute& add_attribute(Reading& reading, std::vector<Attribute>& attributes, const Path& place, int slot,
                         std::string_view definition, int field_type, std::pair<int, std::string>** common)
{
    std::pair<int, std::string>* known = common != nullptr ? *common : nullptr;
    if (known == nullptr) {
        known = &definition_entry(reading, definition, field_type, place);
        if (common != nullptr)
            *common = known;
    }
    if (known->first != field_type)
        fail(spelt(place), "definition " + in_quotes(std::string(definition)) + " holds " + field_kind(known->first) +
                               " at " + known->second + ", not " + field_kind(field_type));
    Attribute& attribute = attributes.emplace_back();
    attribute.slot = slot;
    attribute.definition = definition;
    attribute.field_type = field_type;
    return attribute;
}

std::vector<int> read_ints(const Node& value, const Path& place)
{
    if (!value.is_array())
        expect_array(value, spelt(place));
    std::vector<int> ints;
    ints.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        ints.push_back(is_int(value[i]) ? static_cast<int>(value[i].as_int64())
                                        : read_int(value[i], index_place(spelt(place), i)));
    return ints;
}

std::vector<double> read_numbers(const Node& value, const Path& place)
{
    if (!value.is_array())
        expect_array(value, spelt(place));
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        numbers.push_back(is_finite_number(value[i]) ? value[i].as_double()
                                                     : read_number(value[i], index_place(spelt(place), i)));
    return numbers;
}

void read_extra_attribute(Reading& reading, const Node& value, const Path& at, int slot, std::vector<Attribute>& out)
{
    std::string place = spelt(at);
    expect_object(value, place);
    check_members(value, place, {"definition", "ints", "doubles", "text"});
    if (!value.contains("definition"))
        fail(place, "has no definition");
    const std::string& definition = read_string(value["definition"], member_place(place, "definition"));
    if (definition.empty())
        fail(member_place(place, "definition"), "must not be empty");
    int fields = static_cast<int>(value.contains("ints")) + static_cast<int>(value.contains("doubles")) +
                 static_cast<int>(value.contains("text"));
    if (fields != 1)
        fail(place, "must have exactly one of ints, doubles or text");
    if (value.contains("ints")) {
        std::vector<int> ints = read_ints(value["ints"], member_path(at, "ints"));
        add_attribute(reading, out, at, slot, definition, BM_ATTRIB_field_integer, nullptr).ints = std::move(ints);
    } else if (value.contains("doubles")) {
        std::vector<double> doubles = read_numbers(value["doubles"], member_path(at, "doubles"));
        add_attribute(reading, out, at, slot, definition, BM_ATTRIB_field_double, nullptr).doubles = std::move(doubles);
    } else {
        std::string text = read_string(value["text"], member_place(place, "text"));
        add_attribute(reading, out, at, slot, definition, BM_ATTRIB_field_string, nullptr).text = std::move(text);
    }
}

/* The attribute members that bodies, faces, edges and instances share, each the last of
 * its key, nullptr where there is none. */
struct AttributeMembers {
    const Node* name = nullptr;
    const Node* colour = nullptr;
    const Node* layer = nullptr;
    const Node* list = nullptr; /* "attributes" */
};

/* Appends an owner's attributes to the model's list.  The caller's member check decides
 * which members are allowed. */
AttributeRange read_attribute_members(Reading& reading, const AttributeMembers& found, const Path& place)
{
    std::vector<Attribute>& out = reading.attributes;
    AttributeRange range{out.size(), 0};
    if (const Node* value = found.name) {
        Path at = member_path(place, "name");
        if (!value->is_string())
            read_string(*value, spelt(at));
        add_attribute(reading, out, at, attribute_in_name, name_definition, BM_ATTRIB_field_string, &reading.common[0])
            .text.assign(value->text, value->count);
    }
    if (const Node* value = found.colour) {
        Path at = member_path(place, "colour");
        std::vector<double> doubles = read_numbers(*value, at);
        add_attribute(reading, out, at, attribute_in_colour, colour_definition, BM_ATTRIB_field_double, &reading.common[1])
            .doubles = std::move(doubles);
    }
    if (const Node* value = found.layer) {
        Path at = member_path(place, "layer");
        int layer = is_int(*value) ? static_cast<int>(value->as_int64()) : read_int(*value, spelt(at));
        add_attribute(reading, out, at, attribute_in_layer, layer_definition, BM_ATTRIB_field_integer, &reading.common[2])
            .ints.push_back(layer);
    }
    if (const Node* list = found.list) {
        Path list_place = member_path(place, "attributes");
        if (!list->is_array())
            expect_array(*list, spelt(list_place));
        for (size_t i = 0; i < list->size(); ++i)
            read_extra_attribute(reading, (*list)[i], index_path(list_place, i), static_cast<int>(i), out);
    }
    range.count = out.size() - range.first;
    return range;
}

AttributeRange read_attribute_members(Reading& reading, const Node& object, const Path& place)
{
    /* One walk over the members for the four keys; of repeated keys the last counts. */
    AttributeMembers found;
    for (size_t i = 0; i < object.count; ++i) {
        const Member& member = object.members[i];
        std::string_view key = member.name();
        if (key == "name")
            found.name = &member.value;
        else if (key == "colour")
            found.colour = &member.value;
        else if (key == "layer")
            found.layer = &member.value;
        else if (key == "attributes")
            found.list = &member.value;
    }
    return read_attribute_members(reading, found, place);
}

int read_body_type(const Node& value, const std::string& place)
{
    if (!value.is_string())
        return read_int(value, place);
    static const std::pair<const char*, int> keywords[] = {{"solid", BM_BODY_type_solid},
                                                           {"sheet", BM_BODY_type_sheet},
                                                           {"wire", BM_BODY_type_wire},
                                                           {"acorn", BM_BODY_type_acorn},
                                                           {"general", BM_BODY_type_general}};
    std::string_view keyword = value.string();
    for (const auto& known : keywords)
        if (keyword == known.first)
            return known.second;
    fail(place, "unknown body type " + in_quotes(std::string(keyword)) + " (expected solid, sheet, wire, acorn, general or a number)");
}

void box_topology(const std::array<double, 3>& low, const std::array<double, 3>& high, const Path& at, Body& body);

/* The box's topology; docs/model-format.md gives the numbering that face and edge
 * attributes refer to. */
void expand_box(const Node& box, const Path& at, double metres_per_unit, Body& body)
{
    if (!box.is_object())
        expect_object(box, spelt(at));
    check_members(box, at, {"min", "max"});
    const Node* min = box.find("min");
    const Node* max = box.find("max");
    if (min == nullptr || max == nullptr)
        fail(spelt(at), "needs both min and max");
    auto corner_of = [&](const Node& value, const char* key) {
        return is_point(value) ? std::array<double, 3>{value[0].as_double() * metres_per_unit,
                                                       value[1].as_double() * metres_per_unit,
                                                       value[2].as_double() * metres_per_unit}
                               : read_point(value, member_place(spelt(at), key), metres_per_unit);
    };
    std::array<double, 3> low = corner_of(*min, "min"); // before max, whose fault would come second
    std::array<double, 3> high = corner_of(*max, "max");
    box_topology(low, high, at, body);
}

/* The topology of the box between corners low and high, in metres; at is the box's place. */
void box_topology(const std::array<double, 3>& low, const std::array<double, 3>& high, const Path& at, Body& body)
{
    for (int axis = 0; axis < 3; ++axis)
        if (low[axis] > high[axis])
            fail(spelt(at), std::string("min is above max on the ") + "xyz"[axis] + " axis");
    body.vertices.reserve(8);
    for (int corner = 0; corner < 8; ++corner) {
        bool at_high_x = corner % 4 == 1 || corner % 4 == 2;
        bool at_high_y = corner % 4 >= 2;
        bool at_high_z = corner >= 4;
        body.vertices.push_back({at_high_x ? high[0] : low[0], at_high_y ? high[1] : low[1], at_high_z ? high[2] : low[2]});
    }
    body.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    /* From a table, as a list of lists would make each loop twice. */
    static const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    body.faces.reserve(6);
    for (const auto& face : faces)
        body.faces.emplace_back(std::begin(face), std::end(face));
    body.face_holes.assign(body.faces.size(), {});
}

/* Edges walked from the face loops (each face's outer loop, then its holes), each pair
 * of vertices once, in order of first use. */
std::vector<std::pair<int, int>> edges_of_faces(const Body& body)
{
    std::vector<std::pair<int, int>> edges;
    std::set<std::pair<int, int>> seen;
    std::vector<const std::vector<int>*> loops;
    for (size_t f = 0; f < body.faces.size(); ++f) {
        loops.push_back(&body.faces[f]);
        for (const std::vector<int>& hole : body.face_holes[f])
            loops.push_back(&hole);
    }
    for (const std::vector<int>* walked : loops)
        for (size_t i = 0; i < walked->size(); ++i) {
            const std::vector<int>& loop = *walked;
            int from = loop[i];
            int to = loop[(i + 1) % loop.size()];
            if (seen.insert({std::min(from, to), std::max(from, to)}).second)
                edges.emplace_back(from, to);
        }
    return edges;
}

/* Loops of one or two vertices are allowed: they are faults for the body check to find. */
std::vector<int> read_loop(const Node& value, const std::string& place, size_t vertex_count)
{
    if (!value.is_array() || value.empty())
        fail(place, "must be a non-empty array of vertex indices");
    std::vector<int> loop;
    loop.reserve(value.size());
    for (size_t j = 0; j < value.size(); ++j)
        loop.push_back(is_index_below(value[j], vertex_count)
                           ? static_cast<int>(value[j].unsigned_integer)
                           : read_index(value[j], index_place(place, j), vertex_count, "vertex"));
    return loop;
}

void read_explicit_topology(const Node& value, const std::string& place, double metres_per_unit, Body& body)
{
    std::string vertices_place = member_place(place, "vertices");
    expect_array(value["vertices"], vertices_place);
    for (size_t i = 0; i < value["vertices"].size(); ++i)
        body.vertices.push_back(read_point(value["vertices"][i], index_place(vertices_place, i), metres_per_unit));
    if (value.contains("edges")) {
        std::string edges_place = member_place(place, "edges");
        expect_array(value["edges"], edges_place);
        for (size_t i = 0; i < value["edges"].size(); ++i) {
            const Node& edge = value["edges"][i];
            std::string edge_place = index_place(edges_place, i);
            if (!edge.is_array() || edge.size() != 2)
                fail(edge_place, "must be an array of two vertex indices");
            int from = read_index(edge[0], edge_place, body.vertices.size(), "vertex");
            int to = read_index(edge[1], edge_place, body.vertices.size(), "vertex");
            body.edges.emplace_back(from, to);
        }
    }
    if (value.contains("faces")) {
        std::string faces_place = member_place(place, "faces");
        expect_array(value["faces"], faces_place);
        for (size_t i = 0; i < value["faces"].size(); ++i) {
            const Node& face = value["faces"][i];
            std::string face_place = index_place(faces_place, i);
            body.face_holes.emplace_back();
            if (!face.is_object()) {
                body.faces.push_back(read_loop(face, face_place, body.vertices.size()));
                continue;
            }
            check_members(face, face_place, {"outer", "inner"});
            if (!face.contains("outer"))
                fail(face_place, "has no outer loop");
            body.faces.push_back(read_loop(face["outer"], member_place(face_place, "outer"), body.vertices.size()));
            if (face.contains("inner")) {
                std::string inner_place = member_place(face_place, "inner");
                expect_array(face["inner"], inner_place);
                for (size_t j = 0; j < face["inner"].size(); ++j)
                    body.face_holes.back().push_back(
                        read_loop(face["inner"][j], index_place(inner_place, j), body.vertices.size()));
            }
        }
        if (!value.contains("edges"))
            body.edges = edges_of_faces(body);
    }
}

void read_topology_attributes(Reading& reading, const Node& body_value, const char* list_key, const char* index_key,
                              size_t count, const std::string& body_place, std::vector<TopologyAttributes>& out)
{
    if (!body_value.contains(list_key))
        return;
    std::string list_place = member_place(body_place, list_key);
    expect_array(body_value[list_key], list_place);
    for (size_t i = 0; i < body_value[list_key].size(); ++i) {
        const Node& entry = body_value[list_key][i];
        TopologyAttributes topology;
        topology.place = index_place(list_place, i);
        expect_object(entry, topology.place);
        check_members(entry, topology.place, {index_key, "name", "colour", "layer", "attributes"});
        if (!entry.contains(index_key))
            fail(topology.place, std::string("has no ") + index_key);
        topology.index = read_index(entry[index_key], member_place(topology.place, index_key), count, index_key);
        topology.attributes = read_attribute_members(reading, entry, root_path(topology.place));
        out.push_back(std::move(topology));
    }
}

/* A box body the fast reader read whole (BoxText): what the general way below makes of
 * it, in the same order. */
void read_box_text(Reading& reading, const BoxText& text, Body& body)
{
    body.body_type = BM_BODY_type_solid;
    Path body_path = root_path(body.place);
    double metres = reading.metres_per_unit;
    box_topology({text.min[0].as_double() * metres, text.min[1].as_double() * metres, text.min[2].as_double() * metres},
                 {text.max[0].as_double() * metres, text.max[1].as_double() * metres, text.max[2].as_double() * metres},
                 member_path(body_path, "box"), body);
    AttributeMembers attribute_members;
    attribute_members.name = text.name.is_null() ? nullptr : &text.name;
    body.attributes = read_attribute_members(reading, attribute_members, body_path);
}

Body read_body(Reading& reading, const Node& value, std::string body_place)
{
    Body body;
    body.place = std::move(body_place);
    const std::string& place = body.place;
    if (value.kind == Kind::box) {
        read_box_text(reading, *value.box, body);
        return body;
    }
    expect_object(value, place);
    check_members(value, place,
                  {"type", "box", "vertices", "edges", "faces", "name", "colour", "layer", "attributes",
                   "face_attributes", "edge_attributes", "nonmanifold"});
    body.body_type = value.contains("type") ? read_body_type(value["type"], member_place(place, "type")) : BM_BODY_type_solid;
    if (value.contains("box")) {
        for (const char* explicit_key : {"vertices", "edges", "faces"})
            if (value.contains(explicit_key))
                fail(place, std::string("has both box and ") + explicit_key);
        Path body_path = root_path(place);
        expand_box(value["box"], member_path(body_path, "box"), reading.metres_per_unit, body);
    } else if (value.contains("vertices")) {
        read_explicit_topology(value, place, reading.metres_per_unit, body);
    } else {
        fail(place, "has neither box nor vertices");
    }
    body.attributes = read_attribute_members(reading, value, root_path(place));
    read_topology_attributes(reading, value, "face_attributes", "face", body.faces.size(), place, body.face_attributes);
    read_topology_attributes(reading, value, "edge_attributes", "edge", body.edges.size(), place, body.edge_attributes);
    if (value.contains("nonmanifold"))
        body.nonmanifold = read_bool(value["nonmanifold"], member_place(place, "nonmanifold"));
    return body;
}

/* The value of an object whose one member is an array: a part's bodies, an assembly's instances. */
const Node& sole_array_member(const Node& value, const std::string& place, const char* key)
{
    expect_object(value, place);
    check_members(value, place, {key});
    if (!value.contains(key))
        fail(place, std::string("has no ") + key);
    const Node& array = value[key];
    if (!array.is_array())
        expect_array(array, member_place(place, key));
    return array;
}

void read_parts(Reading& reading, const Node& parts, Model& model)
{
    expect_object(parts, "parts");
    for (const Member* item : members_by_key(parts)) {
        std::string id(item->name());
        std::string place = member_place("parts", id);
        const Node& bodies = sole_array_member(item->value, place, "bodies");
        std::string bodies_place = member_place(place, "bodies");
        /* The ids come sorted and once each: every one goes at the end. */
        Part& part = model.parts.emplace_hint(model.parts.end(), std::move(id), Part{{}, model.parts.size()})->second;
        part.bodies.reserve(bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            part.bodies.push_back(read_body(reading, bodies[i], index_place(bodies_place, i)));
    }
}

void rotation_about_z(double degrees, double& cosine, double& sine)
{
    /* Quarter turns come out exact, so a model turned by 90 degrees carries no 6e-17 noise. */
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    if (turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0) {
        static const double quarter_cosines[] = {1.0, 0.0, -1.0, 0.0};
        int quarter = static_cast<int>(turn / 90.0);
        cosine = quarter_cosines[quarter];
        sine = quarter_cosines[(quarter + 3) % 4];
        return;
    }
    double radians = turn * std::acos(-1.0) / 180.0;
    cosine = std::cos(radians);
    sine = std::sin(radians);
}


/* A turn about z of cosine c and sine s, then a shift still in the model's units. */
void turn_and_shift(double c, double s, const std::array<double, 3>& shift, double (&m)[4][4])
{
    double rows[4][4] = {{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m[row][column] = rows[row][column];
    for (int row = 0; row < 3; ++row)
        m[row][3] = shift[static_cast<size_t>(row)];
}

void shift_to_metres(const Reading& reading, double (&m)[4][4])
{
    for (int row = 0; row < 3; ++row)
        m[row][3] *= reading.metres_per_unit;
}

/* owner is the instance's place: the transform's own is spelt out only when it is wrong,
 * as every instance of a large assembly has one. */
void read_transform(Reading& reading, const Node& value, const Path& owner, Instance& instance, Model& model)
{
    Path transform_place = member_path(owner, "transform");
    auto place = [&] { return spelt(transform_place); };
    instance.placing = Placing::matrix;
    instance.matrix = static_cast<unsigned>(model.matrices.size());
    double (&m)[4][4] = model.matrices.emplace_back().m;
    if (value.is_array()) {
        if (value.size() != 16)
            fail(place(), "must hold 16 numbers, row by row (found " + std::to_string(value.size()) + ")");
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) {
                const Node& element = value[static_cast<size_t>(row * 4 + column)];
                m[row][column] = is_finite_number(element)
                                     ? element.as_double()
                                     : read_number(element, index_place(place(), static_cast<size_t>(row * 4 + column)));
            }
        if (m[3][3] == 0.0)
            fail(place(), "has 0 in its bottom-right element");
    } else if (value.is_object()) {
        const Node* members[2] = {nullptr, nullptr};
        check_members(value, transform_place, {"rotate_z_deg", "translate"}, members);
        const Node* rotation = members[0];
        const Node* translation = members[1];
        double c = 1.0;
        double s = 0.0;
        if (rotation != nullptr)
            rotation_about_z(is_finite_number(*rotation) ? rotation->as_double()
                                                         : read_number(*rotation, member_place(place(), "rotate_z_deg")),
                             c, s);
        std::array<double, 3> shift{};
        if (translation != nullptr) {
            /* read_point converts; the general matrix below is converted separately. */
            const Node& shift_value = *translation;
            shift = is_point(shift_value) ? std::array<double, 3>{shift_value[0].as_double(), shift_value[1].as_double(),
                                                                  shift_value[2].as_double()}
                                          : read_point(shift_value, member_place(place(), "translate"), 1.0);
        }
        turn_and_shift(c, s, shift, m);
    } else {
        fail(place(), "must be an array of 16 numbers or an object with rotate_z_deg and translate" + found(value));
    }
    shift_to_metres(reading, m);
}

/* An instance the fast reader read whole: its members are known and of their kinds, so
 * only what the general way below makes of them is left, in the same order. */
void read_instance_text(Reading& reading, const InstanceText& text, const Path& place, Instance& instance)
{
    instance.ref.assign(text.ref.text, text.ref.count);
    if (text.has_transform) {
        /* As shift_to_metres converts it. */
        instance.placing = Placing::shift;
        for (size_t i = 0; i < 3; ++i)
            instance.shift[i] = text.translate[i].as_double() * reading.metres_per_unit;
    }
    AttributeMembers attribute_members;
    attribute_members.name = text.name.is_null() ? nullptr : &text.name;
    instance.attributes = read_attribute_members(reading, attribute_members, place);
}

void read_assemblies(Reading& reading, const Node& assemblies, Model& model)
{
    expect_object(assemblies, "assemblies");
    for (const Member* item : members_by_key(assemblies)) {
        std::string id(item->name());
        std::string place = member_place("assemblies", id);
        if (model.parts.count(id))
            fail(place, "uses the id of a part; parts and assemblies share one set of ids");
        const Node& instances = sole_array_member(item->value, place, "instances");
        std::string instances_place = member_place(place, "instances");
        Path instances_path = root_path(instances_place);
        /* The ids come sorted and once each, as for parts. */
        Assembly& assembly =
            model.assemblies.emplace_hint(model.assemblies.end(), id, Assembly{{}, model.assemblies.size()})->second;
        assembly.instances.reserve(instances.size());
        for (size_t i = 0; i < instances.size(); ++i) {
            Path instance_path = index_path(instances_path, i);
            const Node& value = instances[i];
            if (value.kind == Kind::instance) {
                read_instance_text(reading, *value.instance, instance_path, assembly.instances.emplace_back());
                continue;
            }
            if (!value.is_object())
                expect_object(value, spelt(instance_path));
            /* The member check finds the members too: one walk over them. */
            const Node* members[4] = {nullptr, nullptr, nullptr, nullptr};
            check_members(value, instance_path, {"name", "ref", "transform", "attributes"}, members);
            const Node* ref = members[1];
            if (ref == nullptr)
                fail(spelt(instance_path), "has no ref");
            if (!ref->is_string())
                read_string(*ref, member_place(spelt(instance_path), "ref"));
            Instance& instance = assembly.instances.emplace_back();
            instance.ref.assign(ref->text, ref->count);
            if (const Node* transform = members[2])
                read_transform(reading, *transform, instance_path, instance, model);
            AttributeMembers attribute_members;
            attribute_members.name = members[0];
            attribute_members.list = members[3];
            instance.attributes = read_attribute_members(reading, attribute_members, instance_path);
        }
    }
}

/* Resolves every instance's ref, each id once however many instances name it. */
void check_references(Model& model)
{
    std::unordered_map<std::string_view, std::pair<bool, size_t>> resolved;
    for (auto& assembly : model.assemblies)
        for (size_t i = 0; i < assembly.second.instances.size(); ++i) {
            Instance& instance = assembly.second.instances[i];
            auto [known, is_new] = resolved.try_emplace(instance.ref);
            if (is_new) {
                auto ref_place = [&] { return member_place(instance_place(assembly.first, i), "ref"); };
                auto part = model.parts.find(instance.ref);
                if (part != model.parts.end()) {
                    if (part->second.bodies.size() != 1)
                        fail(ref_place(), "part " + in_quotes(instance.ref) + " has " +
                                              std::to_string(part->second.bodies.size()) +
                                              " bodies; an instance needs a part of exactly one body");
                    known->second = {false, part->second.number};
                } else {
                    auto sub_assembly = model.assemblies.find(instance.ref);
                    if (sub_assembly == model.assemblies.end())
                        fail(ref_place(), "names " + in_quotes(instance.ref) + ", which is neither a part nor an assembly");
                    known->second = {true, sub_assembly->second.number};
                }
            }
            instance.ref_is_assembly = known->second.first;
            instance.ref_number = known->second.second;
        }
}

/* The walk that refuses a sub-assembly containing itself: each assembly's state (0 not
 * reached, 1 on the current chain, 2 checked) and the chain of ids, by number. */
struct Nesting {
    std::vector<const std::pair<const std::string, Assembly>*> assemblies;
    std::vector<int> state;
    std::vector<const std::string*> chain;
};

/* Depth-first walk that refuses a sub-assembly containing itself. */
void check_nesting(Nesting& nesting, size_t number)
{
    const std::string& id = nesting.assemblies[number]->first;
    nesting.state[number] = 1;
    nesting.chain.push_back(&id);
    if (static_cast<int>(nesting.chain.size()) > max_assembly_depth)
        fail(member_place("assemblies", id), "sub-assemblies nest more than " + std::to_string(max_assembly_depth) + " levels deep");
    const std::vector<Instance>& instances = nesting.assemblies[number]->second.instances;
    for (size_t i = 0; i < instances.size(); ++i) {
        const Instance& instance = instances[i];
        if (!instance.ref_is_assembly)
            continue;
        int seen = nesting.state[instance.ref_number];
        if (seen == 1) {
            std::string cycle;
            bool in_cycle = false;
            for (const std::string* link : nesting.chain) {
                in_cycle = in_cycle || *link == instance.ref;
                if (in_cycle)
                    cycle += *link + " -> ";
            }
            fail(member_place(instance_place(id, i), "ref"), "assembly " + in_quotes(instance.ref) + " contains itself (" + cycle + instance.ref + ")");
        }
        if (seen == 0)
            check_nesting(nesting, instance.ref_number);
    }
    nesting.chain.pop_back();
    nesting.state[number] = 2;
}

void read_reader(const Node& reader, Model& model)
{
    expect_object(reader, "reader");
    check_members(reader, "reader", {"result", "progress", "log"});
    if (reader.contains("result"))
        model.result = read_result_code(reader["result"], "reader.result");
    if (reader.contains("progress")) {
        model.progress = read_numbers(reader["progress"], root_path("reader.progress"));
        for (size_t i = 0; i < model.progress.size(); ++i)
            if (model.progress[i] < 0.0 || model.progress[i] > 1.0)
                fail(index_place("reader.progress", i), "must lie between 0 and 1");
    }
    if (reader.contains("log")) {
        expect_array(reader["log"], "reader.log");
        for (size_t i = 0; i < reader["log"].size(); ++i)
            model.log.push_back(read_string(reader["log"][i], index_place("reader.log", i)));
    }
}

void read_top(const Node& top, Model& model)
{
    expect_array(top, "top");
    std::set<std::string> listed;
    for (size_t i = 0; i < top.size(); ++i) {
        std::string place = index_place("top", i);
        const std::string& id = read_string(top[i], place);
        if (!model.parts.count(id) && !model.assemblies.count(id))
            fail(place, "names " + in_quotes(id) + ", which is neither a part nor an assembly");
        if (!listed.insert(id).second)
            fail(place, "lists " + in_quotes(id) + " a second time");
        model.top.push_back(id);
    }
}

/* One attribute for each body and instance, the name they usually have, so that the list
 * of a model's attributes is allocated once for most models rather than grown. */
size_t usual_attribute_count(const Node& root)
{
    size_t count = 0;
    for (const auto& [group, list] : {std::make_pair("parts", "bodies"), std::make_pair("assemblies", "instances")}) {
        const Node& owners = root[group];
        for (size_t i = 0; owners.is_object() && i < owners.count; ++i) {
            const Node& owner = owners.members[i].value;
            if (owner.is_object() && owner[list].is_array())
                count += owner[list].size();
        }
    }
    return count;
}

void read_model(const Node& root, Model& model)
{
    if (!root.is_object())
        fail("", "not a model: the file holds a JSON " + std::string(root.type_name()) + ", not an object");
    if (!root.contains("format"))
        fail("format", "is missing: not a model file");
    if (!root["format"].is_string() || root["format"].string() != format_name)
        fail("format", std::string("is not ") + in_quotes(format_name) + ": not a model file");
    if (!root.contains("version"))
        fail("version", "is missing");
    int version = read_int(root["version"], "version");
    if (version != format_version)
        fail("version", "is " + std::to_string(version) + "; this reader reads version " + std::to_string(format_version));
    check_members(root, "", {"format", "version", "units", "reader", "parts", "assemblies", "top"});

    Reading reading{model.attributes};
    model.attributes.reserve(usual_attribute_count(root));
    if (root.contains("units")) {
        const std::string& units = read_string(root["units"], "units");
        if (units == "m")
            reading.metres_per_unit = 1.0;
        else if (units == "mm")
            reading.metres_per_unit = 0.001;
        else if (units == "in")
            reading.metres_per_unit = 0.0254;
        else
            fail("units", "unknown unit " + in_quotes(units) + " (expected \"m\", \"mm\" or \"in\")");
    }
    if (root.contains("reader"))
        read_reader(root["reader"], model);
    if (root.contains("parts"))
        read_parts(reading, root["parts"], model);
    if (root.contains("assemblies"))
        read_assemblies(reading, root["assemblies"], model);
    check_references(model);
    Nesting nesting;
    for (const auto& assembly : model.assemblies)
        nesting.assemblies.push_back(&assembly);
    nesting.state.assign(nesting.assemblies.size(), 0);
    for (size_t number = 0; number < nesting.assemblies.size(); ++number)
        if (nesting.state[number] == 0)
            check_nesting(nesting, number);
    if (!root.contains("top"))
        fail("top", "is missing: a model lists its top-level parts and assemblies");
    read_top(root["top"], model);
}

/* "line L, column C" of a byte offset, counted as an editor would. */
std::string text_position(const std::string& text, size_t byte)
{
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

/* The document the text holds, read by the fast reader unless told otherwise and by
 * the JSON library where the fast reader leaves it; false with the problem for text
 * that is not JSON. */
bool read_document(const std::string& text, DocumentArena& arena, bool fast, Node& root, Problem& problem)
{
    if (text.size() != static_cast<Count>(text.size())) {
        problem.place = "line 1, column 1";
        problem.what = "the text is " + std::to_string(text.size()) + " bytes, more than the 4 GiB a model file may have";
        return false;
    }
    if (fast) {
        DocumentBuilder out(arena);
        if (FastReader(text, out).read()) {
            root = out.root();
            return true;
        }
    }
    DocumentBuilder out(arena);
    LibraryEvents events(out);
    try {
        if (!nlohmann::json::sax_parse(text, &events))
            throw nlohmann::json::other_error::create(501, "the text is not read whole", nullptr);
    } catch (const nlohmann::json::parse_error& error) {
        /* The JSON library's text repeats the position; keep only what it says is wrong. */
        std::string what = error.what();
        size_t said = what.find(": ", what.find("parse error"));
        problem.place = text_position(text, error.byte == 0 ? 0 : error.byte - 1);
        problem.what = "not JSON: " + (said == std::string::npos ? what : what.substr(said + 2));
        return false;
    } catch (const nlohmann::json::exception& error) {
        /* A number too large for a double, for one; the JSON library gives no position. */
        std::string what = error.what();
        size_t said = what.find("] ");
        problem.place = "the document";
        problem.what = "not JSON: " + (said == std::string::npos ? what : what.substr(said + 2));
        return false;
    }
    root = out.root();
    return true;
}

void describe(const Node& value, std::string& out);

void describe_point(const Node (&point)[3], std::string& out)
{
    out += '[';
    for (size_t axis = 0; axis < 3; ++axis) {
        out += axis == 0 ? "" : ", ";
        describe(point[axis], out);
    }
    out += ']';
}

void describe(const Node& value, std::string& out)
{
    char number[64];
    switch (value.kind) {
    case Kind::null:
        out += "null";
        break;
    case Kind::boolean:
        out += value.boolean ? "true" : "false";
        break;
    case Kind::integer:
        out += "integer " + std::to_string(value.integer);
        break;
    case Kind::unsigned_integer:
        out += "unsigned " + std::to_string(value.unsigned_integer);
        break;
    case Kind::floating: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value.floating, sizeof bits);
        std::snprintf(number, sizeof number, "double %.17g (%016llx)", value.floating, static_cast<unsigned long long>(bits));
        out += number;
        break;
    }
    case Kind::string:
        out += '"';
        for (char c : value.string()) {
            unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
                std::snprintf(number, sizeof number, "\\x%02x", byte);
                out += number;
            } else {
                out += c;
            }
        }
        out += '"';
        break;
    case Kind::array:
        out += '[';
        for (size_t i = 0; i < value.count; ++i) {
            out += i == 0 ? "" : ", ";
            describe(value.elements[i], out);
        }
        out += ']';
        break;
    case Kind::instance: {
        /* As the object it stands for. */
        const InstanceText& instance = *value.instance;
        if (!instance.name.is_null()) {
            out += "{\"name\": ";
            describe(instance.name, out);
            out += ", ";
        } else {
            out += '{';
        }
        out += "\"ref\": ";
        describe(instance.ref, out);
        if (instance.has_transform) {
            out += ", \"transform\": {\"translate\": ";
            describe_point(instance.translate, out);
            out += '}';
        }
        out += '}';
        break;
    }
    case Kind::box: {
        const BoxText& box = *value.box;
        out += "{\"box\": {\"min\": ";
        describe_point(box.min, out);
        out += ", \"max\": ";
        describe_point(box.max, out);
        out += '}';
        if (!box.name.is_null()) {
            out += ", \"name\": ";
            describe(box.name, out);
        }
        out += '}';
        break;
    }
    case Kind::object:
        out += '{';
        for (size_t i = 0; i < value.count; ++i) {
            out += i == 0 ? "" : ", ";
            Node key{Kind::string, static_cast<Count>(value.members[i].key_size), {false}};
            key.text = value.members[i].key;
            describe(key, out);
            out += ": ";
            describe(value.members[i].value, out);
        }
        out += '}';
        break;
    }
}

} // namespace

std::string attribute_place(const std::string& owner_place, const Attribute& attribute)
{
    switch (attribute.slot) {
    case attribute_in_name:
        return member_place(owner_place, "name");
    case attribute_in_colour:
        return member_place(owner_place, "colour");
    case attribute_in_layer:
        return member_place(owner_place, "layer");
    default:
        return index_place(member_place(owner_place, "attributes"), static_cast<size_t>(attribute.slot));
    }
}

std::string instance_place(const std::string& assembly_id, size_t index)
{
    return index_place(member_place(member_place("assemblies", assembly_id), "instances"), index);
}

Matrix instance_matrix(const Model& model, const Instance& instance)
{
    if (instance.placing == Placing::matrix)
        return model.matrices[instance.matrix];
    /* What turn_and_shift makes of no turn, -0.0 where it writes -sin. */
    const std::array<double, 3>& t = instance.shift;
    return Matrix{{{1.0, -0.0, 0.0, t[0]}, {0.0, 1.0, 0.0, t[1]}, {0.0, 0.0, 1.0, t[2]}, {0.0, 0.0, 0.0, 1.0}}};
}

bool parse_model(const std::string& text, Model& model, Problem& problem)
{
    model = Model{};
    DocumentArena arena;
    Node root{};
    if (!read_document(text, arena, true, root, problem))
        return false;
    try {
        read_model(root, model);
    } catch (const Malformed& malformed) {
        problem.place = malformed.place.empty() ? std::string("the document") : malformed.place;
        problem.what = malformed.what;
        model = Model{};
        return false;
    }
    return true;
}

std::string describe_document(const std::string& text, bool fast)
{
    DocumentArena arena;
    std::string out;
    if (fast) {
        DocumentBuilder builder(arena);
        if (!FastReader(text, builder).read())
            return "left to the JSON library";
        describe(builder.root(), out);
        return out;
    }
    Node root{};
    Problem problem;
    if (!read_document(text, arena, false, root, problem))
        return problem.place + ": " + problem.what;
    describe(root, out);
    return out;
}

} // namespace bvproe_model
