// Identities as the SIM and the factory record store them, turned into text.
#pragma once

#include <array>
#include <optional>

#include "util/text.h"

namespace kvax {

inline constexpr size_t kImeiLength = 15;

using Digits = util::FixedText<20>;

// These take the content of the SIM's file.
std::optional<Digits> imsi_text(util::Bytes file);
std::optional<Digits> iccid_text(util::Bytes file);

// A mask of 15 bytes, the IMEI's characters under that mask, and two check bytes.
using ScrambledImei = std::array<uint8_t, 32>;
std::optional<Digits> CalcImeiFromIco(const ScrambledImei& item);

}  // namespace kvax
