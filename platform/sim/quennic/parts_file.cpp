/* Part files of the stand-in host: PART_save writes a part as a JSON document (units,
 * bodies with their names, colours, layers and geometry, instances with their component
 * file names and matrices), streamed as it is produced, and BASE_open_part reads one
 * back as a loaded part.  The format is described in docs/host-model.md.
 *
 * A save writes a temporary file beside the part file and renames it over the part
 * file, so a failed save never leaves a half-written part.  An open checks the whole
 * document before it makes anything, so a bad file leaves the model as it was. */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <nlohmann/json.hpp>
#include "model_state.h"
#include "sim/bvkernel_mesh.h"
#include "sim/bvkernel_sim.h"
#include "sim/sim.h"
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#endif

using namespace qmodel;
using nlohmann::json;
/* The JSON library's own escaping of text that is not plain ASCII. */
using written_json = nlohmann::ordered_json;

namespace {

const char part_file_format[] = "quennic part";
const int part_file_version = 1;

/* The part's file on this machine: a database part lives in the manager's folder. */
std::string native_file_of(const std::string& file_name)
{
    std::string number, revision;
    if (parse_database_spec(file_name, &number, &revision))
        return sim::native_path(database_file_of(number, revision));
    return sim::native_path(file_name);
}

bool replace_file(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void fill_save_failure(PART_save_failure_s* failures, int code)
{
    if (!failures)
        return;
    *failures = PART_save_failure_s{};
    if (code) {
        failures->n_failures = 1;
        failures->statuses[0] = code;
    }
}

void fill_load_status(PART_load_status_s* status, int code)
{
    if (status)
        *status = PART_load_status_s{code != 0, code};
}

/* Checks a part document piece by piece; the first fault found is kept, named by where
 * it is ("bodies[0].faces[2]: ..."). */
class DocumentCheck {
public:
    bool failed() const { return !message_.empty(); }
    const std::string& message() const { return message_; }

    void fail(const std::string& where, const std::string& what)
    {
        if (message_.empty())
            message_ = where + ": " + what;
    }

    const json* member(const json& object, const std::string& where, const char* key, json::value_t type)
    {
        if (failed())
            return nullptr;
        auto it = object.find(key);
        if (it == object.end()) {
            fail(where, std::string("missing \"") + key + "\"");
            return nullptr;
        }
        bool fits = it->type() == type || (type == json::value_t::number_integer && it->is_number_unsigned()) ||
                    (type == json::value_t::number_float && it->is_number());
        if (!fits) {
            fail(where + "." + key, std::string("expected ") + type_name(type) + ", found " + it->type_name());
            return nullptr;
        }
        return &*it;
    }

    int integer_in(const json& object, const std::string& where, const char* key, long low, long high)
    {
        const json* value = member(object, where, key, json::value_t::number_integer);
        if (!value)
            return 0;
        long long number = value->get<long long>();
        if (number < low || number > high) {
            fail(where + "." + key, std::to_string(number) + " is outside " + std::to_string(low) + " to " +
                                        std::to_string(high));
            return 0;
        }
        return static_cast<int>(number);
    }

    std::string text(const json& object, const std::string& where, const char* key)
    {
        const json* value = member(object, where, key, json::value_t::string);
        return value ? value->get<std::string>() : std::string();
    }

    bool point(const json& value, const std::string& where, bvk::Point* out)
    {
        if (failed())
            return false;
        if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
            !value[2].is_number()) {
            fail(where, "expected [x, y, z]");
            return false;
        }
        *out = bvk::Point{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
        if (!std::isfinite(out->x) || !std::isfinite(out->y) || !std::isfinite(out->z)) {
            fail(where, "coordinates must be finite");
            return false;
        }
        return true;
    }

    /* An array of points into out; false (with the fault kept) at the first bad one. */
    bool points(const json& list, const std::string& where, std::vector<bvk::Point>* out)
    {
        if (!list.is_array()) {
            fail(where, "expected an array of points");
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            bvk::Point read;
            if (!point(list[i], where + "[" + std::to_string(i) + "]", &read))
                return false;
            out->push_back(read);
        }
        return true;
    }

    std::vector<int> indices(const json& object, const std::string& where, size_t n_vertices)
    {
        std::vector<int> out;
        const json* list = member(object, where, "vertices", json::value_t::array);
        if (!list)
            return out;
        for (size_t i = 0; i < list->size() && !failed(); ++i) {
            const json& index = (*list)[i];
            if (!index.is_number_integer() || index.get<long long>() < 0 ||
                index.get<long long>() >= static_cast<long long>(n_vertices))
                fail(where + ".vertices[" + std::to_string(i) + "]",
                     "not a vertex index below " + std::to_string(n_vertices));
            else
                out.push_back(index.get<int>());
        }
        return out;
    }

private:
    static const char* type_name(json::value_t type)
    {
        switch (type) {
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::number_integer: return "an integer";
        default: return "a number";
        }
    }

    std::string message_;
};

struct MemberLook {
    std::string name;
    int color = 0;
};

struct BodyRead {
    bvk::BodySpec spec;
    MemberLook look;
    int layer = 1;
    std::vector<MemberLook> faces;
    std::vector<MemberLook> edges;
};

struct InstanceRead {
    std::string component;
    double matrix[16];
};

struct PartRead {
    int units = PART_UNITS_MILLIMETRES;
    std::vector<BodyRead> bodies;
    std::vector<InstanceRead> instances;
};

MemberLook read_look(DocumentCheck& check, const json& object, const std::string& where)
{
    MemberLook look;
    look.name = check.text(object, where, "name");
    look.color = check.integer_in(object, where, "color", 0, static_cast<long>(qsim::palette().size()));
    return look;
}

void read_body(DocumentCheck& check, const json& body, const std::string& where, PartRead& part)
{
    if (!body.is_object())
        return check.fail(where, "expected an object");
    BodyRead read;
    read.look = read_look(check, body, where);
    read.layer = check.integer_in(body, where, "layer", 1, 256);
    read.spec.body_type = check.integer_in(body, where, "type", BM_BODY_type_solid, BM_BODY_type_general);
    const json* vertices = check.member(body, where, "vertices", json::value_t::array);
    const json* edges = check.member(body, where, "edges", json::value_t::array);
    const json* faces = check.member(body, where, "faces", json::value_t::array);
    if (check.failed())
        return;
    if (!check.points(*vertices, where + ".vertices", &read.spec.vertices))
        return;
    for (size_t i = 0; i < edges->size() && !check.failed(); ++i) {
        const json& edge = (*edges)[i];
        std::string edge_where = where + ".edges[" + std::to_string(i) + "]";
        if (!edge.is_object())
            return check.fail(edge_where, "expected an object");
        read.edges.push_back(read_look(check, edge, edge_where));
        std::vector<int> ends = check.indices(edge, edge_where, read.spec.vertices.size());
        if (!check.failed() && ends.size() != 2)
            return check.fail(edge_where + ".vertices", "an edge joins exactly 2 vertices");
        if (check.failed())
            return;
        read.spec.edges.emplace_back(ends[0], ends[1]);
        std::vector<bvk::Point> polyline;
        auto points = edge.find("polyline");
        if (points != edge.end() && !check.points(*points, edge_where + ".polyline", &polyline))
            return;
        read.spec.edge_polylines.push_back(polyline);
    }
    for (size_t i = 0; i < faces->size() && !check.failed(); ++i) {
        const json& face = (*faces)[i];
        std::string face_where = where + ".faces[" + std::to_string(i) + "]";
        if (!face.is_object())
            return check.fail(face_where, "expected an object");
        read.faces.push_back(read_look(check, face, face_where));
        read.spec.faces.push_back(check.indices(face, face_where, read.spec.vertices.size()));
    }
    part.bodies.push_back(read);
}

void read_instance(DocumentCheck& check, const json& instance, const std::string& where, PartRead& part)
{
    if (!instance.is_object())
        return check.fail(where, "expected an object");
    InstanceRead read;
    read.component = check.text(instance, where, "component");
    if (!check.failed() && read.component.empty())
        return check.fail(where + ".component", "empty file name");
    const json* matrix = check.member(instance, where, "matrix", json::value_t::array);
    if (check.failed())
        return;
    if (matrix->size() != 16)
        return check.fail(where + ".matrix", "expected 16 numbers, found " + std::to_string(matrix->size()));
    for (int i = 0; i < 16; ++i) {
        const json& element = (*matrix)[i];
        if (!element.is_number() || !std::isfinite(element.get<double>()))
            return check.fail(where + ".matrix[" + std::to_string(i) + "]", "not a finite number");
        read.matrix[i] = element.get<double>();
    }
    part.instances.push_back(read);
}

/* The whole document checked into a PartRead; the message names the first fault. */
bool read_document(const json& document, PartRead* part, std::string* message)
{
    DocumentCheck check;
    if (!document.is_object()) {
        *message = "not a part file: the document is not a JSON object";
        return false;
    }
    if (check.text(document, "part", "format") != part_file_format && !check.failed())
        check.fail("part.format", std::string("not a part file (expected \"") + part_file_format + "\")");
    const json* version = check.member(document, "part", "version", json::value_t::number_integer);
    if (version && version->get<long long>() != part_file_version)
        check.fail("part.version", "unsupported version " + version->dump() + " (this host reads version " +
                                       std::to_string(part_file_version) + ")");
    std::string units = check.text(document, "part", "units");
    if (!check.failed() && units != "millimetres" && units != "inches")
        check.fail("part.units", "\"" + units + "\" is neither \"millimetres\" nor \"inches\"");
    part->units = units == "inches" ? PART_UNITS_INCHES : PART_UNITS_MILLIMETRES;
    const json* bodies = check.member(document, "part", "bodies", json::value_t::array);
    const json* instances = check.member(document, "part", "instances", json::value_t::array);
    for (size_t i = 0; bodies && i < bodies->size() && !check.failed(); ++i)
        read_body(check, (*bodies)[i], "bodies[" + std::to_string(i) + "]", *part);
    for (size_t i = 0; instances && i < instances->size() && !check.failed(); ++i)
        read_instance(check, (*instances)[i], "instances[" + std::to_string(i) + "]", *part);
    *message = check.message();
    return !check.failed();
}

void apply_look(HostObject& object, const MemberLook& look)
{
    object.name.set(look.name);
    object.color = look.color;
}

/* A line break and the indents of every depth the writer allows (DocumentWriter::max_depth). */
const char line_breaks[] = "\n                                ";

/* Writes a JSON document as it is produced, laid out as a dump with two-space indents
 * lays it out (members in the order written, numbers in their shortest round-trip form,
 * text escaped and invalid UTF-8 replaced), so a part file never exists as a tree.
 *
 * A large import saves a thousand parts of mostly numbers, so the writer is built for
 * that: bytes go straight into a buffer that is handed to the stream when full,
 * each value first makes room for its widest form once, line breaks and indents are
 * copied from one prepared run of spaces, and a double seen before is copied from a
 * small table of the texts last formatted instead of being formatted again. */
class DocumentWriter {
public:
    explicit DocumentWriter(std::ostream& out) : out_(out), buffer_(reusable_buffer()), numbers_(recent_numbers())
    {
        at_ = buffer_.data();
    }
    ~DocumentWriter() { flush(); }
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    /* A member's key, one of this file's own plain words; its value follows. */
    template <size_t N>
    void key(const char (&name)[N])
    {
        make_room(item_room + N + 4);
        next_item();
        *at_++ = '"';
        std::memcpy(at_, name, N - 1);
        at_ += N - 1;
        std::memcpy(at_, "\": ", 3);
        at_ += 3;
        after_key_ = true;
    }

    void value(int number)
    {
        make_room(item_room + number_room);
        next_item();
        append_number(number);
    }

    void value(double number)
    {
        make_room(item_room + number_room);
        next_item();
        append_number(number);
    }

    void value(const std::string& text)
    {
        make_room(item_room);
        next_item();
        append_text(text);
    }

    /* value(text), and what it wrote for the text, valid until the next write.  Room is
     * made first for the longest form the text can take (every byte a \u escape), so
     * that none of it goes to the stream before it is seen. */
    std::string_view value_seen(const std::string& text)
    {
        make_room(item_room + 6 * text.size() + 2 + 8);
        next_item();
        const char* start = at_;
        append_text(text);
        return std::string_view(start, static_cast<size_t>(at_ - start));
    }

    /* A text as value_seen saw it written before. */
    void written_value(std::string_view written)
    {
        make_room(item_room + written.size());
        next_item();
        std::memcpy(at_, written.data(), written.size());
        at_ += written.size();
    }

    /* An array of numbers (ints or doubles), each on a line of its own. */
    template <typename Number>
    void numbers(const Number* values, size_t count)
    {
        make_room(item_room + 1);
        next_item();
        *at_++ = '[';
        if (depth_ == max_depth)
            throw std::logic_error("part document nested deeper than its writer allows");
        // Room is made for a batch of numbers at once (a point, a matrix) rather than for each.
        for (size_t i = 0; i < count;) {
            size_t batch_end = i + std::min(count - i, numbers_batch);
            make_room((batch_end - i) * (item_room + number_room));
            at_ = put_number_lines(at_, values, i, batch_end, depth_ + 1);
            i = batch_end;
        }
        make_room(item_room + 1);
        if (count > 0)
            put_line_break(depth_);
        *at_++ = ']';
    }

    /* An array of rows of Width numbers each, row(item) giving an item's numbers: what
     * begin_array(), numbers() for each item and end_array() write, laid out the same.
     * A body's points and triangles are thousands of short rows, so room is made once
     * for each row and its brackets and separators are written in place. */
    template <size_t Width, typename List, typename Row>
    void rows(const List& items, Row row)
    {
        begin_array();
        if (depth_ == max_depth) // as numbers() checks for each row
            throw std::logic_error("part document nested deeper than its writer allows");
        const size_t depth = depth_;
        bool first = true;
        for (const auto& item : items) {
            const auto values = row(item);
            static_assert(std::tuple_size<decltype(values)>::value == Width, "a row of Width numbers");
            make_room((Width + 2) * (item_room + number_room));
            char* at = at_;
            *at = ','; /* before the first row, written over by its line break */
            at += !first;
            first = false;
            at = put_line_break(at, depth);
            *at++ = '[';
            at = put_number_lines(at, values.data(), 0, Width, depth + 1);
            at = put_line_break(at, depth);
            *at++ = ']';
            at_ = at;
        }
        has_items_[depth_ - 1] = !first;
        end_array();
    }

    /* The members "name" and "color" of an object, as key() and value() write them: a
     * body's faces and edges each end with the two. */
    void name_and_color(const std::string& name, int color)
    {
        key("name");
        value(name);
        static constexpr char color_key[] = "\"color\": ";
        make_room(item_room + sizeof color_key + number_room);
        next_item();
        std::memcpy(at_, color_key, sizeof color_key - 1);
        at_ += sizeof color_key - 1;
        append_number(color);
    }

    /* The document ends with a line break. */
    void finish()
    {
        make_room(1);
        *at_++ = '\n';
        flush();
    }

private:
    /* The part document nests seven deep (document, bodies, body, edges, edge, polyline,
     * point); the run of spaces covers twice that. */
    static constexpr size_t max_depth = 16;
    /* Room for a separator, a line break and the deepest indent. */
    static constexpr size_t item_room = 2 + 2 * max_depth;
    /* The longest shortest round-trip double, "-2.2250738585072014e-308", and then some. */
    static constexpr size_t number_room = 32;
    static constexpr size_t numbers_batch = 16;
    static constexpr size_t buffer_size = 1 << 16;
    static_assert(sizeof line_breaks >= 2 + 2 * max_depth, "an indent for every depth");
    static_assert(sizeof line_breaks <= item_room, "a separator and the whole run of spaces in an item's room");

    struct RecentNumber {
        /* The double's bits inverted: 0, an empty slot, stands for a NaN, which is
         * written as null before the table is looked at. */
        std::uint64_t key;
        unsigned char length;
        char text[number_room - 1];
    };
    static constexpr size_t recent_count = 4096;
    /* A thread's texts of doubles last formatted, kept from part to part: the parts of an
     * assembly repeat the same few sizes and placements. */
    static RecentNumber* recent_numbers()
    {
        thread_local RecentNumber numbers[recent_count];
        return numbers;
    }

    /* A thread's buffer, kept from part to part: a block this large made and freed for
     * each part makes the allocator tidy its small blocks every time. */
    static std::vector<char>& reusable_buffer()
    {
        thread_local std::vector<char> buffer(buffer_size);
        return buffer;
    }

    void open(char bracket)
    {
        make_room(item_room + 1);
        next_item();
        *at_++ = bracket;
        if (depth_ == max_depth)
            throw std::logic_error("part document nested deeper than its writer allows");
        has_items_[depth_++] = false;
    }

    void close(char bracket)
    {
        make_room(item_room + 1);
        if (has_items_[--depth_])
            put_line_break(depth_);
        *at_++ = bracket;
    }

    /* Places the next value: after a key in place, else on a line of its own.  The caller
     * has made item_room. */
    void next_item()
    {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (depth_ == 0)
            return;
        if (has_items_[depth_ - 1])
            *at_++ = ',';
        has_items_[depth_ - 1] = true;
        put_line_break(depth_);
    }

    /* A line break and the indent of depth.  The whole run is copied, a move of fixed
     * size the compiler makes in place of a call, and what lies past the indent is
     * written over next: every caller has made item_room. */
    void put_line_break(size_t depth) { at_ = put_line_break(at_, depth); }
    static char* put_line_break(char* at, size_t depth)
    {
        std::memcpy(at, line_breaks, sizeof line_breaks - 1);
        return at + 1 + 2 * depth;
    }

    /* values[from, to) at at, each on a line of its own at depth, after a comma but for
     * the array's first; the caller has made room for them.  The comma is written before
     * the first too, where its line break writes over it, so that no test picks it out.
     * Written through a local pointer, which the compiler can keep in a register: stores
     * through at_ might change at_ itself. */
    template <typename Number>
    char* put_number_lines(char* at, const Number* values, size_t from, size_t to, size_t depth)
    {
        for (size_t i = from; i < to; ++i) {
            *at = ',';
            at += i > 0;
            at = put_line_break(at, depth);
            at = put_number(at, values[i]);
        }
        return at;
    }

    void append_number(int number) { at_ = put_number(at_, number); }
    void append_number(double number) { at_ = put_number(at_, number); }

    /* Most numbers of a part are indices below ten. */
    static char* put_number(char* at, int number)
    {
        if (static_cast<unsigned>(number) < 10) {
            *at = static_cast<char>('0' + number);
            return at + 1;
        }
        return std::to_chars(at, at + number_room, number).ptr;
    }

    /* The number as nlohmann's dump writes it, looked up before it is formatted; the
     * whole text slot is copied, a fixed move in place of a call, and the caller has made
     * number_room for it. */
    char* put_number(char* at, double number)
    {
        if (!std::isfinite(number)) {
            std::memcpy(at, "null", 4);
            return at + 4;
        }
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        RecentNumber& recent = numbers_[(bits * 0x9E3779B97F4A7C15ull) >> 52];
        if (recent.key != ~bits) {
            recent.length = static_cast<unsigned char>(format_number(number, recent.text) - recent.text);
            recent.key = ~bits;
        }
        std::memcpy(at, recent.text, sizeof recent.text);
        return at + recent.length;
    }

    /* Whole numbers below 10^15 are their digits and ".0" in nlohmann's form, written
     * here without its search for the shortest digits; the text's end. */
    static char* format_number(double number, char (&text)[number_room - 1])
    {
        long long whole = std::fabs(number) < 1e15 ? static_cast<long long>(number) : 0;
        if (static_cast<double>(whole) != number)
            return nlohmann::detail::to_chars(text, text + sizeof text, number);
        char* at = text;
        if (whole == 0 && std::signbit(number))
            *at++ = '-';
        at = std::to_chars(at, at + 20, whole).ptr;
        std::memcpy(at, ".0", 2);
        return at + 2;
    }

    /* Printable ASCII needs only quotes and backslashes escaped; anything else goes
     * through the JSON library's own escaping, which replaces invalid UTF-8.  Text is
     * copied eight bytes at a time (file names are long, with a backslash in nearly every
     * eight bytes of a host's), and taken back when it turns out not to be plain. */
    void append_text(const std::string& text)
    {
        if (text.empty()) { /* the name of nearly every face and edge */
            make_room(2);
            std::memcpy(at_, "\"\"", 2);
            at_ += 2;
            return;
        }
        make_room(2 * text.size() + 2 + 8); /* append_escaping writes eight bytes past its text */
        char* start = at_;
        *at_++ = '"';
        const char* from = text.data();
        const char* end = from + text.size();
        for (; end - from >= 8; from += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, from, 8);
            if (!is_printable(chunk))
                return append_escaped(text, start);
            std::uint64_t marks = zero_bytes(chunk ^ (0x22 * ones)) | zero_bytes(chunk ^ (0x5c * ones));
            if (marks) {
                append_escaping(chunk, marks);
            } else {
                std::memcpy(at_, from, 8);
                at_ += 8;
            }
        }
        if (!append_plain(from, end))
            return append_escaped(text, start);
        *at_++ = '"';
    }

    static constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    static bool has_zero(std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; }
    /* Whether all eight bytes are printable ASCII (no control, DEL or byte above). */
    static bool is_printable(std::uint64_t chunk)
    {
        return ((chunk - 0x20 * ones) & ~chunk & highs) == 0 && (chunk & highs) == 0 &&
               !has_zero(chunk ^ (0x7f * ones));
    }
    /* The top bit of each byte that is zero, and no other bit (has_zero's quicker test
     * may mark a byte after a zero one too). */
    static std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & ~highs) + ~highs) | x) & highs; }

    /* Eight printable bytes with a backslash before each marked one (marks: zero_bytes
     * of the quotes and backslashes, not 0).  The runs between them are copied as the
     * chunk shifted down, eight bytes at a time, each written over by what follows. */
    void append_escaping(std::uint64_t chunk, std::uint64_t marks)
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte k of a chunk is its bits 8k to 8k + 7");
        unsigned done = 0;
        for (; marks; marks &= marks - 1) {
            unsigned k = static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
            std::uint64_t run = chunk >> (8 * done);
            std::memcpy(at_, &run, 8);
            at_ += k - done;
            *at_++ = '\\';
            *at_++ = static_cast<char>(chunk >> (8 * k));
            done = k + 1;
        }
        if (done < 8) {
            std::uint64_t run = chunk >> (8 * done);
            std::memcpy(at_, &run, 8);
            at_ += 8 - done;
        }
    }

    /* Copies printable ASCII with quotes and backslashes escaped; false at anything else. */
    bool append_plain(const char* from, const char* end)
    {
        for (; from < end; ++from) {
            char c = *from;
            if (c < 0x20 || c >= 0x7f)
                return false;
            *at_ = '\\';
            at_ += c == '"' || c == '\\';
            *at_++ = c;
        }
        return true;
    }

    /* The text as the JSON library writes it, over what was copied of it from start. */
    void append_escaped(const std::string& text, char* start)
    {
        at_ = start;
        std::string escaped = written_json(text).dump(-1, ' ', false, written_json::error_handler_t::replace);
        append_bytes(escaped.data(), escaped.size());
    }

    void append_bytes(const char* bytes, size_t count)
    {
        make_room(count);
        std::memcpy(at_, bytes, count);
        at_ += count;
    }

    /* Room for count more bytes: the buffer goes to the stream when it lacks it, and a
     * text longer than the whole buffer gets a buffer of its own size. */
    void make_room(size_t count)
    {
        if (static_cast<size_t>(buffer_.data() + buffer_.size() - at_) >= count)
            return;
        flush();
        if (count > buffer_.size()) {
            buffer_.resize(count);
            at_ = buffer_.data();
        }
    }

    void flush()
    {
        out_.write(buffer_.data(), static_cast<std::streamsize>(at_ - buffer_.data()));
        at_ = buffer_.data();
    }

    std::ostream& out_;
    std::vector<char>& buffer_;
    char* at_ = nullptr;
    RecentNumber* numbers_;
    bool has_items_[max_depth] = {}; /* one per open object or array: holds a value yet */
    size_t depth_ = 0;
    bool after_key_ = false;
};

