#pragma once

#include <string>
#include <string_view>

// The home network (MCC and MNC) of an IMSI: whether its MNC has two or three digits is not in the IMSI
// itself, so it comes from a table of the networks known to use three.
namespace pemro {

// True when the IMSI's MCC, or its MCC with the next three digits, is one with a three-digit MNC.
[[nodiscard]] bool HasThreeDigitMnc(std::string_view imsi);

// The first six characters of the IMSI when its MNC has three digits, else the first five (fewer when the
// IMSI is shorter).
[[nodiscard]] std::string HomeNetwork(std::string_view imsi);

} // namespace pemro
