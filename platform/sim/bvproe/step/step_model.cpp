/* The structure reader of the STEP module: product definitions and their usages, the
 * placements of each usage, units, colours, layers and references to sibling files,
 * gathered into the neutral model.  Also the checked record access that the geometry
 * reader shares (step_records.h). */
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <sstream>

#include "step_records.h"

namespace stepread {

/* ---- checked record access ---------------------------------------------------------- */

std::string StepFile::type_name(const Record& record)
{
    // A simple record has exactly one partial record, so its type is the name. A complex one lists
    // its partial types in brackets, as in "(LENGTH_UNIT NAMED_UNIT SI_UNIT)"; the size test puts
    // a space before each name but the first, because the name then still holds just the opening
    // bracket.
    if (!record.complex)
        return record.parts.front().type;
    std::string name = "(";
    for (const Partial& part : record.parts)
        name += (name.size() > 1 ? " " : "") + part.type;
    return name + ")";
}

// True when one of the record's partial records has exactly this type. For a complex record that
// means a match on one part, not on the whole record, so the same record can answer true to
// several types. Subtypes are not known here: a caller that accepts them has to name them, as
// is_product_definition does.
bool StepFile::is(const Record& record, const char* type)
{
    for (const Partial& part : record.parts)
        if (part.type == type)
            return true;
    return false;
}

bool StepFile::is_any(const Record& record, std::initializer_list<const char*> types)
{
    for (const char* type : types)
        if (is(record, type))
            return true;
    return false;
}

// The arguments of a complex record are spread over its parts, so a reader first picks the part
// and then indexes into that part's own arguments. Null means the record has no part of this type,
// which callers use as a test as well as a lookup.
const Partial* StepFile::partial(const Record& record, const char* type)
{
    for (const Partial& part : record.parts)
        if (part.type == type)
            return &part;
    return nullptr;
}

// A type that does not occur in the file gives a shared empty list, so callers can loop over the
// result without a test. The lists are filled by FileReader::index(); before that call each type
// looks absent.
const std::vector<const Record*>& StepFile::all(const char* type) const
{
    static const std::vector<const Record*> none;
    auto found = by_type.find(type);
    return found == by_type.end() ? none : found->second;
}

void StepFile::fail(const Record& record, const std::string& what) const
{
    throw ReadFailure{label + ", line " + std::to_string(record.line) + ", record #" + std::to_string(record.id) +
                      " (" + type_name(record) + "): " + what};
}

void StepFile::fail_file(const std::string& what) const { throw ReadFailure{label + ": " + what}; }

// The index counts from 0 within the given part, while the message counts from 1 as a reader of
// the file would. The role is the wording used in that message and has no effect on the lookup.
const Value& StepFile::arg(const Record& record, const Partial& part, size_t index, const char* role) const
{
    if (index >= part.args.size())
        fail(record, std::string(part.type) + " has " + std::to_string(part.args.size()) + " arguments; its " + role +
                         " (argument " + std::to_string(index + 1) + ") is missing");
    return part.args[index];
}

// The source record is passed along so that a failure names the record holding the bad reference,
// not its target. Two cases are told apart: the argument is no reference at all, or it names an id
// that the file does not define.
const Record& StepFile::deref(const Record& from, const Value& value, const char* role) const
{
    if (value.kind != Value::Ref)
        fail(from, std::string("its ") + role + " is not a reference to a record");
    const Record* target = exchange.find(value.ref);
    if (!target)
        fail(from, std::string("its ") + role + " refers to #" + std::to_string(value.ref) +
                       ", which is not in the file");
    return *target;
}

const Record& StepFile::deref_as(const Record& from, const Value& value, const char* role,
                                 std::initializer_list<const char*> types) const
{
    const Record& target = deref(from, value, role);
    // One matching type is enough. Otherwise the accepted types are joined with " or " for the
    // message, so the order in which a caller lists them shows up there and nowhere else.
    if (is_any(target, types))
        return target;
    std::string expected;
    for (const char* type : types)
        expected += (expected.empty() ? "" : " or ") + std::string(type);
    fail(from, std::string("its ") + role + " #" + std::to_string(target.id) + " is " + type_name(target) +
                   ", not " + expected);
}

// Null stands for an argument that was left out or marked as derived. A reference to an id that is
// not in the file still fails: optional here means that the argument may be absent, not that it
// may be wrong.
const Record* StepFile::deref_optional(const Record& from, const Value& value, const char* role) const
{
    if (value.kind == Value::Missing || value.kind == Value::Derived)
        return nullptr;
    return &deref(from, value, role);
}

double StepFile::number(const Record& from, const Value& value, const char* role) const
{
    // One typed wrapper is taken off and its first item used, so LENGTH_MEASURE(2.5) and a bare
    // 2.5 both give 2.5. A wrapper inside a wrapper is refused, as the second look at the kind
    // then finds neither an integer nor a real.
    const Value* v = &value;
    if (v->kind == Value::Typed && !v->items.empty()) /* LENGTH_MEASURE(2.5) and the like */
        v = &v->items.front();
    if (v->kind != Value::Integer && v->kind != Value::Real)
        fail(from, std::string("its ") + role + " is not a number");
    return v->number;
}

// An absent string becomes an empty one instead of a failure, so callers that need a name test for
// empty and fall back on something else, as product_name does with the product's id.
std::string StepFile::text(const Record& from, const Value& value, const char* role) const
{
    if (value.kind == Value::Missing || value.kind == Value::Derived)
        return std::string();
    const Value* v = &value;
    if (v->kind == Value::Typed && !v->items.empty()) /* LABEL('x') and the like */
        v = &v->items.front();
    if (v->kind != Value::String)
        fail(from, std::string("its ") + role + " is not a string");
    return v->text;
}

// Accepts the short and the long spelling of both values. Everything else fails, including an
// unknown logical value, so a caller never has to handle a third state.
bool StepFile::logical(const Record& from, const Value& value, const char* role) const
{
    if (value.kind == Value::Enum && (value.text == "T" || value.text == "TRUE"))
        return true;
    if (value.kind == Value::Enum && (value.text == "F" || value.text == "FALSE"))
        return false;
    fail(from, std::string("its ") + role + " is not .T. or .F.");
}

const std::vector<Value>& StepFile::list(const Record& from, const Value& value, const char* role) const
{
    if (value.kind != Value::List)
        fail(from, std::string("its ") + role + " is not a list");
    return value.items;
}

/* One to three numbers of a list argument, the missing ones 0. */
static Point3 three_numbers(const StepFile& file, const Record& r, const char* role)
{
    // The numbers are argument 1, after the record's name. Points with two coordinates are
    // accepted: (1.5, 2.0) becomes (1.5, 2.0, 0.0). An empty list or more than three numbers is
    // refused rather than cut short.
    const std::vector<Value>& c = file.list(r, file.arg(r, 1, role), role);
    if (c.empty() || c.size() > 3)
        file.fail(r, "has " + std::to_string(c.size()) + " " + role + " (1 to 3 are read)");
    double xyz[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < c.size(); ++i)
        xyz[i] = file.number(r, c[i], role);
    return {xyz[0], xyz[1], xyz[2]};
}

// The coordinates come back in the file's own length unit; callers multiply by the
// representation's factor to get metres. The record's type is not checked here, so a caller that
// must have a CARTESIAN_POINT asks for it through deref_as first.
Point3 StepFile::point(const Record& p) const { return three_numbers(*this, p, "coordinates"); }

Point3 StepFile::direction(const Record& d) const
{
    if (!is(d, "DIRECTION"))
        fail(d, "is not DIRECTION");
    Point3 v = three_numbers(*this, d, "direction ratios");
    // The result has length 1 whatever ratios the file gives: (0, 3, 4) becomes (0, 0.6, 0.8). The
    // test is written as a negated comparison so that a NaN fails it too, and the finite check
    // catches squares that overflowed. Either would otherwise spread into the placements built
    // from this direction.
    double norm = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(norm > 1e-300) || !std::isfinite(norm))
        fail(d, "has no length");
    return {v.x / norm, v.y / norm, v.z / norm};
}

/* ---- the structure ------------------------------------------------------------------ */

namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

// The zero initialisation matters, since just the diagonal is written afterwards. The matrix acts
// on column vectors: the upper left 3 by 3 block turns and scales, and the last column moves.
Matrix identity()
{
    Matrix m{};
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1.0;
    return m;
}

// In the product a times b, b acts on a point first and a second. The callers depend on this
// order: the inverse of the source frame goes on the right and the target frame on the left. The
// result must start at zero because the inner loop adds to it.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

// The frame's axes become the columns, so the matrix carries coordinates given in the frame to the
// coordinates the frame is described in. The scale multiplies the axes but not the origin: scale 2
// with origin (1, 0, 0) sends the point (1, 0, 0) to (3, 0, 0).
Matrix from_frame(const Frame& f, double scale = 1.0)
{
    Matrix m = identity();
    const Point3* axes[3] = {&f.x, &f.y, &f.z};
    for (int c = 0; c < 3; ++c) {
        m[0][c] = scale * axes[c]->x;
        m[1][c] = scale * axes[c]->y;
        m[2][c] = scale * axes[c]->z;
    }
    m[0][3] = f.origin.x;
    m[1][3] = f.origin.y;
    m[2][3] = f.origin.z;
    return m;
}