/* The written form of each component's file name met so far in one document, by its
 * part's tag: an assembly places each of its components many times, and each placement
 * would otherwise look the part up and escape its file name again. */
class WrittenNames {
public:
    /* What was written for part's file name; empty when it has not been kept. */
    std::string_view find(tag_t part) const
    {
        if (part == NULL_TAG || cells_.empty())
            return {};
        for (size_t i = home(part);; i = (i + 1) & (cells_.size() - 1)) {
            const Cell& cell = cells_[i];
            if (cell.part == part)
                return std::string_view(texts_.data() + cell.first, cell.length);
            if (cell.part == NULL_TAG)
                return {};
        }
    }

    void add(tag_t part, std::string_view written)
    {
        if (written.empty())
            return;
        if (2 * (used_ + 1) > cells_.size())
            grow();
        size_t i = home(part);
        while (cells_[i].part != NULL_TAG)
            i = (i + 1) & (cells_.size() - 1);
        cells_[i] = Cell{part, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(written.size())};
        texts_.append(written);
        ++used_;
    }

private:
    struct Cell {
        tag_t part = NULL_TAG; /* NULL_TAG: an empty cell */
        std::uint32_t first = 0, length = 0;
    };
    size_t home(tag_t part) const
    {
        return static_cast<size_t>((part * 0x9E3779B97F4A7C15ull) >> 32) & (cells_.size() - 1);
    }
    void grow()
    {
        std::vector<Cell> old(std::max<size_t>(64, 2 * cells_.size()));
        old.swap(cells_);
        for (const Cell& cell : old)
            if (cell.part != NULL_TAG) {
                size_t i = home(cell.part);
                while (cells_[i].part != NULL_TAG)
                    i = (i + 1) & (cells_.size() - 1);
                cells_[i] = cell;
            }
    }
    std::vector<Cell> cells_;
    std::string texts_;
    size_t used_ = 0;
};

