/* The host's catch protocol, as every handler of the library follows it. */
#ifndef VELMOR_ERRORS_H
#define VELMOR_ERRORS_H

#include <exception>
#include "quennic/error.h"

/* Takes a caught standard exception as the host's exception (converting one of another
 * kind) and records the catch site.  The host holds a converted exception. */
Quennic::Error::Exception& velmor__host_exception(const std::exception& error, const char* source_file, int line);

/* Ends a swallowing handler: acknowledges the error and ends its handling. */
void velmor__dismiss(Quennic::Error::Exception& error);

/* A swallowing handler: the code goes to `status_target` (omit with VELMOR_SWALLOW). */
#define VELMOR_SWALLOW_INTO(source, status_target)                                                \
    catch (const std::exception& caught_) {                                                       \
        Quennic::Error::Exception& host_error_ = velmor__host_exception(caught_, source, __LINE__); \
        (status_target) = host_error_.askCode();                                                  \
        velmor__dismiss(host_error_);                                                             \
    }

#define VELMOR_SWALLOW(source)                                                                    \
    catch (const std::exception& caught_) {                                                       \
        velmor__dismiss(velmor__host_exception(caught_, source, __LINE__));                        \
    }

#endif
