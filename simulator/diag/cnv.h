// The module's CNV files: its NV items as one buffer, closed by a check record.
#pragma once

#include <map>
#include <optional>

#include "simulator/diag/wire.h"

namespace simulator::diag {

using NvItems = std::map<uint16_t, Bytes>;

Bytes make_cnv(const NvItems& items);
// Nothing unless the tag, every record and the check are right. Item files are passed over.
std::optional<NvItems> parse_cnv(ByteView file);

// The modem's NV store as a whole.
NvItems stored_nv_items();
void replace_nv_items(const NvItems& items);

}  // namespace simulator::diag