/* A point as a row of DocumentWriter::rows. */
std::array<double, 3> point_row(const bvk::Point& point) { return {point.x, point.y, point.z}; }

/* The name and colour of the host object of a face or an edge ("" and 0 without one). */
void write_look_of(DocumentWriter& writer, const KernelObjectIndex& objects, BM_ENTITY_t kernel_entity)
{
    static const std::string no_name;
    const HostObject* object = find_object(objects.find(kernel_entity));
    writer.name_and_color(object ? object->name.get() : no_name, object ? object->color : 0);
}

/* What writing a body fills and empties again: its geometry and its mesh, read into
 * body after body with their lists' room kept (a thread's own, as the writer's buffer
 * is), so that a thousand parts are saved without allocating those lists for each. */
struct BodyBuffers {
    bvk::BodyGeometry geometry;
    bvk::BodyMesh mesh;

    static BodyBuffers& of_thread()
    {
        thread_local BodyBuffers buffers;
        return buffers;
    }

    /* After a document: the lists a large body grew are let go. */
    void let_go_of_large()
    {
        constexpr size_t kept_bytes = 16 * 1024;
        size_t bytes = geometry.vertices.capacity() * sizeof(bvk::Point) +
                       geometry.edge_polylines.capacity() * sizeof(geometry.edge_polylines[0]) +
                       geometry.faces.capacity() * sizeof(geometry.faces[0]) +
                       mesh.positions.capacity() * sizeof(bvk::Point) +
                       mesh.triangles.capacity() * sizeof(mesh.triangles[0]) +
                       mesh.faces.capacity() * sizeof(bvk::FaceMesh);
        for (const std::vector<int>& loop : geometry.faces)
            bytes += loop.capacity() * sizeof(int);
        for (const std::vector<bvk::Point>& polyline : geometry.edge_polylines)
            bytes += polyline.capacity() * sizeof(bvk::Point);
        if (bytes > kept_bytes)
            *this = BodyBuffers{};
    }
};

