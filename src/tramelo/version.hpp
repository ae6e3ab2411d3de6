/*
 * Holds the program's version as one constant shared by every includer.
 */
#pragma once

namespace tramelo {
inline constexpr const char* VERSION = "1.1.0";
}
