// SMS-DELIVER PDUs as a network would send them, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lwm2m::sms::testing {

inline constexpr uint8_t kDcsGsm7 = 0x00;
inline constexpr uint8_t kDcsEightBit = 0x04;
inline constexpr uint8_t kDcsUcs2 = 0x08;

// Septets packed as TS 23.038 does, after `fill_bits` zero bits.
inline std::vector<uint8_t> pack_septets(std::string_view text, unsigned fill_bits = 0) {
  std::vector<uint8_t> packed((fill_bits + text.size() * 7 + 7) / 8);
  size_t bit = fill_bits;
  for (const char c : text) {
    for (int i = 0; i < 7; ++i, ++bit) {
      if ((static_cast<uint8_t>(c) >> i) & 1) packed[bit / 8] |= uint8_t(1 << (bit % 8));
    }
  }
  return packed;
}

struct Deliver {
  std::string sender = "393331234567";
  bool international = true;
  uint8_t dcs = kDcsGsm7;
  std::vector<uint8_t> header;  // The user data header without its length byte.
  std::string text;             // Packed as GSM 7-bit when given.
  std::vector<uint8_t> bytes;   // Otherwise, as they are.
};

// The TPDU; `with_centre` puts an empty service-centre address in front, as the SMS family does.
inline std::vector<uint8_t> deliver_pdu(const Deliver& m, bool with_centre = true) {
  std::vector<uint8_t> pdu;
  if (with_centre) pdu.push_back(0x00);
  pdu.push_back(m.header.empty() ? 0x04 : 0x44);
  pdu.push_back(static_cast<uint8_t>(m.sender.size()));
  pdu.push_back(m.international ? 0x91 : 0x81);
  for (size_t i = 0; i < m.sender.size(); i += 2) {
    const uint8_t low = static_cast<uint8_t>(m.sender[i] - '0');
    const uint8_t high =
        i + 1 < m.sender.size() ? static_cast<uint8_t>(m.sender[i + 1] - '0') : 0xF;
    pdu.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  pdu.push_back(0x00);
  pdu.push_back(m.dcs);
  for (int i = 0; i < 7; ++i) pdu.push_back(0x21);
  std::vector<uint8_t> header;
  if (!m.header.empty()) {
    header.push_back(static_cast<uint8_t>(m.header.size()));
    header.insert(header.end(), m.header.begin(), m.header.end());
  }
  if (!m.text.empty()) {
    const size_t header_septets = (header.size() * 8 + 6) / 7;
    const unsigned fill = static_cast<unsigned>(header_septets * 7 - header.size() * 8);
    pdu.push_back(static_cast<uint8_t>(header_septets + m.text.size()));
    std::vector<uint8_t> body = pack_septets(m.text, fill);
    pdu.insert(pdu.end(), header.begin(), header.end());
    pdu.insert(pdu.end(), body.begin(), body.end());
  } else {
    pdu.push_back(static_cast<uint8_t>(header.size() + m.bytes.size()));
    pdu.insert(pdu.end(), header.begin(), header.end());
    pdu.insert(pdu.end(), m.bytes.begin(), m.bytes.end());
  }
  return pdu;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace lwm2m::sms::testing
