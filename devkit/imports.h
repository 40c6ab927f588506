// A library together with the functions that a transport needs from it:
//
//   struct Calls : Imports {
//     using Imports::Imports;
//     DEVKIT_IMPORT(nsio_open);
//   };
#pragma once

#include <string>

#include "devkit/os/file.h"
#include "devkit/os/library.h"

#define DEVKIT_IMPORT(name) decltype(::name)* const name = find<decltype(::name)>(#name)

namespace devkit {

class Imports {
 public:
  explicit Imports(const std::string& file_name)
      : readable_(os::open_file(file_name, "rb") != nullptr),
        loaded_(readable_ && library_.load(file_name)) {}

  // Null when every function is there to be called; otherwise what to say.
  const char* complaint(const char* cannot_open, const char* cannot_load) const {
    if (!readable_) return cannot_open;
    if (!loaded_) return cannot_load;
    return complete_ ? nullptr : "Can not import function from dll";
  }

 protected:
  template <typename Function>
  Function* find(const char* name) {
    Function* function = nullptr;
    if (!loaded_ || !library_.find(name, function)) complete_ = false;
    return function;
  }

 private:
  os::Library library_;
  bool readable_;
  bool loaded_;
  bool complete_ = true;
};

}  // namespace devkit
