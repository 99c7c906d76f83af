// Symbol export of the component package: everything not marked stays inside libvexa.so.
#pragma once

#if defined(_WIN32)
#define VEXA_PACKAGE_API
#else
/// Marks a class or function as part of the package's public interface.
#define VEXA_PACKAGE_API __attribute__((visibility("default")))
#endif