/* The body's mesh from the kernel, so that a later process can draw and export the part
 * without the kernel's surfaces: shared positions (metres), triangles, and each face's
 * range of triangles in the body's face order.  A body the mesher refuses has none.  A
 * part file holds no normals, so none are worked out. */
void write_mesh(DocumentWriter& writer, BM_ENTITY_t kernel_body)
{
    bvk::BodyMesh& mesh = BodyBuffers::of_thread().mesh;
    if (!bvk::mesh_body(kernel_body, bvk::MeshTolerance{}, &mesh, false))
        return;
    writer.key("mesh");
    writer.begin_object();
    writer.key("positions");
    writer.rows<3>(mesh.positions, point_row);
    writer.key("triangles");
    writer.rows<3>(mesh.triangles, [](const std::array<int, 3>& triangle) { return triangle; });
    writer.key("faces");
    writer.rows<2>(mesh.faces, [](const bvk::FaceMesh& face) {
        return std::array<int, 2>{face.first_triangle, face.triangle_count};
    });
    writer.end_object();
}

void write_body(DocumentWriter& writer, const HostObject& body)
{
    bvk::BodyGeometry& geometry = BodyBuffers::of_thread().geometry;
    bvk::body_geometry(body.bv_entity, false, &geometry);
    const KernelObjectIndex& objects = model().object_of_kernel;
    writer.begin_object();
    writer.key("name");
    writer.value(body.name.get());
    writer.key("color");
    writer.value(body.color);
    writer.key("layer");
    writer.value(body.layer);
    writer.key("type");
    writer.value(geometry.body_type);
    writer.key("vertices");
    writer.rows<3>(geometry.vertices, point_row);
    writer.key("edges");
    writer.begin_array();
    for (size_t i = 0; i < geometry.edges.size(); ++i) {
        writer.begin_object();
        writer.key("vertices");
        const int ends[2] = {geometry.edges[i].first, geometry.edges[i].second};
        writer.numbers(ends, 2);
        if (i < geometry.edge_polylines.size() && !geometry.edge_polylines[i].empty()) {
            writer.key("polyline");
            writer.rows<3>(geometry.edge_polylines[i], point_row);
        }
        write_look_of(writer, objects, i < geometry.edge_tags.size() ? geometry.edge_tags[i] : 0);
        writer.end_object();
    }
    writer.end_array();
    writer.key("faces");
    writer.begin_array();
    for (size_t i = 0; i < geometry.faces.size(); ++i) {
        writer.begin_object();
        writer.key("vertices");
        writer.numbers(geometry.faces[i].data(), geometry.faces[i].size());
        write_look_of(writer, objects, i < geometry.face_tags.size() ? geometry.face_tags[i] : 0);
        writer.end_object();
    }
    writer.end_array();
    write_mesh(writer, body.bv_entity);
    writer.end_object();
}