/* Inverse of a rotation (times a uniform scale) and a translation. */
Matrix invert_similarity(const Matrix& m)
{
    // The squared length of the first column is the square of the uniform scale. Dividing the
    // transposed block by it undoes turn and scale together: for a pure scale of 2, s2 is 4 and
    // the diagonal becomes 2 / 4 = 0.5. With different scales per axis, or axes that are not at
    // right angles, this would not be the inverse.
    double s2 = m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0];
    Matrix r = identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[j][i] / s2;
    // The inverse has to move the old translation back through the turned and scaled block, not
    // just change its sign, so this loop needs the finished 3 by 3 part of r. Scale 2 with a shift
    // of 6 along x gives -(0.5 * 6) = -3.
    for (int i = 0; i < 3; ++i)
        r[i][3] = -(r[i][0] * m[0][3] + r[i][1] * m[1][3] + r[i][2] * m[2][3]);
    return r;
}

void set_matrix(Usage& u, const Matrix& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            u.matrix[i][j] = m[i][j];
}

// Just the text is lowered, so the tail must be given in lower case: "Gear.STP" matches ".stp",
// but nothing matches a tail of ".STP". The length test comes first because the index below would
// wrap round for a text shorter than the tail.
bool ends_with_ignoring_case(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

std::string lower(std::string text)
{
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed. File names and colour names from the STEP text can
    // hold such bytes.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* const product_definition_types[] = {"PRODUCT_DEFINITION", "PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS"};
bool is_product_definition(const Record& r)
{
    return StepFile::is_any(r, {product_definition_types[0], product_definition_types[1]});
}

// The record types that body() is asked to turn into a Body. Items of other types are passed over
// by own_shapes, apart from MAPPED_ITEM, which it gathers. A type added here must also be handled
// in faces_of, which picks the shell arguments by type.
bool is_shape(const Record& r)
{
    return StepFile::is_any(r, {"MANIFOLD_SOLID_BREP", "BREP_WITH_VOIDS", "FACETED_BREP", "SHELL_BASED_SURFACE_MODEL",
                                "FACE_BASED_SURFACE_MODEL"});
}

// FileReader holds a reference to the loader while Loader creates FileReaders, so one of the two
// has to be declared ahead of its definition.
struct Loader;

/* Everything gathered from one file before its components are made. */
struct FileReader {
    // Shared by the readers of a file and its siblings. Bodies and components are appended to the
    // loader's one model, so an index made by one reader stays valid in the others.
    Loader& loader;
    StepFile f;
    std::map<long long, Rgb> colours;        /* styled item -> its surface colour */
    std::map<long long, Rgb> curve_colours;  /* styled item -> its curve colour */
    std::map<long long, int> layers;         /* assigned item -> layer number */
    std::map<long long, double> unit_factor; /* representation context -> metres per length unit */
    // Product definition to the representations of its shape, as the file states them directly.
    // Representations reached through links are added on demand by shape_closure.
    std::map<long long, std::vector<long long>> reps_of_pd;
    std::map<long long, std::vector<long long>> rep_links; /* shape relationships without a transformation */
    // Parent product definition to its usages, in file order; that becomes the order of the
    // component's usages.
    std::map<long long, std::vector<const Record*>> usages_of_pd;
    // Product definitions that are the child of some usage. One that is in this set is never taken
    // as a root.
    std::set<long long> used_pds;
    // Usage to the relationship that places it. Absence is meaningful: component() then looks for
    // a mapped item to place the usage instead.
    std::map<long long, const Record*> relationship_of_usage;
    std::map<long long, std::vector<std::pair<const Record*, const Record*>>> documents_of_pd; /* (reference, document) */
    // Documents that a property marks as external definitions. When the set is empty,
    // external_roots goes by the file name's ending instead.
    std::set<long long> external_definitions;
    // Product definition to index in the model's components, so that a part used many times is
    // built once. The index can belong to a sibling file's component.
    std::map<long long, int> component_of_pd;
    // Product definitions whose component is under construction, that is, the chain from the root
    // to the one being built. Entries are taken out again once the component is finished.
    std::set<long long> building;
    // Shape to index in the model's bodies. A shape listed by several representations becomes one
    // body, read with the units of the representation that was met first.
    std::map<long long, int> body_of_shape;
    std::map<long long, std::vector<long long>> occurrence_reps; /* usage -> shapes given to the usage itself */
    std::map<long long, int> component_of_rep;                    /* components made of mapped representations */
    // Representations being built by rep_component. The set serves both to find a cycle of maps
    // and, through its size, to measure how deep the maps are nested.
    std::set<long long> building_reps;
    std::set<long long> mapped_reps; /* representations that a REPRESENTATION_MAP maps */

    explicit FileReader(Loader& l) : loader(l) {}

    // The order is fixed: index() fills the lists by type, gather() reads them to fill the maps
    // above, and read_roots() builds components from those maps. Loader::read_text makes the three
    // calls.
    void index();
    void gather();
    std::vector<int> read_roots();
    void refuse_usage_cycles();

    double factor_of_rep(const Record& rep);
    double factor_of_unit(const Record& from, const Value& unit, int depth);
    const std::vector<Value>& rep_items(const Record& rep);
    std::set<long long> shape_closure(long long pd);
    std::set<long long> rep_closure(std::vector<long long> reps);
    void own_shapes(Component& c, const std::set<long long>& reps, std::vector<std::pair<const Record*, const Record*>>& mapped);
    const Record& representation_map(const Record& item);
    Matrix mapping(const Record& item, const Record& rep, const Record** mapped);
    Matrix mapped_placement(const Record& usage, const Record& child,
                            const std::vector<std::pair<const Record*, const Record*>>& own, std::set<long long>& claimed);
    int rep_component(const Record& mapped, const std::string& name);
    Usage mapped_usage(const Record& item, const Record& rep);
    Matrix operator_matrix(const Record& op, double factor);
    std::string product_name(const Record& pd);
    int component(const Record& pd);
    Matrix usage_matrix(const Record& usage, const Record& parent, const Record& child);
    Matrix transformation(const Record& relationship, const Record& op, const Record& rep1, const Record& rep2);
    std::vector<const Record*> styles_of(const Record& styled);
    Rgb style_colour(const Record& styled);
    Rgb curve_colour(const Record& styled);
    void colour_edges(Body& b, const Record& shape, double factor);
    Rgb side_colour(const Record& usage);
    Rgb colour_of(const Record& from, const Value& colour);
    int body(const Record& shape, const Record& rep);
    std::vector<long long> faces_of(const Record& shape);
    int layer_of_most_faces(const Record& shape);
    std::vector<int> external_roots(const Record& pd);
};

struct Loader {
    Model& model;
    // Keyed by the canonical path. The stored values are indices into the one shared model, so a
    // sibling named by several files is read once and its components are shared.
    std::map<std::string, std::vector<int>> roots_of_file; /* files read so far */
    std::vector<std::string> reading;                      /* the chain of files being read */

    explicit Loader(Model& m) : model(m) {}

    std::vector<int> read_text(const std::string& text, const std::string& label, const std::string& folder)
    {
        // One reader per file: record ids are unique within a file alone, so the maps keyed by id
        // must not be shared between files. What outlives the reader is in the loader's model.
        FileReader reader(*this);
        reader.f.label = label;
        reader.f.folder = folder;
        ParseProblem problem;
        if (!parse_exchange(text.data(), text.size(), reader.f.exchange, problem))
            throw ReadFailure{describe_parse_problem(label, problem)};
        reader.index();
        reader.gather();
        return reader.read_roots();
    }

    std::vector<int> read_path(const std::string& path)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Two spellings of one path, such as "a/../b.stp" and "b.stp", have to give the same key,
        // or the cache and the cycle check would miss a file already met. If the path cannot be
        // resolved, it is used as it stands.
        std::string key = fs::weakly_canonical(fs::path(path), ec).string();
        if (ec)
            key = path;
        // Looked up before the depth and cycle checks, since a finished file needs no further
        // descent. A file is entered in this map after it has been read in full, so one still
        // being read is not found here and reaches the cycle check.
        auto done = roots_of_file.find(key);
        if (done != roots_of_file.end())
            return done->second;
        if (reading.size() >= max_file_depth)
            throw ReadFailure{path + ": sibling files refer to each other more than " + std::to_string(max_file_depth) +
                              " deep"};
        if (std::find(reading.begin(), reading.end(), key) != reading.end())
            throw ReadFailure{path + ": the file refers back to itself through its sibling files (a cycle of files)"};
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw ReadFailure{path + ": the file cannot be opened"};
        // Read whole and in binary, so that the parser sees the bytes unchanged. An empty file is
        // no failure at this point; it goes to the parser with a size of 0.
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad())
            throw ReadFailure{path + ": the file cannot be read"};
        // The key must be on the chain while the text is read, because reading can come back to
        // read_path for sibling files. A failure leaves it there, which does no harm as run() then
        // gives up the whole loader.
        reading.push_back(key);
        // A bare file name has an empty parent path. It is replaced by "." because an empty folder
        // tells external_roots that the text was given in memory and that sibling files cannot be
        // read.
        std::string folder = fs::path(path).parent_path().string();
        std::vector<int> roots = read_text(bytes.str(), path, folder.empty() ? "." : folder);
        reading.pop_back();
        roots_of_file[key] = roots;
        return roots;
    }
};

