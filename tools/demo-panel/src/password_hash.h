#pragma once

#include <string>
#include <string_view>

namespace corvel::demo {

// Passwords are kept as "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>"
// so the data file never holds one in the clear.
std::string hashPassword(std::string_view password, int iterations = 100000);
bool verifyPassword(std::string_view password, std::string_view encoded);

// Hex text of `bytes` bytes from the system's secure random source.
std::string randomHex(int bytes);

// Comparison whose duration does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace corvel::demo
