/* Host errors: raising, notes, the host log, assertions, and the host exception.
 *
 * Catch protocol of a handler: catch std::exception; take it as a
 * Quennic::Error::Exception or convert it with Quennic::Error::Severe::Convert;
 * record the catch site; then either acknowledge and end the handling (swallow) or
 * clean up and reThrow (recover). */
#ifndef QUENNIC_ERROR_H
#define QUENNIC_ERROR_H

#include <exception>
#include <string>
#include "types.h"

#if defined(__GNUC__)
#  define QUENNIC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define QUENNIC_PRINTF(f, a)
#endif

namespace Quennic {
namespace Error {

class QUENNIC_API Exception : public std::exception {
public:
    Exception(int code, const char* file, int line, const std::string& message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* what() const noexcept override;
    virtual int askCode() const;
    /* Raises a copy of this exception again; does not return. */
    [[noreturn]] virtual void reThrow() const;
    /* Records where a handler caught the exception (file, line, 0). */
    virtual void recordCatchSite(const char* file, int line, int reserved);
    /* Ends the handling (0). */
    virtual void endHandling(int reserved);
    /* Acknowledges the error as handled: it goes no further. */
    virtual void acknowledge();

    const char* askMessage() const;
    const char* askRaiseFile() const;
    int askRaiseLine() const;

private:
    int code_;
    std::string file_;
    int line_;
    std::string message_;
};

/* Severe errors: what a standard exception that is not a host one becomes. */
class QUENNIC_API Severe : public Exception {
public:
    Severe(int code, const char* file, int line, const std::string& message);
    [[noreturn]] void reThrow() const override;
    /* Turns any standard exception into a host exception held by the host until the
     * handling ends (or the next conversion); a host exception is returned as it is. */
    static Exception& Convert(const std::exception& error);
};

} // namespace Error
} // namespace Quennic

/* Code of a severe error converted from a standard exception. */
#define ERROR_SEVERE_CODE 999999
/* Code of an internal error raised by ERROR_internal. */
#define ERROR_INTERNAL_CODE 1000001

[[noreturn]] QUENNIC_API void ERROR_raise(const char* file, int line, int code, const char* format, ...)
    QUENNIC_PRINTF(4, 5);
[[noreturn]] QUENNIC_API void ERROR_internal(const char* file, int line, const char* format, ...)
    QUENNIC_PRINTF(3, 4);
QUENNIC_API void ERROR_note(const char* file, int line, const char* format, ...) QUENNIC_PRINTF(3, 4);
QUENNIC_API void ERROR_lprintf(const char* format, ...) QUENNIC_PRINTF(1, 2);
QUENNIC_API void ERROR_assertion_failed(const char* file, int line, const char* format, ...)
    QUENNIC_PRINTF(3, 4);

/* The host's error-state record; the first word selects how the host reports errors. */
struct VKI_error_state_s {
    int mode;
    int reserved[7];
};
extern QUENNIC_API VKI_error_state_s vkierr;

#endif
