/* Narrow text in the host's encoding, stepped through by character: the active ANSI code
 * page on Windows, whose double-byte characters may carry '\\' or '|' as their second
 * byte (0x83 0x5C is one character in code page 932), and UTF-8 elsewhere.  Names and
 * paths that the library did not make itself are searched and cut with these, never
 * byte by byte. */
#include "velmor_internal.h"

bool velmor__same_ignoring_case(const char* text, const char* other, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = (unsigned char)text[i], b = (unsigned char)other[i];
        if (a >= 'A' && a <= 'Z')
            a = (unsigned char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = (unsigned char)(b - 'A' + 'a');
        if (a != b)
            return false;
        if (a == '\0')
            return true;
    }
    return true;
}

/* A character that does not begin below 0x80 (velmor__next_character takes the others). */
const char* velmor__next_multibyte_character(const char* text)
{
#if defined(_WIN32)
    if (GetACP() != CP_UTF8)
        return text + (IsDBCSLeadByte((BYTE)*text) && text[1] != '\0' ? 2 : 1);
#endif
    // A malformed sequence counts one byte per character, so stepping always moves on.
    unsigned char lead = (unsigned char)*text;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    int i = 1;
    while (i < length && ((unsigned char)text[i] & 0xC0) == 0x80)
        ++i;
    return text + i;
}

const char* velmor__last_character(const char* text, char ascii)
{
    const char* found = NULL;
    for (const char* c = text; *c != '\0'; c = velmor__next_character(c))
        if (*c == ascii)
            found = c;
    return found;
}

size_t velmor__whole_characters_within(const char* text, size_t max_bytes)
{
    const char* c = text;
    while (*c != '\0') {
        const char* next = velmor__next_character(c);
        if ((size_t)(next - text) > max_bytes)
            break;
        c = next;
    }
    return (size_t)(c - text);
}
