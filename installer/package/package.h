// The firmware package appended to the program's own file, and its table of contents.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "installer/base/bytes.h"

namespace wzk {

enum class ElementType : uint32_t {
  kNoItem,
  kProgram,
  kMarker,
  kProgrammer,
  kEmergencyProgrammer,
  kPartitionTable,
  kPartitionImage,
  kTableOfContents,
  kCustomization,
  kLwm2mFile,
  kCarriedList,
  kFsFile,
  kGoldenSample,
  kDescription,
  kCount,
};

const char* type_name(ElementType type);

struct WzkElement {
  static constexpr uint32_t kEraseSize = 0xFFFFFFFF;

  ElementType type = ElementType::kNoItem;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
  std::string path;
  ByteSpan data;  // Within the package's file; empty for an erase entry.

  bool is_erase_entry() const;
  bool is_empty_bundle() const { return path == "EMPTY"; }
  // Type, offset, size and type name, as the logs show them.
  std::string summary() const;
};

struct Toc {
  int tocVersion = 1;
  std::vector<WzkElement> elements;

  // The elements of one type that come before the end of the list.
  std::vector<WzkElement> of_type(ElementType type) const;
};

// 0, or 0x200 to 0x800 for a damaged table, of which nothing is then used. The elements point
// into `file`.
int readToc(ByteSpan file, Toc& toc);

void dumpToc(const Toc& toc);

// The first element of the type, or null.
const WzkElement* findElement(const Toc& toc, ElementType type);

// True for a package that brings nothing but LWM2M files.
bool checkTocTypes(const Toc& toc);

// True for a package that brings nothing but file-system elements, and ends its list explicitly.
bool checkDownloadList(const Toc& toc);

// The number of customisation bundles; two or more make a multi-variant package.
int listCustomizationBundles(const Toc& toc);

// The n-th bundle, counted from 0, or null.
const WzkElement* getCustomizationBundle(const Toc& toc, int n);

// A program file held in memory.
class Package {
 public:
  enum class Fault { kNone, kUnreadable, kEmpty, kBadToc };
  struct Outcome {
    Fault fault = Fault::kNone;
    int cause = 0;
  };

  static constexpr char kInvalidFile[] =
      "Invalid WZK file, the list of contents at the end of file is missing or corrupted!";
  static constexpr char kTocNotRetrieved[] = "something went wrong retrieving table of contents!";

  Package() = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Logs its failure; callers word that of a damaged table differently.
  Outcome load(const std::string& path, const char* bad_toc_text);

  const Toc& toc() const { return toc_; }

 private:
  Bytes file_;
  Toc toc_;
};

}  // namespace wzk
