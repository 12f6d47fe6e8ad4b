/* The exchange-structure parser: a hand-written scanner over the bytes of a STEP file,
 * producing the records of its HEADER and DATA sections.  Problems are raised inside as
 * one exception type and come out of parse_exchange as a false result. */
#include "step_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>

namespace stepread {

// The index is searched with find, not [], so an unknown id gives a null pointer and adds no
// entry. Header entities are not indexed. The pointer leads into records and holds only while that
// vector is neither grown nor replaced.
const Record* Exchange::find(long long id) const
{
    auto found = index.find(id);
    return found == index.end() ? nullptr : &records[found->second];
}

namespace {

// Carries the message alone; parse_exchange adds the line from the scanner and the record number
// from current when it catches this.
struct Failure {
    std::string what;
};

// Plain ASCII ranges, independent of the locale; a byte above 0x7F is never a letter here.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Adds one well-formed UTF-8 sequence per call: surrogate halves and codes above 0x10FFFF have no
// UTF-8 form and go out as U+FFFD instead.
void append_utf8(std::string& out, uint32_t code)
{
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // Two bytes, for example 0xC4: the top bits 3 give 0xC3 and the low six bits 4 give 0x84.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Four bytes, for example 0x1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Makes a byte fit for an error message: printable ASCII is quoted, while a space, a control byte
// or a byte above 0x7E is written in hex, so a tab reads "byte 0x09".
std::string shown(char c)
{
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + c + "'";
    static const char digits[] = "0123456789ABCDEF";
    // The unsigned form is needed because a negative char shifted right would index before the
    // digit table.
    unsigned char u = static_cast<unsigned char>(c);
    return std::string("byte 0x") + digits[u >> 4] + digits[u & 15];
}

// Holds one forward position over bytes it does not own, so the buffer must outlive it. It needs
// no terminating zero: reads are checked against end_. Tokens are consumed as they are recognised,
// and line_ moves only where a newline is passed, in skip_space and string_text.
class Scanner {
public:
    Scanner(const char* data, size_t size) : p_(data), end_(data + size) {}

    int line() const { return line_; }

    // The position is left where the trouble was found, so line() still tells the right line after
    // the exception is caught.
    [[noreturn]] void fail(const std::string& what) const { throw Failure{what}; }

    bool at_end() { return p_ >= end_; }

    /* White space and comments. */
    void skip_space()
    {
        while (p_ < end_) {
            char c = *p_;
            if (c == '\n') {
                ++line_;
                ++p_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++p_;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '*') {
                // Kept because line_ moves on while the end is searched for; the message should
                // name the opening line.
                int opened_at = line_;
                p_ += 2;
                for (;;) {
                    if (p_ + 1 >= end_)
                        fail("comment opened on line " + std::to_string(opened_at) + " is not closed");
                    if (*p_ == '*' && p_[1] == '/') {
                        p_ += 2;
                        break;
                    }
                    if (*p_ == '\n')
                        ++line_;
                    ++p_;
                }
            } else {
                return;
            }
        }
    }

    // Leaves the position on the next token without taking it. The '\0' for the end of input looks
    // the same as a zero byte in the data, so callers that must tell them apart also test the
    // position or at_end().
    char peek()
    {
        skip_space();
        return p_ < end_ ? *p_ : '\0';
    }

    // The where text is only used in the message, so callers pass "" after a peek has already
    // settled that the character is there.
    void expect(char c, const char* where)
    {
        skip_space();
        if (p_ >= end_)
            fail(std::string("the file ends where '") + c + "' is expected " + where);
        if (*p_ != c)
            fail(std::string("expected '") + c + "' " + where + ", found " + shown(*p_));
        ++p_;
    }

    /* A keyword, upper-cased; '-' is allowed for the ISO-10303-21 markers. */
    std::string keyword(const char* where)
    {
        skip_space();
        if (p_ >= end_)
            fail(std::string("the file ends where a keyword is expected ") + where);
        const char* start = p_;
        // The '!' of a user-defined keyword stays part of the word, so "!abc" comes back as "!ABC"
        // and cannot match a standard name.
        if (*p_ == '!')
            ++p_;
        if (p_ >= end_ || !(is_letter(*p_) || *p_ == '_'))
            fail(std::string("expected a keyword ") + where + ", found " + shown(*start));
        std::string word;
        if (*start == '!')
            word += '!';
        // Taking '-' and digits lets END-ISO-10303-21 come back as one word that whole_file can
        // compare in a single step.
        while (p_ < end_ && (is_letter(*p_) || is_digit(*p_) || *p_ == '_' || *p_ == '-'))
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p_++)));
        return word;
    }