/* The part document: format, version, units, bodies, instances (docs/host-model.md). */
void write_part_document(const Part& part, std::ostream& out)
{
    DocumentWriter writer(out);
    writer.begin_object();
    writer.key("format");
    writer.value(std::string(part_file_format));
    writer.key("version");
    writer.value(part_file_version);
    writer.key("units");
    writer.value(std::string(part.units == PART_UNITS_INCHES ? "inches" : "millimetres"));
    writer.key("bodies");
    writer.begin_array();
    for (tag_t body_tag : part.bodies)
        write_body(writer, *find_object(body_tag));
    writer.end_array();
    writer.key("instances");
    writer.begin_array();
    WrittenNames components;
    for (const Instance& instance : part.instances) {
        writer.begin_object();
        writer.key("component");
        std::string_view written = components.find(instance.child);
        if (!written.empty()) {
            writer.written_value(written);
        } else if (const Part* child = find_part(instance.child)) {
            components.add(instance.child, writer.value_seen(child->file_name));
        } else {
            writer.value(instance.read_child_file);
        }
        writer.key("matrix");
        writer.numbers(instance.matrix, 16);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    writer.finish();
    BodyBuffers::of_thread().let_go_of_large();
}

const char save_refused[] = ", not a part file the save may replace";

/* Writes the document to temporary, then renames it over native_path. */
int write_and_rename(const Part& part, const std::string& temporary, const std::string& native_path,
                     std::string* message)
{
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        write_part_document(part, out);
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            *message = "cannot write " + native_path;
            return qsim::MODEL_SAVE_FAILED;
        }
    }
    if (!replace_file(temporary, native_path)) {
        std::remove(temporary.c_str());
        *message = "cannot replace " + native_path;
        return qsim::MODEL_SAVE_FAILED;
    }
    return 0;
}

