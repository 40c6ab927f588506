// The base between TReport and the kit's objects. It adds no behaviour.
#pragma once

#include "devkit/treport.h"

namespace devkit {

class TLibrary : public TReport {
 public:
  explicit TLibrary(const TConfig& config) : TReport(config) {}
};

}  // namespace devkit
