/* Host strings and object names. */
#ifndef QUENNIC_NAMES_H
#define QUENNIC_NAMES_H

#include <string>
#include "types.h"

#define TEMPORARY_NAME_BUFFER 133 /* bytes of a shortened narrow name, NUL included */

namespace Quennic {

/* The host's string: text held as UTF-8. */
class QUENNIC_API UString {
public:
    UString();
    ~UString();
    UString(const UString&);
    UString& operator=(const UString&);
    /* Text in the host locale's narrow encoding. */
    static UString from_locale(const char* text);
    bool empty() const;
    const char* utf8() const;
    int length() const; /* characters, not bytes */

private:
    std::string* text_;
};

namespace OM {
namespace UserObjectName {
QUENNIC_API int Set(tag_t object, const UString& name);
}
}

/* False when the name does not fit in max_length characters. */
QUENNIC_API bool TemporaryNameLength(const UString& name, int max_length);
/* Fills buffer (TEMPORARY_NAME_BUFFER bytes) with the name shortened to 30 characters,
 * never splitting a character. */
QUENNIC_API void TemporaryNameString(const UString& name, char* buffer, int mode);
/* The whole name as a narrow host string (SM_free), NULL when it cannot be converted. */
QUENNIC_API char* TemporaryNameString(const UString& name);
QUENNIC_API UString TemporaryNameUString(const char* buffer);

} // namespace Quennic

#endif
