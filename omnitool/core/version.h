// The version banner omnitool reports (the shell's and the init applet's).
#pragma once

inline constexpr char OMNITOOL_VERSION[] = "Omnitool v1.36.1 (2023-12-15 07:41:41 UTC)";