    // Fills out up to and including the matching ')'. It and value() call each other, and depth
    // counts the lists and typed parameters open around this one; entity_body starts at 0.
    void parameters(std::vector<Value>& out, int depth)
    {
        /* '(' already taken */
        if (peek() == ')') {
            ++p_;
            return;
        }
        for (;;) {
            // The value is built in place. The reference stays good through the recursion because
            // nested parameters grow v.items, not this vector.
            out.emplace_back();
            value(out.back(), depth);
            char c = peek();
            // A comma must be followed by another value: in "(1,)" the next round meets ')' in
            // value() and fails.
            if (c == ',') {
                ++p_;
                continue;
            }
            if (c == ')') {
                ++p_;
                return;
            }
            if (p_ >= end_)
                fail("the file ends inside a parameter list");
            fail("expected ',' or ')' in a parameter list, found " + shown(c));
        }
    }

private:
    // The first character settles the kind, and v must be fresh, since text is appended and not
    // replaced. On return the position is just behind the parameter.
    void value(Value& v, int depth)
    {
        char c = peek();
        if (p_ >= end_)
            fail("the file ends where a parameter is expected");
        if (c == '$') {
            ++p_;
            v.kind = Value::Missing;
        } else if (c == '*') {
            ++p_;
            v.kind = Value::Derived;
        } else if (c == '#') {
            ++p_;
            v.kind = Value::Ref;
            v.ref = instance_number();
        } else if (c == '\'') {
            ++p_;
            v.kind = Value::String;
            string_text(v.text);
        } else if (c == '"') {
            ++p_;
            v.kind = Value::Binary;
            while (p_ < end_ && *p_ != '"') {
                if (hex_value(*p_) < 0)
                    fail("binary parameter holds " + shown(*p_) + ", not a hex digit");
                v.text += *p_++;
            }
            if (p_ >= end_)
                fail("binary parameter is not closed");
            ++p_;
        } else if (c == '.' && p_ + 1 < end_ && (is_letter(p_[1]) || p_[1] == '_')) {
            ++p_;
            v.kind = Value::Enum;
            while (p_ < end_ && (is_letter(*p_) || is_digit(*p_) || *p_ == '_'))
                v.text += static_cast<char>(std::toupper(static_cast<unsigned char>(*p_++)));
            if (p_ >= end_ || *p_ != '.')
                fail("enumeration ." + v.text + " is not closed by '.'");
            ++p_;
        } else if (c == '(') {
            ++p_;
            // Lists and typed parameters share one limit: with a maximum of 64, the 64th nested
            // level is read and the 65th fails before recursing, which bounds the stack used.
            if (depth + 1 > max_parameter_depth)
                fail("parameters nested deeper than " + std::to_string(max_parameter_depth) + " levels");
            v.kind = Value::List;
            parameters(v.items, depth + 1);
        } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            number(v);
        } else if (is_letter(c) || c == '_' || c == '!') {
            v.kind = Value::Typed;
            // The type name goes into text and its argument into items, so LENGTH_MEASURE(2.5)
            // gives that name with the Real 2.5 in items[0].
            v.text = keyword("as a parameter type");
            expect('(', ("after the parameter type " + v.text).c_str());
            if (depth + 1 > max_parameter_depth)
                fail("parameters nested deeper than " + std::to_string(max_parameter_depth) + " levels");
            parameters(v.items, depth + 1);
            // The count is checked here so that users of a Typed value can rely on items[0]; both
            // "T()" and "T(1,2)" fail.
            if (v.items.size() != 1)
                fail("typed parameter " + v.text + " holds " + std::to_string(v.items.size()) +
                     " values, not one");
        } else {
            fail("unexpected " + shown(c) + " where a parameter is expected");
        }
    }

    // First walks the token to find its extent and kind, then converts exactly that range. A point
    // or an exponent makes it Real, so "5" is Integer while "5." and "5E0" are Real.
    void number(Value& v)
    {
        const char* start = p_;
        if (*p_ == '+' || *p_ == '-')
            ++p_;
        bool digits = false, real = false;
        while (p_ < end_ && is_digit(*p_)) {
            ++p_;
            digits = true;
        }
        if (p_ < end_ && *p_ == '.') {
            real = true;
            ++p_;
            while (p_ < end_ && is_digit(*p_)) {
                ++p_;
                digits = true;
            }
        }
        // At least one digit is needed on either side of the point: "1." and ".5" pass, "+" and
        // "-." do not.
        if (!digits)
            fail("malformed number '" + std::string(start, p_) + "'");
        if (p_ < end_ && (*p_ == 'E' || *p_ == 'e')) {
            real = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ >= end_ || !is_digit(*p_))
                fail("malformed exponent in number '" + std::string(start, p_) + "'");
            while (p_ < end_ && is_digit(*p_))
                ++p_;
        }
        // from_chars accepts a leading '-' but not a leading '+', so the plus is stepped over.
        const char* from = *start == '+' ? start + 1 : start;
        double parsed = 0.0;
        auto result = std::from_chars(from, p_, parsed, std::chars_format::general);
        // The conversion must also end exactly at p_; otherwise part of the token would be dropped
        // without notice.
        if (result.ec != std::errc() || result.ptr != p_ || !std::isfinite(parsed))
            fail("number '" + std::string(start, p_) + "' is out of range");
        v.kind = real ? Value::Real : Value::Integer;
        v.number = parsed;
    }

    // Starts behind the opening quote and stops behind the closing one. Ordinary bytes are copied
    // unchanged; quotes, line ends and backslashes get special handling.
    void string_text(std::string& out)
    {
        int opened_at = line_;
        for (;;) {
            if (p_ >= end_)
                fail("string opened on line " + std::to_string(opened_at) + " is not closed");
            char c = *p_++;
            if (c == '\'') {
                // A doubled quote stands for one quote in the text, so 'it''s' yields it's; a
                // quote followed by anything else, or by the end of input, closes the string.
                if (p_ < end_ && *p_ == '\'') {
                    out += '\'';
                    ++p_;
                    continue;
                }
                return;
            }
            if (c == '\n') {
                ++line_; /* a line break inside a string is a layout break, not text */
                continue;
            }
            if (c == '\r')
                continue;
            if (c == '\\') {
                escape(out);
                continue;
            }
            out += c;
        }
    }

    // Compares without moving the position, and a match cut short by the end of input counts as no
    // match.
    bool next_is(const char* text)
    {
        const char* q = p_;
        for (; *text; ++text, ++q)
            if (q >= end_ || *q != *text)
                return false;
        return true;
    }

    // Takes exactly count digits, high digit first. The callers ask for 2, 4 or 8, so the result
    // fits in 32 bits without overflow.
    uint32_t hex_digits(int count, const char* what)
    {
        uint32_t code = 0;
        for (int i = 0; i < count; ++i) {
            int digit = p_ < end_ ? hex_value(*p_) : -1;
            if (digit < 0)
                fail(std::string("malformed ") + what + " in a string");
            code = code * 16 + static_cast<uint32_t>(digit);
            ++p_;
        }
        return code;
    }

    /* After a backslash inside a string. */
    void escape(std::string& out)
    {
        if (next_is("\\")) {
            ++p_;
            out += '\\';
        } else if (next_is("X\\")) {
            // A single byte in hex whose value is used directly as the code point: \X\C4 becomes
            // U+00C4.
            p_ += 2;
            append_utf8(out, hex_digits(2, "\\X\\ encoding"));
        } else if (next_is("X2\\") || next_is("X4\\")) {
            // The digit must be read before the position moves past it. X2 packs four hex digits
            // per code unit, X4 eight.
            int width = p_[1] == '2' ? 4 : 8;
            const char* what = width == 4 ? "\\X2\\ encoding" : "\\X4\\ encoding";
            p_ += 3;
            // A high half waits here until the next unit shows whether it is completed; 0 means
            // none is waiting, which no surrogate can equal.
            uint32_t high_surrogate = 0;
            for (;;) {
                if (next_is("\\X0\\")) {
                    p_ += 4;
                    break;
                }
                uint32_t code = hex_digits(width, what);
                bool low = code >= 0xDC00 && code <= 0xDFFF;
                if (high_surrogate && width == 4 && low) {
                    // For D83D DE00 the halves leave 0x3D and 0x200, so the sum is 0x10000 +
                    // 0xF400 + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((high_surrogate - 0xD800) << 10) + (code - 0xDC00));
                    high_surrogate = 0;
                    continue;
                }
                if (high_surrogate)
                    append_utf8(out, 0xFFFD); /* a high half without its low half */
                high_surrogate = 0;
                // A lone low half is not held back: append_utf8 turns it into U+FFFD, as it does a
                // surrogate written with X4.
                if (width == 4 && code >= 0xD800 && code <= 0xDBFF)
                    high_surrogate = code;
                else
                    append_utf8(out, code);
            }
            // The run ended while a high half was still waiting, so its replacement is written
            // now.
            if (high_surrogate)
                append_utf8(out, 0xFFFD);
        } else if (next_is("S\\") && p_ + 2 < end_) {
            p_ += 2;
            append_utf8(out, static_cast<unsigned char>(*p_++) + 128u);
        } else if (p_ + 2 < end_ && *p_ == 'P' && p_[2] == '\\' && p_[1] >= 'A' && p_[1] <= 'I') {
            p_ += 3; /* code page switch: text here is taken as ISO 8859-1 */
        } else {
            // An unknown escape is kept as text: only the backslash is added, and the characters
            // behind it are read by string_text as usual.
            out += '\\';
        }
    }

    // Expects the digits directly behind the '#', so "# 12" fails. Leading zeros are accepted and
    // #007 is 7.
    long long instance_number()
    {
        if (p_ >= end_ || !is_digit(*p_))
            fail("'#' is not followed by a record number");
        long long n = 0;
        int count = 0;
        while (p_ < end_ && is_digit(*p_)) {
            // Eighteen digits stay below 10^18, which fits a long long, so the sum below cannot
            // overflow. Leading zeros count towards the limit.
            if (++count > 18)
                fail("record number is too long");
            n = n * 10 + (*p_++ - '0');
        }
        // Zero is kept free because it means "no record" in ParseProblem and marks header entities
        // in Record.
        if (n == 0)
            fail("record number #0 is not allowed");
        return n;
    }

