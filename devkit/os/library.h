// A shared library that is loaded by file name.
#pragma once

#include <string>

namespace devkit::os {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads exactly this file. No search path is consulted, where another file of the same name
  // could be waiting.
  bool load(const std::string& path);

  template <typename Function>
  bool find(const char* name, Function*& function) const {
    function = reinterpret_cast<Function*>(address_of(name));
    return function != nullptr;
  }

 private:
  void* address_of(const char* name) const;

  void* handle_ = nullptr;
};

}  // namespace devkit::os
