/* The stand-in host's errors: the exported exception classes, raising, the conversion of
 * foreign standard exceptions into severe host errors, the host's error-state record,
 * and the journal of what handlers did ("error: ..." lines). */
#include <deque>
#include <memory>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

VKI_error_state_s vkierr = {0, {0, 0, 0, 0, 0, 0, 0}};

namespace {

/* Converted exceptions stay alive until well after the handling that asked for them has
 * ended: a handler may convert inside another handler's handling, so the last few are
 * kept rather than only the latest. */
constexpr size_t kHeldConversions = 16;

std::deque<std::unique_ptr<Quennic::Error::Severe>>& held_conversions()
{
    static auto* held = new std::deque<std::unique_ptr<Quennic::Error::Severe>>();
    return *held;
}

void journal_error(const char* what, int code, const std::string& detail = std::string())
{
    sim::journal("error", std::string(what) + " " + std::to_string(code) + detail);
}

} // namespace

namespace Quennic {
namespace Error {

Exception::Exception(int code, const char* file, int line, const std::string& message)
    : code_(code), file_(file ? file : ""), line_(line), message_(message)
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return message_.c_str(); }

int Exception::askCode() const { return code_; }

void Exception::reThrow() const
{
    journal_error("rethrown", code_);
    throw Exception(*this);
}

void Exception::recordCatchSite(const char* file, int line, int reserved)
{
    journal_error("caught", code_, qcore::format(" at %s:%d", file ? file : "", line));
}

void Exception::endHandling(int reserved) { journal_error("ended", code_); }

void Exception::acknowledge() { journal_error("acknowledged", code_); }

const char* Exception::askMessage() const { return message_.c_str(); }

const char* Exception::askRaiseFile() const { return file_.c_str(); }

int Exception::askRaiseLine() const { return line_; }

Severe::Severe(int code, const char* file, int line, const std::string& message) : Exception(code, file, line, message)
{
}

void Severe::reThrow() const
{
    journal_error("rethrown", askCode());
    throw Severe(*this);
}

Exception& Severe::Convert(const std::exception& error)
{
    if (const Exception* host = dynamic_cast<const Exception*>(&error))
        return const_cast<Exception&>(*host);
    const char* text = error.what();
    auto& held = held_conversions();
    held.push_back(std::make_unique<Severe>(ERROR_SEVERE_CODE, "quennic_errors", 0, text ? text : ""));
    if (held.size() > kHeldConversions)
        held.pop_front();
    journal_error("converted", ERROR_SEVERE_CODE, std::string(": ") + (text ? text : ""));
    return *held.back();
}

} // namespace Error
} // namespace Quennic

namespace {

[[noreturn]] void raise_host_error(const char* file, int line, int code, const std::string& message)
{
    journal_error("raised", code, qcore::format(" at %s:%d: %s", file ? file : "", line, message.c_str()));
    throw Quennic::Error::Exception(code, file, line, message);
}

} // namespace

void ERROR_raise(const char* file, int line, int code, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string message = qcore::vformat(format, arguments);
    va_end(arguments);
    raise_host_error(file, line, code, message);
}

void ERROR_internal(const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string message = qcore::vformat(format, arguments);
    va_end(arguments);
    raise_host_error(file, line, ERROR_INTERNAL_CODE, message);
}

namespace qcore {

void clear_error_records()
{
    vkierr = VKI_error_state_s{0, {0, 0, 0, 0, 0, 0, 0}};
}

} // namespace qcore