public:
    long long record_number()
    {
        skip_space();
        if (p_ >= end_ || *p_ != '#')
            fail(p_ >= end_ ? "the file ends inside the DATA section (no ENDSEC;)"
                            : "expected a record '#n=...' or ENDSEC, found " + shown(*p_));
        ++p_;
        return instance_number();
    }

    /* Skips the tokens of a section that is not read (ANCHOR, REFERENCE) up to its ENDSEC. */
    void skip_section(const std::string& name)
    {
        for (;;) {
            skip_space();
            if (p_ >= end_)
                fail("the file ends inside the " + name + " section");
            // Strings are read as whole tokens so that an ENDSEC inside one does not end the
            // section.
            if (*p_ == '\'') {
                ++p_;
                std::string ignored;
                string_text(ignored);
            } else if (is_letter(*p_)) {
                // The whole word is compared, so a longer name that merely contains ENDSEC is
                // passed over.
                if (keyword("") == "ENDSEC") {
                    expect(';', "after ENDSEC");
                    return;
                }
            } else {
                ++p_;
            }
        }
    }

    // Only looks: the marker stays unread and callers take it with keyword(""). The comparison is
    // case-sensitive.
    bool starts_with_marker()
    {
        skip_space();
        return next_is("ISO-10303-21");
    }

    // Must run before the first token is read, because skip_space does not treat these three bytes
    // as white space.
    void skip_bom()
    {
        if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
            static_cast<unsigned char>(p_[2]) == 0xBF)
            p_ += 3;
    }