void FileReader::index()
{
    for (const Record& r : f.exchange.records)
        for (const Partial& part : r.parts) {
            // A complex record is listed under each of its partial types. Looking at the last
            // entry is enough to keep a record with the same type twice from being listed twice,
            // since its parts are handled one after another. The lists hold addresses, so the
            // records must stay where they are from here on.
            auto& list = f.by_type[part.type];
            if (list.empty() || list.back() != &r)
                list.push_back(&r);
        }
}

const std::vector<Value>& FileReader::rep_items(const Record& rep)
{
    // A complex record keeps the items in its REPRESENTATION part. A simple one is taken to be
    // some kind of representation whose first arguments are name, items and context, whatever its
    // type is called.
    const Partial* part = rep.complex ? StepFile::partial(rep, "REPRESENTATION") : &rep.parts.front();
    if (!part)
        f.fail(rep, "is not a representation");
    return f.list(rep, f.arg(rep, *part, 1, "items"), "items");
}

// Gives metres per unit, or 0 for a unit that is not a length, such as an angle. Units may be
// defined through other units, so it calls itself, and the depth limit turns a circle of
// definitions into a message instead of endless recursion.
double FileReader::factor_of_unit(const Record& from, const Value& value, int depth)
{
    const Record& unit = f.deref(from, value, "unit");
    if (depth >= max_reference_depth)
        f.fail(unit, "units defined through each other too deep (a reference cycle?)");
    if (const Partial* si = StepFile::partial(unit, "SI_UNIT")) {
        // The complex form keeps the dimensions in another part, so prefix and name are arguments
        // 0 and 1 there and 1 and 2 in the simple form.
        size_t o = unit.complex ? 0 : 1; /* the simple form starts with the dimensions */
        const Value& prefix = f.arg(unit, *si, o, "prefix");
        const Value& name = f.arg(unit, *si, o + 1, "unit name");
        if (name.kind != Value::Enum || name.text != "METRE")
            return 0.0; /* not a length */
        static const std::map<std::string, double> prefixes = {
            {"EXA", 1e18}, {"PETA", 1e15}, {"TERA", 1e12}, {"GIGA", 1e9}, {"MEGA", 1e6}, {"KILO", 1e3},
            {"HECTO", 1e2}, {"DECA", 1e1}, {"DECI", 1e-1}, {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
            {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
        // No prefix means plain metres. A prefix that is present but unknown is an error and not
        // 1, because a wrong guess would scale the whole model.
        if (prefix.kind == Value::Missing)
            return 1.0;
        auto found = prefix.kind == Value::Enum ? prefixes.find(prefix.text) : prefixes.end();
        if (found == prefixes.end())
            f.fail(unit, "has an unknown SI prefix");
        return found->second;
    }
    if (const Partial* converted = StepFile::partial(unit, "CONVERSION_BASED_UNIT")) {
        // Degrees and other converted angles have this type too. A complex unit says what it
        // measures by one of its parts, so one without LENGTH_UNIT is left out before its factor
        // is looked at; otherwise it would fail below as converting to no length.
        if (unit.complex && !StepFile::partial(unit, "LENGTH_UNIT"))
            return 0.0;
        size_t o = unit.complex ? 0 : 1;
        std::string name = f.text(unit, f.arg(unit, *converted, o, "name"), "name");
        const Record& measure = f.deref(unit, f.arg(unit, *converted, o + 1, "conversion factor"), "conversion factor");
        if (!StepFile::is_any(measure, {"LENGTH_MEASURE_WITH_UNIT", "MEASURE_WITH_UNIT"}))
            f.fail(unit, "its conversion factor #" + std::to_string(measure.id) + " is " +
                             StepFile::type_name(measure) + ", not LENGTH_MEASURE_WITH_UNIT");
        // The value is multiplied by the factor of the unit it is given in. An inch given as 25.4
        // millimetres makes 25.4 * 0.001 = 0.0254. A base that is no length gives 0 and is
        // refused, so a result returned from here is above 0.
        double amount = f.number(measure, f.arg(measure, 0, "value"), "value");
        double base = factor_of_unit(measure, f.arg(measure, 1, "unit"), depth + 1);
        if (!(amount > 0.0) || !(base > 0.0))
            f.fail(unit, "converts " + name + " to no length");
        return amount * base;
    }
    return 0.0;
}

double FileReader::factor_of_rep(const Record& rep)
{
    const Partial* part = rep.complex ? StepFile::partial(rep, "REPRESENTATION") : &rep.parts.front();
    if (!part)
        f.fail(rep, "is not a representation");
    // A representation without a context is taken to be in millimetres, like a context that names
    // no length unit.
    const Record* context = f.deref_optional(rep, f.arg(rep, *part, 2, "context"), "context");
    if (!context)
        return 1e-3;
    // Stored by context and not by representation, since many representations can share one
    // context. This is asked for each body and placement, so the unit list is not searched again
    // each time.
    auto cached = unit_factor.find(context->id);
    if (cached != unit_factor.end())
        return cached->second;
    double factor = 1e-3; /* a context without a length unit: millimetres */
    const Partial* assigned = StepFile::partial(*context, "GLOBAL_UNIT_ASSIGNED_CONTEXT");
    if (assigned) {
        size_t o = context->complex ? 0 : 2;
        // The list holds units of several kinds in no fixed order. Those that give 0 are not
        // lengths and are passed over, and the first real length decides; later ones are not
        // looked at.
        for (const Value& unit : f.list(*context, f.arg(*context, *assigned, o, "units"), "units")) {
            double found = factor_of_unit(*context, unit, 0);
            if (found > 0.0) {
                factor = found;
                break;
            }
        }
    }
    unit_factor[context->id] = factor;
    return factor;
}

// Returns an unset colour, not an error, for a colour type or a colour name it does not know, so
// that callers can go on to the next style. An RGB component outside 0 to 1 does fail; the negated
// test refuses NaN as well.
Rgb FileReader::colour_of(const Record& from, const Value& value)
{
    const Record& colour = f.deref(from, value, "colour");
    Rgb rgb;
    if (StepFile::is(colour, "COLOUR_RGB")) {
        rgb.set = true;
        rgb.r = f.number(colour, f.arg(colour, 1, "red"), "red");
        rgb.g = f.number(colour, f.arg(colour, 2, "green"), "green");
        rgb.b = f.number(colour, f.arg(colour, 3, "blue"), "blue");
        if (!(rgb.r >= 0 && rgb.r <= 1 && rgb.g >= 0 && rgb.g <= 1 && rgb.b >= 0 && rgb.b <= 1))
            f.fail(colour, "has a component outside 0 to 1");
    } else if (StepFile::is(colour, "DRAUGHTING_PRE_DEFINED_COLOUR")) {
        static const std::map<std::string, std::array<double, 3>> named = {
            {"red", {1, 0, 0}},  {"green", {0, 1, 0}},   {"blue", {0, 0, 1}},  {"yellow", {1, 1, 0}},
            {"magenta", {1, 0, 1}}, {"cyan", {0, 1, 1}}, {"black", {0, 0, 0}}, {"white", {1, 1, 1}}};
        // Names are compared in lower case because the table's keys are lower case. A text of
        // "Red" finds (1, 0, 0).
        auto found = named.find(lower(f.text(colour, f.arg(colour, 0, "name"), "name")));
        if (found != named.end()) {
            rgb.set = true;
            rgb.r = found->second[0];
            rgb.g = found->second[1];
            rgb.b = found->second[2];
        }
    }
    return rgb;
}

/* The styles of a styled item's presentation style assignments, in order (NULL_STYLE
 * and the like left out). */
std::vector<const Record*> FileReader::styles_of(const Record& styled)
{
    std::vector<const Record*> styles;
    for (const Value& a : f.list(styled, f.arg(styled, 1, "styles"), "styles")) {
        const Record& assignment = f.deref(styled, a, "style");
        if (!StepFile::is_any(assignment, {"PRESENTATION_STYLE_ASSIGNMENT", "PRESENTATION_STYLE_BY_CONTEXT"}))
            continue;
        // In a complex assignment the styles belong to the PRESENTATION_STYLE_ASSIGNMENT part. In
        // a simple one they are the first argument under both accepted types.
        const Partial* part = assignment.complex ? StepFile::partial(assignment, "PRESENTATION_STYLE_ASSIGNMENT")
                                                 : &assignment.parts.front();
        if (!part)
            continue;
        for (const Value& s : f.list(assignment, f.arg(assignment, *part, 0, "styles"), "styles"))
            if (s.kind == Value::Ref)
                styles.push_back(&f.deref(assignment, s, "style"));
    }
    return styles;
}

/* The surface colour among a styled item's styles: the first one for both sides or the
 * positive side, else the first one for the negative side.  Other styles are not read. */
Rgb FileReader::style_colour(const Record& styled)
{
    Rgb negative;
    for (const Record* usage : styles_of(styled)) {
        if (!StepFile::is(*usage, "SURFACE_STYLE_USAGE"))
            continue;
        const Value& which = f.arg(*usage, 0, "side");
        // A colour for the positive side or for both is returned at once, even if a negative one
        // came earlier in the list. The negative one is kept aside and used when the loop ends
        // without a better one.
        bool negative_side = which.kind == Value::Enum && which.text == "NEGATIVE";
        Rgb rgb = side_colour(*usage);
        if (rgb.set && !negative_side)
            return rgb;
        if (rgb.set && !negative.set)
            negative = rgb;
    }
    return negative;
}

/* The colour of the first CURVE_STYLE among a styled item's styles. */
Rgb FileReader::curve_colour(const Record& styled)
{
    for (const Record* style : styles_of(styled))
        if (StepFile::is(*style, "CURVE_STYLE")) {
            const Value& colour = f.arg(*style, 3, "curve colour");
            // The colour argument may be left out, so it is followed only when it is a reference.
            // A curve style without a usable colour does not end the search; the next one is
            // tried.
            Rgb rgb = colour.kind == Value::Ref ? colour_of(*style, colour) : Rgb();
            if (rgb.set)
                return rgb;
        }
    return Rgb();
}

/* The colour of one SURFACE_STYLE_USAGE: a fill colour or a rendering colour. */
Rgb FileReader::side_colour(const Record& usage)
{
    const Record& side = f.deref_as(usage, f.arg(usage, 1, "style"), "style", {"SURFACE_SIDE_STYLE"});
    // The elements are tried in file order, and the first one that yields a colour wins, whether
    // it is a fill area or a rendering. An element whose colour is not known is skipped, so a
    // later one can still supply it.
    for (const Value& e : f.list(side, f.arg(side, 1, "styles"), "styles")) {
        const Record& element = f.deref(side, e, "style");
        if (StepFile::is(element, "SURFACE_STYLE_FILL_AREA")) {
            const Record& area = f.deref_as(element, f.arg(element, 0, "fill area"), "fill area", {"FILL_AREA_STYLE"});
            for (const Value& fs : f.list(area, f.arg(area, 1, "fill styles"), "fill styles")) {
                const Record& fill = f.deref(area, fs, "fill style");
                if (!StepFile::is(fill, "FILL_AREA_STYLE_COLOUR"))
                    continue;
                Rgb rgb = colour_of(fill, f.arg(fill, 1, "colour"));
                if (rgb.set)
                    return rgb;
            }
        } else if (StepFile::is_any(element, {"SURFACE_STYLE_RENDERING", "SURFACE_STYLE_RENDERING_WITH_PROPERTIES"})) {
            Rgb rgb = colour_of(element, f.arg(element, 1, "surface colour"));
            if (rgb.set)
                return rgb;
        }
    }
    return Rgb();
}

// Fills the maps that the building steps read, without making a component or a body. The reference
// checks done here matter later: ids stored in reps_of_pd, rep_links and occurrence_reps come from
// records that were found, so later lookups of them use the result without testing for null.
void FileReader::gather()
{
    /* Shapes of product definitions, and relationships between shapes of one product. */
    for (const Record* sdr : f.all("SHAPE_DEFINITION_REPRESENTATION")) {
        const Record& definition = f.deref(*sdr, f.arg(*sdr, 0, "definition"), "definition");
        const Record& rep = f.deref(*sdr, f.arg(*sdr, 1, "representation"), "representation");
        if (!StepFile::is(definition, "PRODUCT_DEFINITION_SHAPE"))
            continue;
        // The same kind of shape record can belong to a product definition or to one usage of it.
        // The two are kept apart, as the first gives the product's own geometry and the second can
        // hold the mapped item that places that usage.
        const Record* owner = f.deref_optional(definition, f.arg(definition, 2, "definition"), "definition");
        if (owner && is_product_definition(*owner))
            reps_of_pd[owner->id].push_back(rep.id);
        else if (owner && StepFile::is(*owner, "NEXT_ASSEMBLY_USAGE_OCCURRENCE"))
            occurrence_reps[owner->id].push_back(rep.id);
    }
    for (const char* type : {"REPRESENTATION_RELATIONSHIP", "SHAPE_REPRESENTATION_RELATIONSHIP"}) {
        for (const Record* rr : f.all(type)) {
            // A relationship with a transformation places one shape in another and must not join
            // them, or a parent would take over its child's geometry. A complex relationship that
            // has both partial types is in both lists, so the second pass leaves complex ones out
            // to avoid linking them twice.
            if (StepFile::is(*rr, "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") ||
                (rr->complex && std::string(type) == "SHAPE_REPRESENTATION_RELATIONSHIP"))
                continue;
            const Partial* part = rr->complex ? StepFile::partial(*rr, "REPRESENTATION_RELATIONSHIP") : &rr->parts.front();
            if (!part)
                continue;
            const Record& a = f.deref(*rr, f.arg(*rr, *part, 2, "first representation"), "first representation");
            const Record& b = f.deref(*rr, f.arg(*rr, *part, 3, "second representation"), "second representation");
            // Linked in both directions, because the file may name the plain shape representation
            // first or the one with the solid first, and the closure has to reach one from the
            // other either way.
            rep_links[a.id].push_back(b.id);
            rep_links[b.id].push_back(a.id);
        }
    }
    /* Usages, and the placement relationship of each. */
    for (const Record* usage : f.all("NEXT_ASSEMBLY_USAGE_OCCURRENCE")) {
        const Record& parent = f.deref(*usage, f.arg(*usage, 3, "relating product definition"), "relating product definition");
        const Record& child = f.deref(*usage, f.arg(*usage, 4, "related product definition"), "related product definition");
        // Checked here so that later steps can take both ends of a usage for product definitions.
        // It also guarantees that argument 4 is a reference to a record that exists, which
        // refuse_usage_cycles relies on.
        if (!is_product_definition(parent))
            f.fail(*usage, "its relating product definition #" + std::to_string(parent.id) + " is " +
                               StepFile::type_name(parent) + ", not PRODUCT_DEFINITION");
        if (!is_product_definition(child))
            f.fail(*usage, "its related product definition #" + std::to_string(child.id) + " is " +
                               StepFile::type_name(child) + ", not PRODUCT_DEFINITION");
        usages_of_pd[parent.id].push_back(usage);
        used_pds.insert(child.id);
    }
    for (const Record* cdsr : f.all("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")) {
        const Record& relationship = f.deref(*cdsr, f.arg(*cdsr, 0, "representation relation"), "representation relation");
        const Record& shape = f.deref_as(*cdsr, f.arg(*cdsr, 1, "product relation"), "product relation",
                                         {"PRODUCT_DEFINITION_SHAPE"});
        const Record* usage = f.deref_optional(shape, f.arg(shape, 2, "definition"), "definition");
        // The first relationship in file order is kept if several claim the same usage. Its type
        // is not checked yet; usage_matrix does that when the usage is placed.
        if (usage && StepFile::is(*usage, "NEXT_ASSEMBLY_USAGE_OCCURRENCE") && !relationship_of_usage.count(usage->id))
            relationship_of_usage[usage->id] = &relationship;
    }
    for (const Record* item : f.all("MAPPED_ITEM")) {
        const Record& map = representation_map(*item);
        // Lets read_roots recognise a product whose shape already appears through another
        // product's mapped items, so that it is not placed a second time as a root.
        mapped_reps.insert(f.deref(map, f.arg(map, 1, "mapped representation"), "mapped representation").id);
    }
    /* Colours: plain styled items first, so that over-riding ones win. */
    for (bool over_riding : {false, true}) {
        for (const Record* styled : f.all(over_riding ? "OVER_RIDING_STYLED_ITEM" : "STYLED_ITEM")) {
            if (!over_riding && StepFile::is(*styled, "OVER_RIDING_STYLED_ITEM"))
                continue;
            const Record& item = f.deref(*styled, f.arg(*styled, 2, "item"), "item");
            Rgb rgb = style_colour(*styled);
            // Among plain styled items the first one for an item is kept; among over-riding ones
            // the last one wins, since each overwrites what is there. Surface and curve colours
            // are settled separately, so an over-riding item with just a curve colour leaves the
            // surface colour alone.
            if (rgb.set && (over_riding || !colours.count(item.id)))
                colours[item.id] = rgb;
            Rgb curve = curve_colour(*styled);
            if (curve.set && (over_riding || !curve_colours.count(item.id)))
                curve_colours[item.id] = curve;
        }
    }
    /* Layers: a leading number names the layer, else its place among the file's layers. */
    std::vector<std::string> names;
    for (const Record* layer : f.all("PRESENTATION_LAYER_ASSIGNMENT")) {
        std::string name = f.text(*layer, f.arg(*layer, 0, "name"), "name");
        auto known = std::find(names.begin(), names.end(), name);
        // Counts distinct names from 1, so two assignments with the same name get the same number.
        // With the names "Walls", "Pipes", "Walls" the third is found at place 0 and gets 1 again.
        int position = static_cast<int>(known - names.begin()) + 1;
        if (known == names.end())
            names.push_back(name);
        // At most nine digits are read, which keeps the number within an int. "12 pipes" gives 12,
        // "007" gives 7, and "Walls" has no digits and falls back on its position. The digit count
        // decides, not the value, so a layer named "0" really is layer 0.
        int number = 0, digits = 0;
        while (digits < static_cast<int>(name.size()) && digits < 9 && std::isdigit(static_cast<unsigned char>(name[digits])))
            number = number * 10 + (name[digits++] - '0');
        int value = digits > 0 ? number : position;
        // An item assigned to several layers keeps the first one met.
        for (const Value& item : f.list(*layer, f.arg(*layer, 2, "assigned items"), "assigned items"))
            if (item.kind == Value::Ref && !layers.count(item.ref))
                layers[item.ref] = value;
    }
    /* Product definitions kept in sibling files. */
    for (const Record* property : f.all("PROPERTY_DEFINITION")) {
        const Value& name = f.arg(*property, 0, "name");
        const Value& definition = f.arg(*property, 2, "definition");
        // The name is compared without regard to case. What is stored is the id the property
        // points at; external_roots later compares it with document ids.
        if (name.kind == Value::String && lower(name.text) == "external definition" && definition.kind == Value::Ref)
            external_definitions.insert(definition.ref);
    }
    for (const Record* reference : f.all("APPLIED_DOCUMENT_REFERENCE")) {
        const Record& document = f.deref_as(*reference, f.arg(*reference, 0, "document"), "document",
                                            {"DOCUMENT_FILE", "DOCUMENT"});
        for (const Value& item : f.list(*reference, f.arg(*reference, 2, "items"), "items")) {
            const Record* pd = item.kind == Value::Ref ? f.exchange.find(item.ref) : nullptr;
            // A document can be attached to many kinds of records. Items that are not product
            // definitions are passed over without complaint, as they have no bearing on the
            // structure.
            if (pd && is_product_definition(*pd))
                documents_of_pd[pd->id].emplace_back(reference, &document);
        }
    }
    // This type carries its documents as an argument of its own. They join the same map, with the
    // product definition itself as the reference, so that failures have a record to point to.
    for (const Record* pd : f.all("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS"))
        for (const Value& d : f.list(*pd, f.arg(*pd, 4, "documents"), "documents"))
            documents_of_pd[pd->id].emplace_back(pd, &f.deref_as(*pd, d, "document", {"DOCUMENT_FILE", "DOCUMENT"}));
}

// A product definition without a shape gives an empty set, which is normal for a pure assembly.
// The set is ordered by id, so bodies come out in the order of their representations' ids.
std::set<long long> FileReader::shape_closure(long long pd)
{
    auto found = reps_of_pd.find(pd);
    return found == reps_of_pd.end() ? std::set<long long>() : rep_closure(found->second);
}

/* Representations and every one linked to them without a transformation. */
std::set<long long> FileReader::rep_closure(std::vector<long long> queue)
{
    std::set<long long> reached;
    while (!queue.empty()) {
        long long rep = queue.back();
        queue.pop_back();
        // Links run both ways, so a walk would go back and forth for ever without this test. A
        // representation is expanded the first time it is reached and ignored afterwards.
        if (!reached.insert(rep).second)
            continue;
        auto links = rep_links.find(rep);
        if (links != rep_links.end())
            queue.insert(queue.end(), links->second.begin(), links->second.end());
    }
    return reached;
}

// The name is found by going from the definition to its formation and on to the product. If the
// product's name is empty, its id is used, which may be empty as well.
std::string FileReader::product_name(const Record& pd)
{
    const Record& formation = f.deref_as(pd, f.arg(pd, 2, "formation"), "formation",
                                         {"PRODUCT_DEFINITION_FORMATION", "PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE"});
    const Record& product = f.deref_as(formation, f.arg(formation, 2, "product"), "product", {"PRODUCT"});
    std::string name = f.text(product, f.arg(product, 1, "name"), "name");
    return name.empty() ? f.text(product, f.arg(product, 0, "id"), "id") : name;
}

// Returns an index and not a reference, as the list of bodies grows while the model is read and
// may move. A shape seen before gives its earlier index, so the same body can be listed by several
// components.
int FileReader::body(const Record& shape, const Record& rep)
{
    auto known = body_of_shape.find(shape.id);
    if (known != body_of_shape.end())
        return known->second;
    Body b = read_body(f, shape, factor_of_rep(rep), angle_factor(f, rep), colours);
    colour_edges(b, shape, factor_of_rep(rep));
    // The representation's name stands in for a nameless solid. Several nameless solids in one
    // representation therefore end up with the same name.
    if (b.name.empty()) {
        const Partial* part = rep.complex ? StepFile::partial(rep, "REPRESENTATION") : &rep.parts.front();
        if (part)
            b.name = f.text(rep, f.arg(rep, *part, 0, "name"), "name");
    }
    // The solid's own layer goes before that of the representation holding it. The faces are asked
    // below when neither is on a layer.
    for (long long owner : {shape.id, rep.id}) {
        auto layer = layers.find(owner);
        if (layer != layers.end()) {
            b.has_layer = true;
            b.layer = layer->second;
            break;
        }
    }
    if (!b.has_layer) { /* some exporters put the faces on a layer and not the solid */
        int most = layer_of_most_faces(shape);
        // Layer numbers are made from digits or from a position, so they are never negative and -1
        // can mean that no face is on a layer.
        b.has_layer = most >= 0;
        b.layer = b.has_layer ? most : 0;
    }
    int index = static_cast<int>(loader.model.bodies.size());
    loader.model.bodies.push_back(std::move(b));
    body_of_shape[shape.id] = index;
    return index;
}

/* The faces of a solid or surface model (read_body has checked its structure already),
 * each once, in the order of its shells. */
std::vector<long long> FileReader::faces_of(const Record& shape)
{
    // Oriented records wrap another record of the same sort, and wrappers can be nested. The loop
    // peels them off to reach the real shell or face, and the limit stops it from running for ever
    // on wrappers that refer to each other.
    auto unwrap = [&](const Record* r, const char* oriented, size_t element) {
        for (int depth = 0; StepFile::is(*r, oriented) && depth < max_reference_depth; ++depth)
            r = &f.deref(*r, f.arg(*r, element, "element"), "element");
        return r;
    };
    std::vector<const Record*> shells;
    if (StepFile::is_any(shape, {"MANIFOLD_SOLID_BREP", "FACETED_BREP", "BREP_WITH_VOIDS"}))
        shells.push_back(&f.deref(shape, f.arg(shape, 1, "outer shell"), "outer shell"));
    if (StepFile::is(shape, "BREP_WITH_VOIDS") || StepFile::is_any(shape, {"SHELL_BASED_SURFACE_MODEL",
                                                                           "FACE_BASED_SURFACE_MODEL"}))
        for (const Value& v : f.list(shape, f.arg(shape, StepFile::is(shape, "BREP_WITH_VOIDS") ? 2 : 1, "shells"),
                                     "shells"))
            shells.push_back(&f.deref(shape, v, "shell"));
    std::vector<long long> faces;
    std::set<long long> seen;
    for (const Record* shell : shells) {
        shell = unwrap(shell, "ORIENTED_CLOSED_SHELL", 2);
        shell = unwrap(shell, "ORIENTED_OPEN_SHELL", 2);
        for (const Value& v : f.list(*shell, f.arg(*shell, 1, "faces"), "faces")) {
            const Record* face = unwrap(&f.deref(*shell, v, "face"), "ORIENTED_FACE", 2);
            // A face shared by two shells, or met once plain and once through a wrapper, is
            // counted once. Otherwise it would weigh twice in the layer count.
            if (seen.insert(face->id).second)
                faces.push_back(face->id);
        }
    }
    return faces;
}

/* Edge colours from the curve styles of each EDGE_CURVE, of its curve (or a surface
 * curve's 3D curve), else of the body.  The body's edges are those of its faces' loops in
 * the order the loops first meet them, as read_body makes them; a body with polygon loops
 * has no curves to colour. */
void FileReader::colour_edges(Body& b, const Record& shape, double factor)
{
    // Spares the walk over faces and edges for files without curve styles.
    if (curve_colours.empty())
        return;
    std::vector<const Record*> edges;
    std::set<long long> seen;
    for (long long face_id : faces_of(shape)) {
        const Record& face = *f.exchange.find(face_id);
        for (const Value& bound_ref : f.list(face, f.arg(face, 1, "bounds"), "bounds")) {
            const Record& bound = f.deref(face, bound_ref, "bound");
            const Record& loop = f.deref(bound, f.arg(bound, 1, "loop"), "loop");
            if (StepFile::is(loop, "POLY_LOOP"))
                return;
            if (!StepFile::is(loop, "EDGE_LOOP"))
                continue;
            for (const Value& v : f.list(loop, f.arg(loop, 1, "edges"), "edges")) {
                const Record* e = &f.deref(loop, v, "edge");
                for (int depth = 0; StepFile::is(*e, "ORIENTED_EDGE") && depth < max_reference_depth; ++depth)
                    e = &f.deref(*e, f.arg(*e, 3, "edge element"), "edge element");
                // An edge normally belongs to two faces and is met once in each, possibly through
                // differently oriented wrappers. Keeping the first meeting gives a list in the
                // order in which the body's own edges are expected.
                if (seen.insert(e->id).second)
                    edges.push_back(e);
            }
        }
    }
    // Colours are matched to the body's edges by position, so a different count means that the two
    // lists do not correspond. The body then keeps no edge colours instead of wrong ones. The loop
    // below makes the same decision for single edges by comparing start points.
    if (edges.size() != b.edges.size())
        return;
    const Rgb* of_body = curve_colours.count(shape.id) ? &curve_colours[shape.id] : nullptr;
    std::vector<Rgb> colours(edges.size());
    bool any = false;
    for (size_t k = 0; k < edges.size(); ++k) {
        const Record& ec = *edges[k];
        const Record& start = f.deref(ec, f.arg(ec, 1, "start vertex"), "start vertex");
        const Record& point = f.deref(start, f.arg(start, 1, "point"), "point");
        Point3 p = f.point(point), v = b.vertices[static_cast<size_t>(b.edges[k].first)];
        // An exact comparison, without a tolerance: the coordinates are scaled here with the same
        // factor that body() gave to read_body. One mismatch drops the colours of the whole body,
        // since the pairing by position is then in doubt.
        if (p.x * factor != v.x || p.y * factor != v.y || p.z * factor != v.z)
            return; /* not the edge read_body made here */
        // Sources from the most to the least specific: the edge itself, its curve, then the 3D
        // curve behind a surface curve. The first one with a colour decides, and the body's curve
        // colour fills in where none has one.
        std::vector<long long> owners = {ec.id};
        if (const Record* curve = f.deref_optional(ec, f.arg(ec, 3, "curve"), "curve")) {
            owners.push_back(curve->id);
            if (StepFile::is_any(*curve, {"SURFACE_CURVE", "SEAM_CURVE", "INTERSECTION_CURVE"}))
                if (const Record* c3 = f.deref_optional(*curve, f.arg(*curve, 1, "curve 3d"), "curve 3d"))
                    owners.push_back(c3->id);
        }
        for (long long owner : owners) {
            auto found = curve_colours.find(owner);
            if (found != curve_colours.end()) {
                colours[k] = found->second;
                break;
            }
        }
        if (!colours[k].set && of_body)
            colours[k] = *of_body;
        any = any || colours[k].set;
    }
    // An edge without a colour stays unset in the list. The list is stored just when at least one
    // edge has a colour; the body is left untouched otherwise.
    if (any)
        b.edge_colours = std::move(colours);
}

/* The layer most of a body's faces are on (on a tie, the one met first), -1 for none. */
int FileReader::layer_of_most_faces(const Record& shape)
{
    std::vector<std::pair<int, int>> counted; /* layer, faces on it, in order of meeting */
    for (long long face : faces_of(shape)) {
        auto layer = layers.find(face);
        if (layer == layers.end())
            continue;
        // A linear search keeps the layers in the order they were met, which a map would lose. As
        // std::max_element returns the first of equal maxima, that order settles ties: faces on
        // layers 5, 7, 7, 5 give counts of 2 and 2, and 5 wins.
        auto known = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == layer->second; });
        if (known == counted.end())
            counted.emplace_back(layer->second, 1);
        else
            ++known->second;
    }
    auto most = std::max_element(counted.begin(), counted.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counted.end() ? -1 : most->first;
}

/* A CARTESIAN_TRANSFORMATION_OPERATOR_3D as a matrix; factor converts its origin to metres. */
Matrix FileReader::operator_matrix(const Record& op, double factor)
{
    /* (name, axis1, axis2, local_origin, scale, axis3): axis3 and axis1 fix the frame. */
    Frame frame;
    const Record* axis1 = f.deref_optional(op, f.arg(op, 1, "axis 1"), "axis 1");
    const Record* axis3 = f.deref_optional(op, f.arg(op, 5, "axis 3"), "axis 3");
    frame.z = axis3 ? f.direction(*axis3) : Point3{0, 0, 1};
    Point3 x = axis1 ? f.direction(*axis1) : Point3{1, 0, 0};
    // Takes out of axis 1 the part that lies along axis 3, so that x stands at right angles to z.
    // With z = (0, 0, 1) and axis 1 = (0.6, 0, 0.8), along is 0.8, x becomes (0.6, 0, 0) and then
    // (1, 0, 0) at length 1. If almost nothing is left, the two axes are parallel and give no
    // frame.
    double along = x.x * frame.z.x + x.y * frame.z.y + x.z * frame.z.z;
    x = {x.x - along * frame.z.x, x.y - along * frame.z.y, x.z - along * frame.z.z};
    double norm = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
    if (!(norm > 1e-12))
        f.fail(op, "has axis 1 along axis 3");
    frame.x = {x.x / norm, x.y / norm, x.z / norm};
    // The cross product of z and x completes a right-handed frame. For z = (0, 0, 1) and x = (1,
    // 0, 0) it gives (0, 1, 0).
    frame.y = {frame.z.y * frame.x.z - frame.z.z * frame.x.y, frame.z.z * frame.x.x - frame.z.x * frame.x.z,
               frame.z.x * frame.x.y - frame.z.y * frame.x.x};
    Point3 o = f.point(f.deref_as(op, f.arg(op, 3, "local origin"), "local origin", {"CARTESIAN_POINT"}));
    frame.origin = {o.x * factor, o.y * factor, o.z * factor};
    const Value& scale = f.arg(op, 4, "scale");
    // A scale that is left out counts as 1. Zero or a negative scale is refused; invert_similarity
    // divides by the squared scale, so zero could not be inverted.
    double s = scale.kind == Value::Missing ? 1.0 : f.number(op, scale, "scale");
    if (!(s > 0.0))
        f.fail(op, "has a scale that is not above 0");
    return from_frame(frame, s);
}

Matrix FileReader::transformation(const Record& relationship, const Record& op, const Record& rep1, const Record& rep2)
{
    if (StepFile::is(op, "ITEM_DEFINED_TRANSFORMATION")) {
        const Record& item1 = f.deref_as(op, f.arg(op, 2, "first item"), "first item", {"AXIS2_PLACEMENT_3D"});
        const Record& item2 = f.deref_as(op, f.arg(op, 3, "second item"), "second item", {"AXIS2_PLACEMENT_3D"});
        // Each item is read in the unit of its own representation, so a part in inches can be
        // placed in an assembly in millimetres. Both frames are in metres before they are
        // combined.
        Matrix from = from_frame(read_frame(f, item1, factor_of_rep(rep1)));
        Matrix to = from_frame(read_frame(f, item2, factor_of_rep(rep2)));
        // Carries the first frame onto the second. With plain axes, item 1 at x = 10 mm and item 2
        // at x = 100 mm, a point at 0.01 m goes to 0 and then to 0.1 m.
        return multiply(to, invert_similarity(from));
    }
    // An operator has a single origin, taken in the unit of the second representation, the one the
    // result is expressed in.
    if (StepFile::is(op, "CARTESIAN_TRANSFORMATION_OPERATOR_3D"))
        return operator_matrix(op, factor_of_rep(rep2));
    f.fail(relationship, "its transformation #" + std::to_string(op.id) + " is " + StepFile::type_name(op) +
                             ", not ITEM_DEFINED_TRANSFORMATION");
}

Matrix FileReader::usage_matrix(const Record& usage, const Record& parent, const Record& child)
{
    auto found = relationship_of_usage.find(usage.id);
    if (found == relationship_of_usage.end())
        return identity(); /* no placement given: the component sits at the parent's origin */
    const Record& rr = *found->second;
    // A complex relationship splits its arguments: the two representations are in one part and the
    // transformation is the first argument of another. In the simple form they are all in one
    // list, with the transformation as argument 4.
    const Partial* base = rr.complex ? StepFile::partial(rr, "REPRESENTATION_RELATIONSHIP") : &rr.parts.front();
    const Partial* with = rr.complex ? StepFile::partial(rr, "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION")
                                     : (StepFile::is(rr, "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") ? base : nullptr);
    if (!base || !with)
        f.fail(rr, "places usage #" + std::to_string(usage.id) + " but is not a relationship with a transformation");
    const Record& rep1 = f.deref(rr, f.arg(rr, *base, 2, "first representation"), "first representation");
    const Record& rep2 = f.deref(rr, f.arg(rr, *base, 3, "second representation"), "second representation");
    const Record& op = f.deref(rr, f.arg(rr, *with, rr.complex ? 0 : 4, "transformation"), "transformation");
    /* Exporters differ in which side is the parent: decide by the shapes of the two
     * product definitions, never by position. */
    std::set<long long> child_shapes = shape_closure(child.id), parent_shapes = shape_closure(parent.id);
    Matrix m = transformation(rr, op, rep1, rep2); /* first representation -> second */
    // A representation counts as the child's or the parent's if it is in the closure of that
    // product's shapes, so a link to a related representation is enough. The result has to lead
    // from child to parent, so the matrix is used as it is or inverted; if neither direction fits,
    // placing would be a guess and reading stops.
    if (child_shapes.count(rep1.id) && parent_shapes.count(rep2.id))
        return m;
    if (parent_shapes.count(rep1.id) && child_shapes.count(rep2.id))
        return invert_similarity(m);
    f.fail(rr, "relates #" + std::to_string(rep1.id) + " and #" + std::to_string(rep2.id) +
                   ", which are not the shapes of the two products of usage #" + std::to_string(usage.id) + " (" +
                   product_name(child) + " in " + product_name(parent) + ")");
}

std::vector<int> FileReader::external_roots(const Record& pd)
{
    std::vector<int> roots;
    auto found = documents_of_pd.find(pd.id);
    if (found == documents_of_pd.end())
        return roots;
    // A product definition can have several documents, such as a drawing beside its geometry. The
    // filter below picks those that hold geometry: by the marked external definitions if the file
    // has any, otherwise by the file name's ending.
    for (const auto& [reference, document] : found->second) {
        std::string name = f.text(*document, f.arg(*document, 0, "id"), "id");
        if (name.empty())
            name = f.text(*document, f.arg(*document, 1, "name"), "name");
        bool geometry = external_definitions.empty()
                            ? ends_with_ignoring_case(name, ".stp") || ends_with_ignoring_case(name, ".step") ||
                                  ends_with_ignoring_case(name, ".ste") || ends_with_ignoring_case(name, ".p21")
                            : external_definitions.count(document->id) > 0;
        if (!geometry)
            continue;
        // Folders written into the name are dropped, with either kind of slash, since they
        // describe the machine that wrote the file. "C:\parts\bolt.stp" becomes "bolt.stp" and is
        // looked for beside the current file. A name ending in a slash leaves nothing and is
        // refused.
        size_t slash = name.find_last_of("/\\");
        std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (base.empty() || base == "." || base == "..")
            f.fail(*document, "names no file");
        std::string what = "product definition #" + std::to_string(pd.id) + " (" + product_name(pd) +
                           ") is kept in the file " + base;
        if (f.folder.empty())
            f.fail(*reference, what + ", which cannot be read when the STEP text is given in memory");
        namespace fs = std::filesystem;
        fs::path path = fs::path(f.folder) / base;
        std::error_code ec;
        if (!fs::exists(path, ec)) { /* exporters do not always keep the case of the name */
            // Takes the first entry of the folder whose name matches without regard to case. An
            // error while listing just ends the loop; the test after it then reports the file as
            // not found.
            for (fs::directory_iterator it(f.folder, ec), end; !ec && it != end; it.increment(ec))
                if (lower(it->path().filename().string()) == lower(base)) {
                    path = it->path();
                    break;
                }
        }
        if (!fs::exists(path, ec))
            f.fail(*reference, what + ", which is missing from " + f.folder);
        for (int root : loader.read_path(path.string())) /* one file may be named by several documents */
            if (std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
    }
    return roots;
}

/* The solids and surface models among the items of a product's (or a mapped
 * representation's) shapes become its bodies; its MAPPED_ITEMs are gathered. */
void FileReader::own_shapes(Component& c, const std::set<long long>& reps,
                            std::vector<std::pair<const Record*, const Record*>>& mapped)
{
    // One item can be listed by several linked representations. The set spans the whole call, so
    // it adds one body or one placement to the component.
    std::set<long long> seen;
    for (long long rep_id : reps) {
        // The ids come out of rep_closure, and gather() found the records behind them, so the
        // lookup succeeds. The items were not followed before now, which is why a bad reference
        // among them is reported here.
        const Record* rep = f.exchange.find(rep_id);
        for (const Value& item : rep_items(*rep)) {
            const Record* shape = item.kind == Value::Ref ? f.exchange.find(item.ref) : nullptr;
            if (!shape)
                f.fail(*rep, item.kind == Value::Ref ? "an item refers to #" + std::to_string(item.ref) + ", which is not in the file"
                                                    : "an item is not a reference to a record");
            if (!seen.insert(shape->id).second)
                continue;
            if (is_shape(*shape))
                c.bodies.push_back(body(*shape, *rep));
            else if (StepFile::is(*shape, "MAPPED_ITEM"))
                mapped.emplace_back(shape, rep);
        }
    }
}

/* What a MAPPED_ITEM places: its representation map's representation, carried from the
 * map's origin (in that representation's unit) onto the item's target (in the unit of
 * the representation holding the item). */
const Record& FileReader::representation_map(const Record& item)
{
    // The part is used without a test, so an item passed in must be a MAPPED_ITEM. The callers
    // make sure of that by type or by taking the item from what own_shapes gathered.
    const Partial& part = *StepFile::partial(item, "MAPPED_ITEM");
    size_t o = item.complex ? 0 : 1; /* the simple form starts with the item's name */
    return f.deref_as(item, f.arg(item, part, o, "mapping source"), "mapping source", {"REPRESENTATION_MAP"});
}

// Returns the matrix and hands back, through its last parameter, the representation being placed.
// That pointer is set before the matrix is put together, because the origin's unit is that of the
// mapped representation while the target's unit is that of the one holding the item.
Matrix FileReader::mapping(const Record& item, const Record& rep, const Record** mapped)
{
    const Partial& part = *StepFile::partial(item, "MAPPED_ITEM");
    size_t o = item.complex ? 0 : 1;
    const Record& map = representation_map(item);
    const Record& origin = f.deref_as(map, f.arg(map, 0, "mapping origin"), "mapping origin", {"AXIS2_PLACEMENT_3D"});
    *mapped = &f.deref(map, f.arg(map, 1, "mapped representation"), "mapped representation");
    const Record& target = f.deref_as(item, f.arg(item, part, o + 1, "mapping target"), "mapping target",
                                      {"AXIS2_PLACEMENT_3D", "CARTESIAN_TRANSFORMATION_OPERATOR_3D"});
    Matrix to = StepFile::is(target, "AXIS2_PLACEMENT_3D") ? from_frame(read_frame(f, target, factor_of_rep(rep)))
                                                           : operator_matrix(target, factor_of_rep(rep));
    return multiply(to, invert_similarity(from_frame(read_frame(f, origin, factor_of_rep(**mapped)))));
}

/* A usage without a placing relationship may be placed by a MAPPED_ITEM instead: one in a
 * shape given to the usage itself, else one of the parent's own items that maps the
 * child's shape (each such item places one usage).  Identity when there is neither. */
Matrix FileReader::mapped_placement(const Record& usage, const Record& child,
                                    const std::vector<std::pair<const Record*, const Record*>>& own,
                                    std::set<long long>& claimed)
{
    std::set<long long> child_shapes = shape_closure(child.id);
    const Record* source = nullptr;
    auto given = occurrence_reps.find(usage.id);
    // The shapes given to the usage itself come first, as they speak about this very usage. The
    // first mapped item found there decides, and it is an error if it maps something other than
    // the child's shape.
    if (given != occurrence_reps.end())
        for (long long rep_id : given->second) {
            const Record& rep = *f.exchange.find(rep_id);
            for (const Value& item : rep_items(rep)) {
                const Record* mapped = item.kind == Value::Ref ? f.exchange.find(item.ref) : nullptr;
                if (!mapped || !StepFile::is(*mapped, "MAPPED_ITEM"))
                    continue;
                Matrix m = mapping(*mapped, rep, &source);
                if (!child_shapes.count(source->id))
                    f.fail(*mapped, "places #" + std::to_string(source->id) + " for usage #" + std::to_string(usage.id) +
                                        ", which is not the shape of " + product_name(child));
                return m;
            }
        }
    for (const auto& [item, rep] : own) {
        // A claimed item is passed over so that two usages of one part get two positions. With
        // items A and B both mapping a bolt, the first usage takes A and the second takes B.
        if (claimed.count(item->id))
            continue;
        Matrix m = mapping(*item, *rep, &source);
        if (child_shapes.count(source->id)) {
            claimed.insert(item->id);
            return m;
        }
    }
    return identity(); /* no placement given: the component sits at the parent's origin */
}

/* An instance of the representation a MAPPED_ITEM maps, named after the item, else after
 * that representation. */
Usage FileReader::mapped_usage(const Record& item, const Record& rep)
{
    // The pointer is filled in by mapping(), so that call has to come before the name and the
    // child are worked out.
    const Record* source = nullptr;
    Usage u;
    u.file = f.label;
    u.record = item.id;
    set_matrix(u, mapping(item, rep, &source));
    // In a complex item the name belongs to the REPRESENTATION_ITEM part; in a simple one it is
    // the first argument. A complex item without that part counts as nameless and takes the
    // representation's name.
    const Partial* named = item.complex ? StepFile::partial(item, "REPRESENTATION_ITEM") : &item.parts.front();
    u.name = named ? f.text(item, f.arg(item, *named, 0, "name"), "name") : std::string();
    if (u.name.empty()) {
        const Partial* rep_part = source->complex ? StepFile::partial(*source, "REPRESENTATION") : &source->parts.front();
        if (rep_part)
            u.name = f.text(*source, f.arg(*source, *rep_part, 0, "name"), "name");
    }
    u.child = rep_component(*source, u.name);
    return u;
}

/* A representation that a product instances through MAPPED_ITEMs, as a component of its
 * own: its bodies and its own mapped items, made once however often it is mapped. */
int FileReader::rep_component(const Record& mapped, const std::string& name)
{
    // The stored index is returned whatever name is asked for, so the component keeps the name
    // given by the first item that mapped it. Other instances carry their own names in their
    // usages.
    auto built = component_of_rep.find(mapped.id);
    if (built != component_of_rep.end())
        return built->second;
    if (building_reps.count(mapped.id))
        f.fail(mapped, "is mapped into itself (a cycle of representation maps)");
    if (building_reps.size() >= static_cast<size_t>(max_assembly_depth))
        f.fail(mapped, "representation maps are nested deeper than " + std::to_string(max_assembly_depth) + " levels");
    // Marked before the mapped items are followed, since mapped_usage comes back here for the
    // nested representations. It is taken out once they are done, so a representation mapped twice
    // side by side is not mistaken for a cycle.
    building_reps.insert(mapped.id);
    Component c;
    c.file = f.label;
    c.record = mapped.id;
    c.product_name = name;
    std::vector<std::pair<const Record*, const Record*>> inner;
    own_shapes(c, rep_closure({mapped.id}), inner);
    for (const auto& [item, rep] : inner)
        c.usages.push_back(mapped_usage(*item, *rep));
    building_reps.erase(mapped.id);
    // The index is taken after the nested components are made, because each of them appends to the
    // same list. A component built from representations therefore stands after those it uses.
    int index = static_cast<int>(loader.model.components.size());
    loader.model.components.push_back(std::move(c));
    component_of_rep[mapped.id] = index;
    return index;
}

int FileReader::component(const Record& pd)
{
    auto built = component_of_pd.find(pd.id);
    if (built != component_of_pd.end())
        return built->second;
    // Marks the definition while its children are built; a child found in this set would contain
    // itself.
    building.insert(pd.id);
    Component c;
    c.file = f.label;
    c.record = pd.id;
    c.product_name = product_name(pd);
    std::vector<std::pair<const Record*, const Record*>> mapped; /* (MAPPED_ITEM, its representation) */
    own_shapes(c, shape_closure(pd.id), mapped);
    std::set<long long> claimed; /* mapped items that place a usage */
    auto usages = usages_of_pd.find(pd.id);
    if (usages != usages_of_pd.end()) {
        for (const Record* usage : usages->second) {
            const Record& child = f.deref(*usage, f.arg(*usage, 4, "related product definition"), "related product definition");
            if (building.count(child.id))
                f.fail(*usage, "places " + product_name(child) + " inside itself (a cycle of sub-assemblies)");
            Usage u;
            u.file = f.label;
            u.record = usage->id;
            // Builds the child first and appends it to the model before this component. The
            // component stays in a local variable until then, so growth of the list cannot move it
            // during the recursion.
            u.child = component(child);
            u.name = product_name(child);
            // A placing relationship goes before mapped items. The mapped items that place a usage
            // are noted in claimed, so that the loop after this one does not place the same shape
            // again.
            set_matrix(u, relationship_of_usage.count(usage->id) ? usage_matrix(*usage, pd, child)
                                                                 : mapped_placement(*usage, child, mapped, claimed));
            c.usages.push_back(u);
        }
    }
    for (const auto& [item, rep] : mapped)
        if (!claimed.count(item->id)) /* the product instances a representation of its own */
            c.usages.push_back(mapped_usage(*item, *rep));
    std::vector<int> external = external_roots(pd);
    building.erase(pd.id);
    int index;
    // A definition that merely points at a sibling file with one root adds nothing, so that root's
    // index is used directly and no wrapping component is made. With own bodies, own usages or
    // several roots, the sibling's products become usages of this component instead.
    if (external.size() == 1 && c.bodies.empty() && c.usages.empty()) {
        index = external.front(); /* the sibling file's product stands for this one */
    } else {
        for (int root : external) {
            Usage u;
            u.file = f.label;
            u.record = pd.id;
            u.child = root;
            u.name = loader.model.components[static_cast<size_t>(root)].product_name;
            c.usages.push_back(u);
        }
        index = static_cast<int>(loader.model.components.size());
        loader.model.components.push_back(std::move(c));
    }
    // Stored for both outcomes, so later usages of this definition find the sibling's component
    // too.
    component_of_pd[pd.id] = index;
    return index;
}

/* A cycle of usages leaves no product unused, so it is looked for before the roots. */
void FileReader::refuse_usage_cycles()
{
    std::map<long long, int> state; /* 1 on the walk, 2 done */
    // A depth-first walk over the usages. Meeting a definition that is still on the walk (state 1)
    // closes a cycle; one that is done (state 2) needs no second visit, which keeps shared parts
    // from being walked again. The lookup in state creates a missing entry as 0, meaning not yet
    // visited.
    std::function<void(long long, const Record*, int)> walk = [&](long long pd, const Record* via, int depth) {
        // At the start of a walk there is no usage to report, so via is null; the depth is 0 then
        // and this test does not use it.
        if (depth > max_assembly_depth)
            f.fail(*via, "sub-assemblies are nested deeper than " + std::to_string(max_assembly_depth) + " levels");
        state[pd] = 1;
        auto usages = usages_of_pd.find(pd);
        if (usages != usages_of_pd.end())
            for (const Record* usage : usages->second) {
                long long child = f.arg(*usage, 4, "related product definition").ref;
                if (state[child] == 1)
                    f.fail(*usage, "places " + product_name(*f.exchange.find(child)) +
                                       " inside itself (a cycle of sub-assemblies)");
                if (state[child] == 0)
                    walk(child, usage, depth + 1);
            }
        state[pd] = 2;
    };
    for (const auto& entry : usages_of_pd)
        if (state[entry.first] == 0)
            walk(entry.first, nullptr, 0);
}

std::vector<int> FileReader::read_roots()
{
    // If A uses B and B uses A, both are in used_pds and neither would be a root, so the file
    // would seem to be empty. Checking first gives a message that names the cycle, and it lets
    // component() recurse without running on for ever.
    refuse_usage_cycles();
    std::vector<int> roots;
    bool any_definition = false;
    for (const Record& r : f.exchange.records) {
        if (!is_product_definition(r))
            continue;
        any_definition = true;
        // A definition that something else uses gets built through its parent, so just the unused
        // ones are candidates for roots.
        if (used_pds.count(r.id))
            continue;
        std::set<long long> shapes = shape_closure(r.id);
        if (std::any_of(shapes.begin(), shapes.end(), [&](long long rep) { return mapped_reps.count(rep) > 0; }))
            continue; /* instanced through another product's representation map */
        // Usages or documents are enough to make a definition worth building. Otherwise its shapes
        // are searched for a solid, a surface model or a mapped item, without reading any
        // geometry.
        bool content = usages_of_pd.count(r.id) || documents_of_pd.count(r.id);
        if (!content)
            for (long long rep_id : shape_closure(r.id))
                for (const Value& item : rep_items(*f.exchange.find(rep_id))) {
                    const Record* shape = item.kind == Value::Ref ? f.exchange.find(item.ref) : nullptr;
                    content = content || (shape && (is_shape(*shape) || StepFile::is(*shape, "MAPPED_ITEM")));
                }
        if (!content)
            continue; /* a material, a document or a drawing: nothing to place */
        int index = component(r);
        const Component& made = loader.model.components[static_cast<size_t>(index)];
        // Content can still come to nothing, for instance when the attached documents hold no
        // geometry. Such a component stays in the model but is not made a root.
        if (!made.bodies.empty() || !made.usages.empty())
            roots.push_back(index);
    }
    // Tests for product definitions, not for roots: a file that has definitions but nothing to
    // place gives an empty list of roots and does not fall back on loose shapes.
    if (!any_definition) {
        /* Shapes without a product: one nameless component holding every solid and surface model. */
        Component c;
        c.file = f.label;
        for (const Record& rep : f.exchange.records) {
            bool representation = rep.complex ? StepFile::partial(rep, "REPRESENTATION") != nullptr
                                              : StepFile::is_any(rep, {"SHAPE_REPRESENTATION",
                                                                       "ADVANCED_BREP_SHAPE_REPRESENTATION",
                                                                       "MANIFOLD_SURFACE_SHAPE_REPRESENTATION",
                                                                       "FACETED_BREP_SHAPE_REPRESENTATION"});
            if (!representation)
                continue;
            for (const Value& item : rep_items(rep)) {
                const Record* shape = item.kind == Value::Ref ? f.exchange.find(item.ref) : nullptr;
                // A shape that an earlier representation already listed is skipped, so it is added
                // to the component once.
                if (shape && is_shape(*shape) && !body_of_shape.count(shape->id))
                    c.bodies.push_back(body(*shape, rep));
            }
        }
        if (!c.bodies.empty()) {
            roots.push_back(static_cast<int>(loader.model.components.size()));
            loader.model.components.push_back(std::move(c));
        }
    }
    return roots;
}

// The one place where failures become an error text. The model is emptied at the start and again
// after a failure, so the caller gets a complete model or an empty one, never half of one. On
// success the error text is left as it was.
bool run(Model& model, std::string& error, const std::function<std::vector<int>(Loader&)>& read)
{
    model = Model();
    Loader loader(model);
    try {
        model.roots = read(loader);
        return true;
    } catch (const ReadFailure& failure) {
        error = failure.message;
    } catch (const std::bad_alloc&) {
        error = "out of memory while reading the STEP file";
    } catch (const std::exception& e) {
        error = std::string("the STEP file cannot be read: ") + e.what();
    }
    model = Model();
    return false;
}

} // namespace

bool read_step_file(const std::string& native_path, Model& model, std::string& error)
{
    return run(model, error, [&](Loader& loader) { return loader.read_path(native_path); });
}

bool read_step_text(const std::string& text, const std::string& label, Model& model, std::string& error)
{
    // The empty folder marks text held in memory. A product kept in a sibling file then fails with
    // a message saying so, since there is no folder to look in.
    return run(model, error, [&](Loader& loader) { return loader.read_text(text, label, std::string()); });
}

} // namespace stepread