#if !defined(_WIN32)
/* The usual save, into a folder where neither the part file nor its temporary exists yet,
 * without looking at either first: the temporary is made only if nothing stands at its
 * name, and the rename only if nothing stands at the part's, so each refusal is what the
 * look would have found.  A look on this file system costs as much as a quarter of a
 * part file's write.  Returns false, having changed nothing, where something stands at
 * the temporary name (or it cannot be made), which leaves the save to the checked way. */
bool save_into_a_free_name(const Part& part, const std::string& temporary, const std::string& native_path,
                           std::string* message, int* code)
{
    int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    bool written;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(file, std::ios::out | std::ios::binary); /* closes the file */
        std::ostream out(&buffer);
        write_part_document(part, out);
        out.flush();
        written = out && buffer.close() != nullptr;
    }
    if (!written) {
        std::remove(temporary.c_str());
        *message = "cannot write " + native_path;
        *code = qsim::MODEL_SAVE_FAILED;
        return true;
    }
    *code = 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, native_path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    /* Something stands at the part's name (or the file system cannot rename without
     * replacing): replace it only if it is a part file the save may replace. */
    std::string refusal;
    if (!sim::may_write_file(native_path, &refusal)) {
        std::remove(temporary.c_str());
        *message = native_path + " is " + refusal + save_refused;
        *code = qsim::MODEL_SAVE_FAILED;
    } else if (!replace_file(temporary, native_path)) {
        std::remove(temporary.c_str());
        *message = "cannot replace " + native_path;
        *code = qsim::MODEL_SAVE_FAILED;
    }
    return true;
}
#endif

} // namespace