private:
    const char* p_;
    const char* end_;
    int line_ = 1;
};

// Reads "(...)" behind a type name already taken and appends one Partial; a complex record calls
// it once per entity, which keeps the file's order.
void entity_body(Scanner& in, Record& record, const std::string& first_keyword)
{
    Partial part;
    part.type = first_keyword;
    in.expect('(', ("after the entity type " + part.type).c_str());
    in.parameters(part.args, 0);
    record.parts.push_back(std::move(part));
}

void data_record(Scanner& in, Exchange& out, long long& current)
{
    // whole_file has already peeked at the '#', so the white space is behind the scanner and the
    // line noted is the record's own.
    Record record;
    record.line = in.line();
    record.id = in.record_number();
    // Set as soon as the number is known and cleared only on success, so a failure in between is
    // reported with this record.
    current = record.id;
    in.expect('=', "after the record number");
    if (in.peek() == '(') {
        in.expect('(', "");
        record.complex = true;
        // At the end of input peek() gives '\0', not ')', so the loop is entered once more and the
        // at_end test reports it.
        while (in.peek() != ')') {
            if (in.at_end())
                in.fail("the file ends inside a complex record");
            std::string type = in.keyword("in a complex record");
            entity_body(in, record, type);
        }
        in.expect(')', "");
        if (record.parts.empty())
            in.fail("complex record holds no entity");
    } else {
        std::string type = in.keyword("as the entity type");
        entity_body(in, record, type);
    }
    in.expect(';', "at the end of the record");
    if (out.index.count(record.id))
        in.fail("record #" + std::to_string(record.id) + " is defined twice (first on line " +
                std::to_string(out.records[out.index[record.id]].line) + ")");
    // The size before the append is the position the record will get: with three records stored,
    // the next has index 3.
    out.index[record.id] = out.records.size();
    out.records.push_back(std::move(record));
    current = 0;
}

