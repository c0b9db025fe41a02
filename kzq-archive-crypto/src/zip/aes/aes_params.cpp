/*
 * Converts the WinZip AES strength and vendor-version enums to display names and to header field
 * values, and derives the key, salt and per-entry overhead lengths from the strength's enum value.
 */
#include "kzq/zip_aes.hpp"

namespace kzq {

const char* aes_strength_name(AesStrength strength) {
  switch (strength) {
    case AesStrength::Aes128: return "Aes128";
    case AesStrength::Aes192: return "Aes192";
    case AesStrength::Aes256: return "Aes256";
  }
  // A value outside the three cases falls through to the strongest name.
  return "Aes256";
}

const char* aes_vendor_version_name(AesVendorVersion vendor) { return vendor == AesVendorVersion::Ae1 ? "Ae1" : "Ae2"; }

// The field value is the enum value plus one; aes_strength_from_field undoes this, refusing 0 and
// anything above 3.
uint8_t aes_strength_field_value(AesStrength strength) { return static_cast<uint8_t>(strength) + 1; }

std::optional<AesStrength> aes_strength_from_field(uint8_t value) {
  if (value < 1 || value > 3) return std::nullopt;
  return static_cast<AesStrength>(value - 1);
}

uint16_t aes_vendor_version_field_value(AesVendorVersion vendor) {
  return static_cast<uint16_t>(static_cast<uint16_t>(vendor) + 1);
}

std::optional<AesVendorVersion> aes_vendor_version_from_field(uint16_t value) {
  if (value < 1 || value > 2) return std::nullopt;
  return static_cast<AesVendorVersion>(value - 1);
}

// An enum value of 2 gives 16 + 16 = 32 key bytes and, below, an 8 + 8 = 16 byte salt.
size_t aes_key_length(AesStrength strength) { return 16 + 8 * static_cast<size_t>(strength); }

size_t aes_salt_length(AesStrength strength) { return 8 + 4 * static_cast<size_t>(strength); }

size_t aes_overhead(AesStrength strength) { return aes_salt_length(strength) + kAesVerifierLength + kAesCodeLength; }

}  // namespace kzq
