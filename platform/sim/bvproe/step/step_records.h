/* Checked access to the records of one parsed STEP file, shared by the structure reader
 * (step_model.cpp) and the geometry reader (step_geometry.cpp): following references,
 * taking arguments of the expected kind, testing entity types, and the one way of
 * failing, which names the file, the record and what is wrong.  Private to the module. */
#ifndef BVPROE_STEP_STEP_RECORDS_H
#define BVPROE_STEP_STEP_RECORDS_H

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "step_model.h"
#include "step_parser.h"

namespace stepread {

/* A problem found while reading entities; carries the whole message. */
struct ReadFailure {
    std::string message;
};

/* Deepest chain of references followed through curves, units and oriented entities. */
constexpr int max_reference_depth = 32;
/* Deepest nesting of sub-assemblies, and of files referring to sibling files. */
constexpr int max_assembly_depth = 256;
constexpr size_t max_file_depth = 64;

struct StepFile {
    std::string label; /* as named in messages */
    std::string folder; /* native folder of the file, empty when read from memory */
    Exchange exchange;
    std::map<std::string, std::vector<const Record*>> by_type; /* every partial type -> records */

    [[noreturn]] void fail(const Record& record, const std::string& what) const;
    [[noreturn]] void fail_file(const std::string& what) const;

    /* The first entity type of a record (a complex record lists its partial types). */
    static std::string type_name(const Record& record);
    static bool is(const Record& record, const char* type);
    static bool is_any(const Record& record, std::initializer_list<const char*> types);
    /* The partial of that type (a simple record's only one when it is of that type). */
    static const Partial* partial(const Record& record, const char* type);

    const std::vector<const Record*>& all(const char* type) const;

    /* Argument `index` of the partial; fails when there are fewer. */
    const Value& arg(const Record& record, const Partial& part, size_t index, const char* role) const;
    const Value& arg(const Record& record, size_t index, const char* role) const
    {
        return arg(record, record.parts.front(), index, role);
    }
    const Record& deref(const Record& from, const Value& value, const char* role) const;
    /* deref, then the target must be of one of the types. */
    const Record& deref_as(const Record& from, const Value& value, const char* role,
                           std::initializer_list<const char*> types) const;
    /* nullptr for $ (and for a reference that cannot be followed when lenient) */
    const Record* deref_optional(const Record& from, const Value& value, const char* role) const;
    double number(const Record& from, const Value& value, const char* role) const;
    std::string text(const Record& from, const Value& value, const char* role) const; /* $ gives "" */
    bool logical(const Record& from, const Value& value, const char* role) const;
    const std::vector<Value>& list(const Record& from, const Value& value, const char* role) const;
    Point3 point(const Record& cartesian_point) const;   /* CARTESIAN_POINT, as written */
    Point3 direction(const Record& direction) const;     /* DIRECTION, normalised */
};

/* An AXIS2_PLACEMENT_3D as an orthonormal frame, its origin converted by factor. */
struct Frame {
    Point3 origin, x, y, z;
};
Frame read_frame(const StepFile& file, const Record& placement, double factor);

/* Builds one body from a solid or surface-model record; `factor` converts the file's
 * lengths to metres, `angle` its plane angles to radians.  Colours and layers are
 * filled by the caller. */
Body read_body(const StepFile& file, const Record& shape, double factor, double angle,
               const std::map<long long, Rgb>& colours);
/* Radians per plane angle unit of a representation's context (1 when it names none). */
double angle_factor(const StepFile& file, const Record& representation);

} // namespace stepread

#endif
