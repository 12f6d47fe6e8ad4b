/* Host strings and object names of the stand-in host: Quennic::UString (UTF-8 text),
 * user names of host objects, the temporary-name conversions that shorten a name to 30
 * characters, and at020, which tells the host that an object's attributes changed.
 *
 * Narrow text in the host locale is taken as UTF-8.  Bytes that are not well-formed
 * UTF-8 become U+FFFD when the text enters a UString, so a UString always holds whole
 * characters of at most 4 bytes each; a shortened name of 30 characters therefore fits
 * the 133 bytes of TEMPORARY_NAME_BUFFER. */
#include <cstring>
#include "model_state.h"
#include "sim/sim.h"

using namespace qmodel;

namespace {

const int temporary_name_length = qsim::NAME_LENGTH_LIMIT;
const int temporary_name_mode_utf8 = 4;
const char replacement_character[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/* Length of the well-formed UTF-8 character at text (0 when it is not one). */
size_t character_length(const unsigned char* text, size_t available)
{
    unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned low = 0x80, high = 0xBF; /* allowed range of the second byte */
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; /* no overlong forms */
        if (lead == 0xED)
            high = 0x9F; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; /* nothing above U+10FFFF */
    } else {
        return 0;
    }
    if (available < length || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!is_continuation(text[i]))
            return 0;
    return length;
}

std::string well_formed_utf8(const char* text)
{
    std::string out;
    if (!text)
        return out;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t size = std::strlen(text);
    for (size_t i = 0; i < size;) {
        size_t length = character_length(bytes + i, size - i);
        if (length == 0) {
            out += replacement_character;
            ++i;
        } else {
            out.append(text + i, length);
            i += length;
        }
    }
    return out;
}

/* The bytes of the first max_characters characters of well-formed UTF-8 text. */
size_t prefix_bytes(const std::string& text, int max_characters)
{
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i])))
            continue;
        if (characters == max_characters)
            return i;
        ++characters;
    }
    return text.size();
}

} // namespace

namespace Quennic {

UString::UString() : text_(new std::string) {}
UString::~UString() { delete text_; }
UString::UString(const UString& other) : text_(new std::string(*other.text_)) {}

UString& UString::operator=(const UString& other)
{
    if (this != &other)
        *text_ = *other.text_;
    return *this;
}

UString UString::from_locale(const char* text)
{
    sim::CallScope scope("Quennic::UString::from_locale");
    raise_on_fault("Quennic::UString::from_locale", scope);
    UString result;
    *result.text_ = well_formed_utf8(text);
    return result;
}

bool UString::empty() const { return text_->empty(); }
const char* UString::utf8() const { return text_->c_str(); }

int UString::length() const
{
    int characters = 0;
    for (char byte : *text_)
        if (!is_continuation(static_cast<unsigned char>(byte)))
            ++characters;
    return characters;
}

namespace OM {
namespace UserObjectName {

int Set(tag_t object, const UString& name)
{
    sim::CallScope scope("Quennic::OM::UserObjectName::Set");
    if (scope.fault)
        return scope.fault;
    HostObject* host_object = find_object(object);
    if (!host_object)
        return qsim::MODEL_UNKNOWN_TAG;
    host_object->name = name.utf8();
    sim::journal("name", "set " + std::to_string(object) + " " + host_object->name);
    return 0;
}

} // namespace UserObjectName
} // namespace OM

bool TemporaryNameLength(const UString& name, int max_length)
{
    sim::CallScope scope("Quennic::TemporaryNameLength");
    raise_on_fault("Quennic::TemporaryNameLength", scope);
    return name.length() <= max_length;
}

void TemporaryNameString(const UString& name, char* buffer, int mode)
{
    sim::CallScope scope("Quennic::TemporaryNameString");
    raise_on_fault("Quennic::TemporaryNameString", scope);
    if (!buffer)
        refuse("Quennic::TemporaryNameString", qsim::MODEL_BAD_ARGUMENT, "NULL buffer");
    if (mode != temporary_name_mode_utf8)
        refuse("Quennic::TemporaryNameString", qsim::MODEL_BAD_ARGUMENT,
               "unknown mode " + std::to_string(mode) + " (4 shortens to 30 characters of UTF-8)");
    std::string text = name.utf8();
    size_t bytes = prefix_bytes(text, temporary_name_length);
    std::memcpy(buffer, text.data(), bytes);
    buffer[bytes] = '\0';
}

char* TemporaryNameString(const UString& name)
{
    sim::CallScope scope("Quennic::TemporaryNameString");
    /* The conversion's own way to fail is to give no string. */
    if (scope.fault)
        return nullptr;
    return SM_string_copy(name.utf8());
}

UString TemporaryNameUString(const char* buffer)
{
    sim::CallScope scope("Quennic::TemporaryNameUString");
    raise_on_fault("Quennic::TemporaryNameUString", scope);
    if (!buffer)
        refuse("Quennic::TemporaryNameUString", qsim::MODEL_BAD_ARGUMENT, "NULL buffer");
    return UString::from_locale(buffer);
}

} // namespace Quennic

void at020(const tag_t* zr_object)
{
    sim::CallScope scope("at020");
    raise_on_fault("at020", scope);
    if (!zr_object)
        refuse("at020", qsim::MODEL_BAD_ARGUMENT, "NULL object");
    if (!find_object(*zr_object))
        refuse("at020", qsim::MODEL_UNKNOWN_TAG, "no host object " + std::to_string(*zr_object));
    sim::journal("name", "at020 " + std::to_string(*zr_object));
}
