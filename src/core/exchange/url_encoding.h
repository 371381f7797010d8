#pragma once
// Form encoding of the login body: letters and digits stay, a blank becomes "+",
// every other byte becomes "%" and two upper-case hexadecimal digits.

#include <string>
#include <string_view>

namespace tarvolen::core::exchange {

std::string UrlEncode(std::string_view text);

}  // namespace tarvolen::core::exchange
