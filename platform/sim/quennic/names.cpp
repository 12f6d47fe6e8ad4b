/* Host strings and object names of the stand-in host: Quennic::UString (UTF-8 text),
 * user names of host objects, the temporary-name conversions that shorten a name to 30
 * characters, at020, which tells the host that an object's attributes changed, and the
 * host locale's narrow text, character by character.
 *
 * Narrow text in the host locale is the active ANSI code page on Windows (where a
 * double-byte character may end in the byte of '\' or '|') and UTF-8 elsewhere.  What
 * is not a well-formed character becomes U+FFFD when the text enters a UString, so a
 * UString always holds whole characters; a shortened name of 30 characters is at most
 * 4 bytes a character in any narrow encoding and fits the 133 bytes of
 * TEMPORARY_NAME_BUFFER. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include "model_state.h"
#include "sim/sim.h"
#if defined(_WIN32)
#  include <windows.h>
#endif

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

#if defined(_WIN32)
/* Wide text of narrow text in the active code page; false when it holds a byte sequence
 * that is no character there. */
bool wide_of_locale(const char* text, size_t size, std::wstring* wide)
{
    wide->clear();
    if (size == 0)
        return true;
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(size), nullptr, 0);
    if (length <= 0)
        return false;
    wide->resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(size), &(*wide)[0], length);
    return true;
}

std::string utf8_of_wide(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], length, nullptr, nullptr);
    return out;
}
#endif

/* Bytes of text before its first byte that starts no well-formed character (size when
 * every character is whole): most text is well-formed and is then taken as it is. */
size_t well_formed_prefix(const char* text, size_t size)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        // Eight bytes at once while none has its top bit set (ASCII, as nearly every name is).
        if (size - i >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, bytes + i, 8);
            if ((eight & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        size_t length = character_length(bytes + i, size - i);
        if (length == 0)
            break;
        i += length;
    }
    return i;
}

std::string well_formed_utf8(const char* text, size_t size)
{
    size_t whole = well_formed_prefix(text, size);
    std::string out(text, whole);
    if (whole == size)
        return out;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = whole; i < size;) {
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

namespace qmodel {

bool locale_is_utf8()
{
#if defined(_WIN32)
    return GetACP() == CP_UTF8;
#else
    return true;
#endif
}

size_t locale_character_bytes(const std::string& text, size_t i)
{
#if defined(_WIN32)
    if (!locale_is_utf8())
        return IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2 : 1;
#endif
    size_t length = character_length(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
    return length == 0 ? 1 : length;
}

bool is_well_formed_locale_text(const std::string& text)
{
#if defined(_WIN32)
    if (!locale_is_utf8()) {
        std::wstring wide;
        return wide_of_locale(text.data(), text.size(), &wide);
    }
#endif
    // Whole characters and no NUL, which ends the text as the host reads it.
    return std::memchr(text.data(), '\0', text.size()) == nullptr &&
           well_formed_prefix(text.data(), text.size()) == text.size();
}

std::string utf8_of_locale(const std::string& text)
{
#if defined(_WIN32)
    if (!locale_is_utf8()) {
        std::wstring wide;
        if (wide_of_locale(text.data(), text.size(), &wide))
            return utf8_of_wide(wide);
        /* Character by character, so that only what is broken becomes U+FFFD. */
        std::string out;
        for (size_t i = 0; i < text.size();) {
            size_t length = locale_character_bytes(text, i);
            if (wide_of_locale(text.data() + i, length, &wide))
                out += utf8_of_wide(wide);
            else
                out += replacement_character;
            i += length;
        }
        return out;
    }
#endif
    return well_formed_utf8(text.c_str(), std::strlen(text.c_str()));
}

std::string utf8_of_locale(const char* text, size_t size)
{
#if defined(_WIN32)
    if (!locale_is_utf8())
        return utf8_of_locale(std::string(text, size));
#endif
    return well_formed_utf8(text, size);
}

} // namespace qmodel

namespace Quennic {

namespace {

/* An empty UString holds no text at all (text_ is null): most are made empty, to be
 * assigned or given back empty, and a string apiece would be an allocation each.  A
 * text, once made, is never changed, so copies share it (counting their holders): a
 * name read is made once and copied into its place, and a string of its own for each
 * copy would cost an allocation and a free every time. */
struct SharedText : std::string {
    explicit SharedText(std::string text) : std::string(std::move(text)) {}
    SharedText(const char* text, size_t size) : std::string(text, size) {}
    long holders = 1;
};

std::string* share(std::string* text)
{
    if (text)
        ++static_cast<SharedText*>(text)->holders;
    return text;
}

void let_go(std::string* text)
{
    auto* shared = static_cast<SharedText*>(text);
    if (shared && --shared->holders == 0)
        delete shared;
}

} // namespace

UString::UString() : text_(nullptr) {}
UString::~UString() { let_go(text_); }
UString::UString(const UString& other) : text_(share(other.text_)) {}

UString& UString::operator=(const UString& other)
{
    std::string* held = share(other.text_); /* first: other may be this */
    let_go(text_);
    text_ = held;
    return *this;
}

UString UString::from_locale(const char* text)
{
    sim::CallScope scope("Quennic::UString::from_locale");
    raise_on_fault("Quennic::UString::from_locale", scope);
    UString result;
    if (!text || !*text)
        return result;
    size_t size = std::strlen(text);
    // Well-formed UTF-8 (nearly every name) is taken as it is, straight into its string.
    if (qmodel::locale_is_utf8() && well_formed_prefix(text, size) == size) {
        result.text_ = new SharedText(text, size);
        return result;
    }
    std::string utf8 = qmodel::utf8_of_locale(text, size);
    if (!utf8.empty())
        result.text_ = new SharedText(std::move(utf8));
    return result;
}

bool UString::empty() const { return !text_; } /* a text held is never empty */
const char* UString::utf8() const { return text_ ? text_->c_str() : ""; }

int UString::length() const
{
    if (!text_)
        return 0;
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
    host_object->name.set(name.utf8());
    sim::journal("name", "set " + std::to_string(object) + " " + host_object->name.get());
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
    std::string shortened = text.substr(0, prefix_bytes(text, temporary_name_length));
#if defined(_WIN32)
    bool lossless = true;
    shortened = sim::narrow_of_utf8(shortened, &lossless); /* a character with no spelling: '?' */
#endif
    size_t bytes = std::min(shortened.size(), static_cast<size_t>(TEMPORARY_NAME_BUFFER - 1));
    std::memcpy(buffer, shortened.data(), bytes);
    buffer[bytes] = '\0';
}

char* TemporaryNameString(const UString& name)
{
    sim::CallScope scope("Quennic::TemporaryNameString");
    /* The conversion's own way to fail is to give no string. */
    if (scope.fault)
        return nullptr;
#if defined(_WIN32)
    bool lossless = true;
    std::string narrow = sim::narrow_of_utf8(name.utf8(), &lossless);
    return lossless ? SM_string_copy(narrow.c_str()) : nullptr;
#else
    return SM_string_copy(name.utf8());
#endif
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
