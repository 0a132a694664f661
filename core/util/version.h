#pragma once

namespace tavisk {

// The version both programs report (About, --version); the project's
// version in CMakeLists.txt says the same.
inline constexpr char kTaviskVersion[] = "1.7";

}  // namespace tavisk
