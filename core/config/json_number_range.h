#pragma once
// Range checks for JSON numbers read into record fields. The JSON library
// converts numbers with a plain cast, so 70000 read into a 16-bit field
// would become 4464 and -1 would become 65535. A number that does not fit
// its field is refused here instead, before the field is read: a whole
// number outside the field's range, a fraction for a whole-number field, or
// a value beyond a float field's range. The error names the member, never
// the value (which comes from outside).
//
// Optional and list fields are checked through to their values; a nested
// record checks its own members as it reads them.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace myutil_detail {

class JsonRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

template <typename T>
struct IsOptionalField : std::false_type {};
template <typename T>
struct IsOptionalField<std::optional<T>> : std::true_type {};
template <typename T>
struct IsListField : std::false_type {};
template <typename T, typename A>
struct IsListField<std::vector<T, A>> : std::true_type {};

// Whether the JSON number `j` is a whole number within T.
template <typename T, typename BasicJsonType>
bool FitsWholeNumber(const BasicJsonType& j) {
  using Limits = std::numeric_limits<T>;
  if (j.is_number_unsigned()) {
    return j.template get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
  }
  if (j.is_number_integer()) {
    const auto v = j.template get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      return v >= static_cast<std::int64_t>(Limits::min()) && v <= static_cast<std::int64_t>(Limits::max());
    } else {
      return v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(Limits::max());
    }
  }
  // A floating-point number: whole, and inside [min, max + 1) computed
  // exactly as powers of two.
  const double d = j.template get<double>();
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  const double above = std::ldexp(1.0, Limits::digits);
  const double lowest = std::is_signed_v<T> ? -above : 0.0;
  return d >= lowest && d < above;
}

template <typename Field, typename BasicJsonType>
void CheckNumberRange(const BasicJsonType& j, const char* key) {
  if constexpr (IsOptionalField<Field>::value) {
    if (!j.is_null()) CheckNumberRange<typename Field::value_type>(j, key);
  } else if constexpr (IsListField<Field>::value) {
    if (j.is_array()) {
      for (const auto& element : j) CheckNumberRange<typename Field::value_type>(element, key);
    }
  } else if constexpr (std::is_enum_v<Field>) {
    CheckNumberRange<std::underlying_type_t<Field>>(j, key);
  } else if constexpr (std::is_integral_v<Field> && !std::is_same_v<Field, bool>) {
    // Values of other types are the JSON library's type errors.
    if (j.is_number() && !FitsWholeNumber<Field>(j)) {
      throw JsonRangeError(std::string("JSON member \"") + key + "\" is not a whole number in the range of its field");
    }
  } else if constexpr (std::is_floating_point_v<Field>) {
    if (j.is_number_float()) {
      const double d = j.template get<double>();
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<Field>::max())) {
        throw JsonRangeError(std::string("JSON member \"") + key + "\" is beyond the range of its field");
      }
    }
  }
}

}  // namespace myutil_detail