namespace qmodel {

int write_part_file(tag_t part_tag, const std::string& native_path, std::string* message)
{
    const Part& part = *find_part(part_tag);
    for (tag_t body_tag : part.bodies) {
        const HostObject& body = *find_object(body_tag);
        if (!bvk::alive(body.bv_entity)) {
            *message = "the kernel body " + std::to_string(body.bv_entity) + " of host body " +
                       std::to_string(body_tag) + " no longer exists";
            return qsim::MODEL_LOST_BODY;
        }
    }

    /* Only a regular file this process may write is replaced; a directory, a device, a
     * FIFO or a socket stays as it is, and so does whatever sits at the temporary name. */
    std::string temporary = native_path + ".saving";
#if !defined(_WIN32)
    int code = 0;
    if (save_into_a_free_name(part, temporary, native_path, message, &code))
        return code;
#endif
    std::string refusal;
    for (const std::string* path : {&native_path, static_cast<const std::string*>(&temporary)})
        if (!sim::may_write_file(*path, &refusal)) {
            *message = *path + " is " + refusal + save_refused;
            return qsim::MODEL_SAVE_FAILED;
        }
    return write_and_rename(part, temporary, native_path, message);
}

int read_part_file(const std::string& file_name, const std::string& native_path, tag_t* part_tag,
                   std::string* message)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(native_path, error)) {
        *message = "no part file " + native_path;
        return qsim::MODEL_FILE_MISSING;
    }
    std::ifstream in(native_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        *message = "cannot read " + native_path;
        return qsim::MODEL_FILE_UNREADABLE;
    }
    json document;
    try {
        document = json::parse(text.str());
    } catch (const json::parse_error& error) {
        *message = native_path + ": not a part file (not JSON: " + error.what() + ")";
        return qsim::MODEL_FILE_MALFORMED;
    }
    PartRead read;
    if (!read_document(document, &read, message)) {
        *message = native_path + ": " + *message;
        return qsim::MODEL_FILE_MALFORMED;
    }

    std::vector<BM_ENTITY_t> kernel_bodies;
    int partition = 0;
    if (!read.bodies.empty()) {
        /* the opened bodies go with the part: rolling back past the open deletes them */
        int previous = bvk::partition_current();
        partition = bvk::partition_create();
        bvk::partition_set_current(partition);
        for (const BodyRead& body : read.bodies)
            kernel_bodies.push_back(bvk::make_body(body.spec));
        bvk::partition_set_current(previous);
        for (size_t i = 0; i < kernel_bodies.size(); ++i) {
            if (kernel_bodies[i] == BM_ENTITY_null) {
                bvk::partition_delete(partition);
                *message = native_path + ": bodies[" + std::to_string(i) + "]: the kernel refuses its topology";
                return qsim::MODEL_FILE_MALFORMED;
            }
        }
        model().partitions.push_back(partition);
    }
    *part_tag = add_part(file_name, read.units);
    for (size_t i = 0; i < read.bodies.size(); ++i) {
        const BodyRead& body_read = read.bodies[i];
        HostObject& body = *find_object(add_body(*part_tag, kernel_bodies[i]));
        apply_look(body, body_read.look);
        body.layer = body_read.layer;
        for (size_t k = 0; k < body.faces.size() && k < body_read.faces.size(); ++k)
            apply_look(*find_object(body.faces[k]), body_read.faces[k]);
        for (size_t k = 0; k < body.edges.size() && k < body_read.edges.size(); ++k)
            apply_look(*find_object(body.edges[k]), body_read.edges[k]);
        for (const TagRange* members : {&body.faces, &body.edges})
            for (tag_t member : *members)
                find_object(member)->layer = body.layer;
    }
    Part& part = *find_part(*part_tag);
    for (const InstanceRead& instance_read : read.instances) {
        Instance instance;
        instance.tag = new_tag();
        instance.child = part_of_file_name(instance_read.component);
        instance.read_child_file = instance_read.component;
        std::copy(instance_read.matrix, instance_read.matrix + 16, instance.matrix);
        part.instances.push_back(instance);
        model().parts.count_instance_of(instance.child);
    }
    return 0;
}

} // namespace qmodel

