// Run-time loading of shared libraries by their Windows file names.
#pragma once

#include <string>

namespace vexa {

/// Maps a Windows library file name to its shared-object name ("lcomp.dll" -> "liblcomp.so").
/// Empty when the name is not a plain file name (a path or non-ASCII text is refused).
std::string SharedObjectName(const std::u16string& name);

/// Loads the library through the caller's run path ($ORIGIN) and the system paths, never the
/// current directory. Null on failure. The library stays loaded for the process's life.
void* LoadLibraryW(const std::u16string& name);

/// Address of an exported symbol, or null.
void* GetProcAddress(void* module, const char* symbol);

}  // namespace vexa