// Walks the sections in order: marker, one HEADER, then others until the END marker. Text behind
// that marker is not read.
void whole_file(Scanner& in, Exchange& out, long long& current)
{
    in.skip_bom();
    if (!in.starts_with_marker())
        in.fail("not a STEP file: it does not open with ISO-10303-21;");
    in.keyword("");
    in.expect(';', "after ISO-10303-21");
    if (in.keyword("where HEADER; is expected") != "HEADER")
        in.fail("expected HEADER; after ISO-10303-21;");
    in.expect(';', "after HEADER");
    for (;;) {
        int line = in.line();
        std::string word = in.keyword("in the HEADER section");
        if (word == "ENDSEC") {
            in.expect(';', "after ENDSEC");
            break;
        }
        Record record;
        record.line = line;
        entity_body(in, record, word);
        in.expect(';', ("after the header entity " + word).c_str());
        out.header.push_back(std::move(record));
    }
    bool data_seen = false;
    // Several DATA sections may follow one another. They fill the same records and index, so an id
    // repeated in a later section is also a duplicate.
    for (;;) {
        std::string word = in.keyword("after a section (DATA; or END-ISO-10303-21;)");
        if (word == "END-ISO-10303-21") {
            in.expect(';', "after END-ISO-10303-21");
            break;
        }
        if (word == "ANCHOR" || word == "REFERENCE" || word == "SIGNATURE") {
            in.expect(';', ("after " + word).c_str());
            in.skip_section(word);
            continue;
        }
        if (word != "DATA")
            in.fail("expected DATA; or END-ISO-10303-21;, found " + word);
        data_seen = true;
        // DATA may carry a parameter list; it is parsed for its syntax and dropped.
        if (in.peek() == '(') {
            in.expect('(', "");
            std::vector<Value> ignored;
            in.parameters(ignored, 0);
        }
        in.expect(';', "after DATA");
        for (;;) {
            char c = in.peek();
            if (c == '#') {
                data_record(in, out, current);
                continue;
            }
            if (in.at_end())
                in.fail("the file ends inside the DATA section (no ENDSEC;)");
            if (in.keyword("where a record or ENDSEC is expected") != "ENDSEC")
                in.fail("expected a record '#n=...' or ENDSEC in the DATA section");
            in.expect(';', "after ENDSEC");
            break;
        }
    }
    if (!data_seen)
        in.fail("the file has no DATA section");
}

} // namespace

// Replaces whatever out held, even on failure, and leaves problem untouched on success. Null data
// is read as an empty input, which fails at the marker.
bool parse_exchange(const char* data, size_t size, Exchange& out, ParseProblem& problem)
{
    out = Exchange();
    // The scanner and current live outside the try block so that the handlers can still read the
    // line and record.
    Scanner in(data ? data : "", data ? size : 0);
    long long current = 0;
    try {
        whole_file(in, out, current);
        return true;
    } catch (const Failure& failure) {
        problem.line = in.line();
        problem.record = current;
        problem.what = failure.what;
    } catch (const std::bad_alloc&) {
        problem.line = in.line();
        problem.record = current;
        problem.what = "out of memory while reading";
    }
    return false;
}

std::string describe_parse_problem(const std::string& file, const ParseProblem& problem)
{
    std::string text = file + ", line " + std::to_string(problem.line);
    if (problem.record)
        text += ", record #" + std::to_string(problem.record);
    return text + ": " + problem.what;
}

// Never reports why: any failure, such as a comment that is still open at the end of the bytes, is
// a plain false. The data may be just the start of a file, provided it reaches the semicolon.
bool opens_exchange_structure(const char* data, size_t size)
{
    Scanner in(data ? data : "", data ? size : 0);
    try {
        in.skip_bom();
        if (!in.starts_with_marker())
            return false;
        in.keyword("");
        return in.peek() == ';';
    } catch (const Failure&) {
        return false;
    }
}

} // namespace stepread