int PART_save(tag_t part, PART_save_failure_s* failures, int mode)
{
    sim::CallScope scope("PART_save");
    fill_save_failure(failures, 0);
    int code = scope.fault;
    std::string message = "injected fault";
    const Part* saved = find_part(part);
    if (!code && !saved) {
        code = qsim::MODEL_UNKNOWN_TAG;
        message = "no part " + std::to_string(part);
    }
    if (!code) {
        std::string number, revision;
        if (parse_database_spec(saved->file_name, &number, &revision)) {
            std::error_code error;
            std::filesystem::create_directories(sim::native_path(host().database_folder), error);
        }
        code = write_part_file(part, native_file_of(saved->file_name), &message);
    }
    if (code) {
        fill_save_failure(failures, code);
        sim::journal("part", "save failed " + std::to_string(part) + ": " + message);
        ERROR_lprintf("PART_save: %s not saved: %s\n", saved ? saved->file_name.c_str() : "(no part)", message.c_str());
        return code;
    }
    host().saved_files.push_back(saved->file_name);
    database_part_saved(part);
    sim::journal("part", "save " + saved->file_name);
    return 0;
}

int BASE_open_part(const char* file_name, tag_t* part, PART_load_status_s* status)
{
    sim::CallScope scope("BASE_open_part");
    fill_load_status(status, 0);
    int code = scope.fault;
    std::string message = "injected fault";
    if (part)
        *part = NULL_TAG;
    if (!code && (!file_name || !part)) {
        code = qsim::MODEL_BAD_ARGUMENT;
        message = "NULL argument";
    }
    if (!code) {
        tag_t loaded = part_of_file_name(file_name);
        if (loaded != NULL_TAG) {
            *part = loaded; /* opening a loaded part gives that part */
            return 0;
        }
        if (std::string(file_name).size() >= PART_MAX_FILENAME) {
            code = qsim::MODEL_BAD_ARGUMENT;
            message = "file name longer than the host allows";
        } else {
            code = read_part_file(file_name, native_file_of(file_name), part, &message);
        }
    }
    if (code) {
        fill_load_status(status, code);
        sim::journal("part", std::string("open failed ") + (file_name ? file_name : "(null)") + ": " + message);
        return code;
    }
    sim::journal("part", "open " + std::to_string(*part) + " " + file_name);
    return 0;
}
