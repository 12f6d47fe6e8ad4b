/* The exchange-structure parser of the reader's STEP module: the clear-text encoding of
 * ISO 10303-21 (HEADER and DATA sections, simple and complex entity instances, every
 * kind of parameter), turned into records that the entity reader walks.
 *
 * It reads from memory and never raises: any byte sequence either parses or yields one
 * problem that names the line, the record and what is wrong.  Nesting of lists and typed
 * parameters is bounded, so a hostile file cannot exhaust the stack. */
#ifndef BVPROE_STEP_STEP_PARSER_H
#define BVPROE_STEP_STEP_PARSER_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform_export.h"

namespace stepread {

/* One parameter.  Integer and Real keep their number in `number`; String keeps the
 * decoded text (UTF-8), Enum the name between the dots, Binary the hex digits, Typed the
 * type name with its one argument in items[0]. */
struct Value {
    enum Kind { Missing, Derived, Integer, Real, String, Enum, Binary, Ref, List, Typed };
    Kind kind = Missing;
    double number = 0.0;
    long long ref = 0;
    std::string text;
    std::vector<Value> items;
};

/* One entity type with its own arguments.  A simple record has one; a complex record
 * "(A(...) B(...))" has one per partial entity, in the file's order. */
struct Partial {
    std::string type;
    std::vector<Value> args;
};

struct Record {
    long long id = 0; /* 0 for header entities */
    int line = 0;     /* where the record starts */
    bool complex = false;
    std::vector<Partial> parts;
};

struct Exchange {
    std::vector<Record> header;
    std::vector<Record> records; /* data records in the file's order */
    std::unordered_map<long long, size_t> index; /* record id -> position in records */

    BVPROE_EXPORT const Record* find(long long id) const;
};

struct ParseProblem {
    int line = 0;
    long long record = 0; /* the record being read, 0 outside one */
    std::string what;
};

/* Deepest nesting of lists and typed parameters inside one argument list. */
constexpr int max_parameter_depth = 64;

/* Parses a whole exchange structure.  True with out filled; false with the first
 * problem (out is then incomplete and should be dropped). */
BVPROE_EXPORT bool parse_exchange(const char* data, size_t size, Exchange& out, ParseProblem& problem);

/* "<file>, line 12, record #40: <what>" (the record part left out when there is none). */
BVPROE_EXPORT std::string describe_parse_problem(const std::string& file, const ParseProblem& problem);

/* Whether the text opens an exchange structure: "ISO-10303-21;" after optional
 * white space, a UTF-8 byte order mark and comments. */
BVPROE_EXPORT bool opens_exchange_structure(const char* data, size_t size);

} // namespace stepread

#endif
