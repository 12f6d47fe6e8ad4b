/* Symbol visibility for the platform libraries (host, kernel, repair library, reader).
 * Each library defines its own *_BUILD macro while it is compiled, so that its
 * declarations export there and import everywhere else.  Data exported across a
 * Windows DLL boundary must be declared dllimport by its users, which these macros do. */
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

#if defined(_WIN32)
#  define PLATFORM_EXPORT __declspec(dllexport)
#  define PLATFORM_IMPORT __declspec(dllimport)
#else
#  define PLATFORM_EXPORT __attribute__((visibility("default")))
#  define PLATFORM_IMPORT __attribute__((visibility("default")))
#endif

#if defined(QUENNIC_BUILD)
#  define QUENNIC_API PLATFORM_EXPORT
#else
#  define QUENNIC_API PLATFORM_IMPORT
#endif

#if defined(BVKERNEL_BUILD)
#  define BVKERNEL_API PLATFORM_EXPORT
#else
#  define BVKERNEL_API PLATFORM_IMPORT
#endif

#if defined(BVPROE_BUILD)
#  define BVPROE_EXPORT PLATFORM_EXPORT
#else
#  define BVPROE_EXPORT PLATFORM_IMPORT
#endif

#if defined(BVXLATORBASE_BUILD)
#  define BVXLATORBASE_EXPORT PLATFORM_EXPORT
#else
#  define BVXLATORBASE_EXPORT PLATFORM_IMPORT
#endif

#if defined(BVXMIL_BUILD)
#  define BVXMIL_EXPORT PLATFORM_EXPORT
#else
#  define BVXMIL_EXPORT PLATFORM_IMPORT
#endif

#endif
