// The headers of this folder declare what the kit expects of the libraries that it loads by name.
// The kit takes only the types from them; the stand-ins define the functions.
#pragma once

#ifdef _WIN32
#define DEVKIT_API extern "C" __declspec(dllexport)
#else
#define DEVKIT_API extern "C" __attribute__((visibility("default")))
#endif
